// /proc/bus/pci: the "devices" list and a directory per bus with a file per function,
// through which the older tools read and write configuration space and map BARs.
#include <kernel/cred/capability.h>
#include <kernel/device/pci.h>
#include <kernel/errno.h>
#include <kernel/file/read_write.h>
#include <kernel/fs/fs.h>
#include <kernel/fs/inode.h>
#include <kernel/fs/seq_file.h>
#include <kernel/fstypes/proc_fs.h>
#include <kernel/init/initcall.h>
#include <kernel/mm/mm.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/uaccess/uaccess.h>
#include <lib/compiler.h>
#include <lib/text/vsprintf.h>
#include <uapi/capability.h>

#include "pci.h"

namespace kernel {

namespace {

// Parent of the per-bus directories. pci_proc_tree_init sets it before raising pci_proc_ready, so
// pci_proc_add_device can use it without a null test.
proc_dir_entry *proc_bus_pci_dir;
// While this is false pci_proc_add_device answers -EACCES; functions found that early get their
// files from the loop in pci_proc_tree_init.
bool pci_proc_ready;

constexpr u16 S_IFREG_ = 0100000;

// What later mappings of one open file map.
struct pci_proc_open_state {
	int kind;		// PCI_MMAP_IO or PCI_MMAP_MEMORY
	int write_combine;
};
constexpr unsigned PCIIOC_CONTROLLER = 0x50434900;
constexpr unsigned PCIIOC_MMAP_IS_IO = 0x50434901;
constexpr unsigned PCIIOC_MMAP_IS_MEM = 0x50434902;
constexpr unsigned PCIIOC_WRITE_COMBINE = 0x50434903;
static_assert(PCIIOC_CONTROLLER >> 8 == ('P' << 16 | 'C' << 8 | 'I'), "the codes spell PCI");

// The pointer is the data argument that pci_proc_add_device handed to proc_create_data.
pci_dev *
dev_of(file *f)
{
	return static_cast<pci_dev *>(PDE_DATA(f->inode));
}

s64
proc_bus_pci_lseek(file *f, s64 off, int whence)
{
	return fixed_size_llseek(f, off, whence, dev_of(f)->cfg_size);
}

// The clamped count at pos for a file of limit bytes: 0 at or past the end. The whole
// unsigned position is compared, so no position wraps into range.
size_t
clamp(s64 pos, size_t count, u32 limit)
{
	if (pos < 0 || u64(pos) >= limit)
		return 0;
	// Cutting count to limit first keeps the sum below from wrapping. With limit 64, pos 60 and
	// count 100, count becomes 64, the sum 124 passes the limit, and 4 is returned.
	if (count >= limit)
		count = limit;
	if (u64(pos) + count > limit)
		count = size_t(limit - u64(pos));
	return count;
}

ssize_t
transfer(file *f, uintptr_t ubuf, size_t count, s64 *ppos, bool write)
{
	pci_dev *dev = dev_of(f);
	// A reader without CAP_SYS_ADMIN gets only the first 64 bytes, or 128 for a CardBus bridge.
	// For a write the test short-circuits and the whole space is the limit.
	u32 limit = write || capable(CAP_SYS_ADMIN)
		? dev->cfg_size
		: (dev->hdr_type == PCI_HEADER_TYPE_CARDBUS ? 128u : 64u);
	s64 pos = *ppos;
	count = clamp(pos, count, limit);
	if (!count)
		return 0;
	if (!access_ok(ubuf, count))
		return -EINVAL;
	// clamp has already cut count to at most limit, so a huge request cannot cause a huge
	// allocation.
	u8 *buf = static_cast<u8 *>(kmalloc(count, GFP_KERNEL));
	if (!buf)
		return -ENOMEM;
	ssize_t ret = ssize_t(count);
	if (write) {
		// The user's bytes are fetched before the device is touched, so a failed copy writes
		// nothing to configuration space.
		if (copy_from_user(buf, user_ptr<const void>(ubuf), count))
			ret = -EFAULT;
		else
			pci_config_transfer(dev, unsigned(pos), count, buf, true);
	} else {
		pci_config_transfer(dev, unsigned(pos), count, buf, false);
		if (copy_to_user(user_ptr<void>(ubuf), buf, count))
			ret = -EFAULT;
	}
	kfree(buf);
	// The position moves only after a complete transfer; after -EFAULT it still points at the same
	// offset.
	if (ret > 0) {
		*ppos = pos + s64(count);
		if (write)
			proc_set_size(static_cast<proc_dir_entry *>(dev->procent), dev->cfg_size);
	}
	return ret;
}

ssize_t
proc_bus_pci_read(file *f, user_ptr<char> buf, size_t count, s64 *ppos)
{
	return transfer(f, buf.unsafe_address(), count, ppos, false);
}

ssize_t
proc_bus_pci_write(file *f, user_ptr<const char> buf, size_t count, s64 *ppos)
{
	return transfer(f, buf.unsafe_address(), count, ppos, true);
}

// The mapping requests only record a choice in this open file's state, so they must come before
// the mmap they are meant for. arg is used as a plain number, which lets the compat entry share
// this handler.
long
proc_bus_pci_ioctl(file *f, unsigned cmd, unsigned long arg)
{
	pci_dev *dev = dev_of(f);
	auto *state = static_cast<pci_proc_open_state *>(f->private_data);
	switch (cmd) {
	case PCIIOC_CONTROLLER:
		return pci_domain_nr(dev->bus);
	case PCIIOC_MMAP_IS_IO:
		state->kind = PCI_MMAP_IO;
		return 0;
	case PCIIOC_MMAP_IS_MEM:
		state->kind = PCI_MMAP_MEMORY;
		return 0;
	case PCIIOC_WRITE_COMBINE:
		state->write_combine = arg ? 1 : 0;
		return 0;
	default:
		return -EINVAL;
	}
}

int
proc_bus_pci_mmap(file *f, vm_area_struct *vma)
{
	if (!capable(CAP_SYS_RAWIO))
		return -EPERM;
	pci_dev *dev = dev_of(f);
	auto *state = static_cast<pci_proc_open_state *>(f->private_data);
	int bar = 0;
	// The first of the six BARs that holds the requested range ends the search. The BAR number
	// serves only as this check; the mapping itself is made from the vma.
	while (bar < 6 && !pci_mapping_fits_bar(dev, bar, vma, true))
		bar++;
	if (bar == 6)
		return -ENODEV;
	int err = pci_arch_mmap_range(dev, vma, state->kind, state->write_combine);
	return err < 0 ? err : 0;
}

int
proc_bus_pci_open(inode *, file *f)
{
	// Each open gets its own zeroed state, so an ioctl on one descriptor does not change the
	// mappings of another. proc_bus_pci_release frees it.
	auto *state = static_cast<pci_proc_open_state *>(kzalloc(sizeof(pci_proc_open_state),
								 GFP_KERNEL));
	if (!state)
		return -ENOMEM;
	f->private_data = state;
	return 0;
}

int
proc_bus_pci_release(inode *, file *f)
{
	kfree(f->private_data);
	f->private_data = nullptr;
	return 0;
}

const file_operations proc_bus_pci_operations = {
	.llseek = proc_bus_pci_lseek,
	.read = proc_bus_pci_read,
	.write = proc_bus_pci_write,
	.unlocked_ioctl = proc_bus_pci_ioctl,
	.compat_ioctl = proc_bus_pci_ioctl,
	.mmap = proc_bus_pci_mmap,
	.open = proc_bus_pci_open,
	.release = proc_bus_pci_release,
};

// "devices": one line per function, in the order of the device search.

void *
devices_start(seq_file *, s64 *pos)
{
	pci_dev *dev = nullptr;
	s64 n = *pos;
	// Walks to the *pos-th device from the start on every call: with *pos 2 the third device is
	// returned. Past the end the search gives null, which ends the listing.
	while ((dev = pci_get_device(PCI_ANY_ID, PCI_ANY_ID, dev)) && n--)
		;
	return dev;
}

void *
devices_next(seq_file *, void *v, s64 *pos)
{
	(*pos)++;
	return pci_get_device(PCI_ANY_ID, PCI_ANY_ID, static_cast<pci_dev *>(v));
}

// v is null once the list has run out; when a read stops midway it is a device whose reference
// must be dropped here.
void
devices_stop(seq_file *, void *v)
{
	if (v)
		pci_dev_put(static_cast<pci_dev *>(v));
}

int
devices_show(seq_file *m, void *v)
{
	pci_dev *dev = static_cast<pci_dev *>(v);
	seq_printf(m, "%02x%02x\t%04x%04x\t%x", dev->bus->number, dev->devfn, dev->vendor,
		   dev->device, dev->irq);
	for (unsigned i = 0; i <= PCI_ROM_RESOURCE; i++) {
		// Starts as zero so that an unused resource, whose conversion is skipped, prints as 0.
		pci_bus_region region = {};
		if (dev->res[i].flags)
			pcibios_resource_to_bus(dev->bus, &region, &dev->res[i]);
		seq_printf(m, "\t%16llx", u64(region.start) | u64(dev->res[i].flags & 0xf));
	}
	for (unsigned i = 0; i <= PCI_ROM_RESOURCE; i++) {
		const resource &r = dev->res[i];
		// The end is inclusive: 0xe0000000 to 0xe0000fff prints 1000.
		seq_printf(m, "\t%16llx", r.start < r.end ? u64(r.end - r.start + 1) : 0ull);
	}
	seq_putc(m, '\t');
	if (pci_device_driver *drv = pci_dev_driver(dev))
		seq_puts(m, drv->name);
	seq_putc(m, '\n');
	return 0;
}

const seq_operations devices_seq_ops = {devices_start, devices_stop, devices_next, devices_show};

int
devices_open(inode *, file *f)
{
	return seq_open(f, &devices_seq_ops);
}

const file_operations devices_operations = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = devices_open,
	.release = seq_release,
};

__init int
pci_proc_tree_init()
{
	proc_bus_pci_dir = proc_mkdir("bus/pci", nullptr);
	if (!proc_bus_pci_dir)
		return -ENOMEM;
	(void)proc_create("devices", 0, proc_bus_pci_dir, &devices_operations);
	// Must be raised before the loop, because pci_proc_add_device tests it, and after the
	// directory exists.
	pci_proc_ready = true;
	for (pci_dev *dev = pci_get_device(PCI_ANY_ID, PCI_ANY_ID, nullptr); dev;
	     dev = pci_get_device(PCI_ANY_ID, PCI_ANY_ID, dev))
		(void)pci_proc_add_device(dev);
	return 0;
}
device_initcall(pci_proc_tree_init);

} // namespace

// Calling this again for a function that has its file is harmless and returns 0. The bus directory
// is made when the first function on that bus arrives.
int
pci_proc_add_device(pci_dev *dev)
{
	if (!pci_proc_ready)
		return -EACCES;
	if (dev->procent)
		return 0;
	pci_bus *bus = dev->bus;
	if (!bus->procdir) {
		char name[16];
		snprintf(name, sizeof name, "%02x", bus->number);
		bus->procdir = proc_mkdir(name, proc_bus_pci_dir);
		if (!bus->procdir)
			return -ENOMEM;
	}
	char name[16];
	// devfn 0x1a is slot 3, function 2, and gives "03.2".
	snprintf(name, sizeof name, "%02x.%x", PCI_SLOT(dev->devfn), PCI_FUNC(dev->devfn));
	proc_dir_entry *e = proc_create_data(name, S_IFREG_ | 0644,
					     static_cast<proc_dir_entry *>(bus->procdir),
					     &proc_bus_pci_operations, dev);
	if (!e)
		return -ENOMEM;
	proc_set_size(e, dev->cfg_size);
	dev->procent = e;
	return 0;
}

void
pci_proc_drop_device(pci_dev *dev)
{
	proc_remove(static_cast<proc_dir_entry *>(dev->procent));
	dev->procent = nullptr;
}

// Only the bus pointer is cleared; the procent of each function on the bus is cleared by
// pci_proc_drop_device.
void
pci_proc_drop_bus(pci_bus *bus)
{
	proc_remove(static_cast<proc_dir_entry *>(bus->procdir));
	bus->procdir = nullptr;
}

} // namespace kernel
