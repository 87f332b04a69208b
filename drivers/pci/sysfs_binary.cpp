// The binary files of a PCI function: its configuration space ("config") and each BAR
// ("resourceN", "resourceN_wc" for prefetchable memory), read, written and mapped by
// privileged user space. They depend on what enumeration found, so they are made per
// device at the late start-up pass and for every device added after it.
#include <asm/mm/io.h>
#include <kernel/cred/capability.h>
#include <kernel/cred/cred.h>
#include <kernel/device/pci.h>
#include <kernel/errno.h>
#include <kernel/fs/fs.h>
#include <kernel/init/initcall.h>
#include <kernel/mm/mm.h>
#include <kernel/mm/page.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/printk/printk.h>
#include <kernel/printk/bug.h>
#include <kernel/sched/sched.h>
#include <lib/compiler.h>
#include <lib/string.h>
#include <lib/text/vsprintf.h>
#include <uapi/capability.h>

#include "pci.h"

namespace kernel {

namespace {

// Gates both entry points: until the late pass sets it, adding files for a device returns -EACCES
// and removing them does nothing. Devices found earlier get their files from that pass, so nothing
// is made twice.
bool pci_sysfs_ready;

pci_dev *
of(kobject *kobj)
{
	return to_pci_dev(kobj_to_dev(kobj));
}

// What a reader without the administrator's capability may see: the header.
u32
unprivileged_limit(const pci_dev *dev)
{
	return dev->hdr_type == PCI_HEADER_TYPE_CARDBUS ? 128 : 64;
}

bool
opener_is_admin(const file *f)
{
	// Judges the credentials the file was opened with, not those of the task now reading, so a
	// descriptor handed to another process keeps the view of its opener. The capability call
	// answers 0 when the capability is held; a missing file or opener counts as unprivileged.
	return f && f->opener && cap_has_capability(f->opener, &init_user_ns, CAP_SYS_ADMIN, false) == 0;
}

ssize_t
config_read(file *f, kobject *kobj, sysfs_binary_attribute *, char *buf, s64 pos, size_t count)
{
	pci_dev *dev = of(kobj);
	u32 limit = opener_is_admin(f) ? dev->cfg_size : unprivileged_limit(dev);
	// At or past the limit the read returns 0, which user space takes as end of file. This also
	// keeps the subtraction below from going negative.
	if (pos < 0 || u64(pos) >= limit)
		return 0;
	// The sum is formed in 64 bits and then cut to what remains: with a limit of 256, a read of 16
	// bytes at 250 becomes 6. An unprivileged reader meets the same cut at the end of the header.
	if (u64(pos) + count > limit)
		count = size_t(limit - u64(pos));
	pci_config_transfer(dev, unsigned(pos), count, reinterpret_cast<u8 *>(buf), false);
	return ssize_t(count);
}

ssize_t
config_write(file *, kobject *kobj, sysfs_binary_attribute *, char *buf, s64 pos, size_t count)
{
	pci_dev *dev = of(kobj);
	// No capability is asked for here: the file mode 0644 leaves writing to the owner, and the
	// bound is the full configuration size instead of the header.
	u32 limit = dev->cfg_size;
	if (pos < 0 || u64(pos) >= limit)
		return 0;
	if (u64(pos) + count > limit)
		count = size_t(limit - u64(pos));
	pci_config_transfer(dev, unsigned(pos), count, reinterpret_cast<u8 *>(buf), true);
	return ssize_t(count);
}

// These two records are constant and shared by all devices, so unlike the BAR, ROM and VPD records
// they are never freed and carry no private data. They differ only in the size shown to user
// space. The file is world-readable because config_read itself narrows what an ordinary reader
// gets.
const sysfs_binary_attribute config_attr = {{"config", 0644}, 256, nullptr, config_read,
					    config_write, nullptr};
const sysfs_binary_attribute config_attr_ext = {{"config", 0644}, 4096, nullptr, config_read,
						config_write, nullptr};

// Creation and removal both ask here, so cfg_size must stay on the same side of 256 for as long as
// the files exist; otherwise removal would name the other record.
const sysfs_binary_attribute &
config_attr_of(const pci_dev *dev)
{
	return dev->cfg_size <= 256 ? config_attr : config_attr_ext;
}

// The BAR a file stands for, or -1.
int
bar_of(pci_dev *dev, const sysfs_binary_attribute *attr)
{
	// Compares addresses, not contents: create_bar_file stores the address of the BAR's resource
	// in private_data, and the match gives back the index.
	for (int i = 0; i < 6; i++)
		if (attr->private_data == &dev->res[i])
			return i;
	return -1;
}

// Carries out exactly one port access of 1, 2 or 4 bytes per call. A request is never split or
// shortened, since several small accesses to a port are not the same as one wide access.
ssize_t
io_bar_access(kobject *kobj, sysfs_binary_attribute *attr, char *buf, s64 off, size_t count,
	      bool write)
{
	pci_dev *dev = of(kobj);
	int bar = bar_of(dev, attr);
	if (bar < 0)
		return -ENODEV;
	const resource &r = dev->res[bar];
	// The resource end is inclusive. For ports 0xe000 to 0xe01f, offset 0x1f is the last valid one
	// and 0x20 reads as end of file, while 4 bytes at 0x1e would reach 0xe021 and are refused
	// below with -EINVAL.
	if (off < 0 || u64(off) > r.end - r.start)
		return 0;
	u64 port = r.start + u64(off);
	if (port + count - 1 > r.end)
		return -EINVAL;
	if (count != 1 && count != 2 && count != 4)
		return -EINVAL;
	void *io = pci_ioport_map(dev, static_cast<unsigned long>(port), unsigned(count));
	if (!io)
		return -EIO;
	if (write) {
		// Starting from zero leaves the unused upper bytes clear, and memcpy puts no alignment
		// demand on the caller's buffer.
		u32 v = 0;
		memcpy(&v, buf, count);
		if (count == 1)
			iowrite8(u8(v), io);
		else if (count == 2)
			iowrite16(u16(v), io);
		else
			iowrite32(v, io);
	} else {
		u32 v = count == 1 ? ioread8(io) : count == 2 ? ioread16(io) : ioread32(io);
		// Narrowed to its own type first, so that the bytes copied are those of a value exactly
		// count bytes wide.
		if (count == 1) {
			u8 b = u8(v);
			memcpy(buf, &b, 1);
		} else if (count == 2) {
			u16 h = u16(v);
			memcpy(buf, &h, 2);
		} else {
			memcpy(buf, &v, 4);
		}
	}
	return ssize_t(count);
}

ssize_t
io_bar_read(file *, kobject *kobj, sysfs_binary_attribute *attr, char *buf, s64 off, size_t count)
{
	return io_bar_access(kobj, attr, buf, off, count, false);
}

ssize_t
io_bar_write(file *, kobject *kobj, sysfs_binary_attribute *attr, char *buf, s64 off,
	     size_t count)
{
	return io_bar_access(kobj, attr, buf, off, count, true);
}

int
bar_mmap(file *, kobject *kobj, sysfs_binary_attribute *attr, vm_area_struct *vma)
{
	pci_dev *dev = of(kobj);
	int bar = bar_of(dev, attr);
	if (bar < 0)
		return -ENODEV;
	// Must come before the offset is changed below: at this point the offset still counts pages
	// from the start of the BAR, which is what the false argument says.
	if (!pci_mapping_fits_bar(dev, bar, vma, false))
		return -EINVAL;
	// Turns the offset within the file into an absolute page number. With 4 KiB pages, page 2 of a
	// BAR at 0xf0000000 becomes 0xf0002.
	vma->page_offset += dev->res[bar].start >> PAGE_SHIFT;
	// Memory that a driver has claimed exclusively must not be mapped by user space beside it.
	// Port BARs skip this test.
	if ((dev->res[bar].flags & IORESOURCE_MEM) && iomem_range_is_exclusive(dev->res[bar].start))
		return -EINVAL;
	const int kind = dev->res[bar].flags & IORESOURCE_MEM ? PCI_MMAP_MEMORY : PCI_MMAP_IO;
	// Both files of a BAR share this handler and the same private_data; only the identity of the
	// record tells whether write combining was asked for.
	return pci_arch_mmap_range(dev, vma, kind, attr == dev->res_attr_wc[bar]);
}

// Empty slots are skipped and emptied ones set to null, so this works on a half-built set as well
// as on a complete one, and may be called again.
void
remove_bar_files(pci_dev *dev)
{
	for (int i = 0; i < 6; i++) {
		sysfs_binary_attribute **both[] = {&dev->res_attr[i], &dev->res_attr_wc[i]};
		for (sysfs_binary_attribute **slot : both) {
			if (!*slot)
				continue;
			// The file goes before its record, because the record holds the name and handlers that
			// sysfs uses.
			sysfs_remove_bin_file(&dev->dev.kobj, *slot);
			kfree(*slot);
			*slot = nullptr;
		}
	}
}

// One BAR file: the record with its name right behind it.
int
create_bar_file(pci_dev *dev, int i, bool wc)
{
	// Room for one digit and the terminator: "resource5" is 9 characters plus 1, "resource5_wc" is
	// 12 plus 1.
	const size_t name_len = wc ? 13 : 10;
	// One allocation holds record and name, so a single kfree of the record releases both.
	auto *attr = static_cast<sysfs_binary_attribute *>(
		kzalloc(sizeof(sysfs_binary_attribute) + name_len, GFP_ATOMIC));
	if (!attr)
		return -ENOMEM;
	char *name = reinterpret_cast<char *>(attr + 1);
	snprintf(name, name_len, wc ? "resource%d_wc" : "resource%d", i);
	resource &r = dev->res[i];
	attr->attr = {name, 0600};
	// The end is inclusive, hence the added one: 0xf0000000 to 0xf0003fff gives 0x4000. A resource
	// without flags or with its end below its start shows size 0.
	attr->size = r.end >= r.start && r.flags ? r.end - r.start + 1 : 0;
	attr->private_data = &r;
	attr->mmap = bar_mmap;
	// Only the plain file of a port BAR can be read and written; memory BARs are reached through
	// mmap alone.
	if (!wc && (r.flags & IORESOURCE_IO)) {
		attr->read = io_bar_read;
		attr->write = io_bar_write;
	}
	// The slot in the device is filled only after sysfs has accepted the file. A failed record is
	// freed here and never seen by remove_bar_files.
	if (int err = sysfs_create_bin_file(&dev->dev.kobj, attr)) {
		kfree(attr);
		return err;
	}
	(wc ? dev->res_attr_wc : dev->res_attr)[i] = attr;
	return 0;
}

int
create_bar_files(pci_dev *dev)
{
	for (int i = 0; i < 6; i++) {
		if (!pci_resource_len(dev, i))
			continue;
		int err = create_bar_file(dev, i, false);
		if (!err && (dev->res[i].flags & IORESOURCE_PREFETCH))
			err = create_bar_file(dev, i, true);
		// Takes back the files of earlier BARs too, and the plain file of this one if only its
		// "_wc" twin failed, so the caller finds either all files or none.
		if (err) {
			remove_bar_files(dev);
			return err;
		}
	}
	return 0;
}

// The ROM's file: the ROM's length, or 128 KiB for a shadow copy of unknown length.
u32
rom_file_size(const pci_dev *dev)
{
	u32 len = pci_resource_len(dev, PCI_ROM_RESOURCE);
	if (!len && (dev->res[PCI_ROM_RESOURCE].flags & IORESOURCE_ROM_SHADOW))
		return 0x20000;
	return len;
}

ssize_t
rom_read(file *, kobject *kobj, sysfs_binary_attribute *, char *buf, s64 off, size_t count)
{
	pci_dev *dev = of(kobj);
	// The ROM stays unreadable until something has been written to the file; rom_write sets this
	// switch.
	if (!dev->rom_attr_enabled)
		return -EINVAL;
	size_t size;
	void *rom = pci_map_rom(dev, &size);
	// A mapping of length zero is useless but still has to be undone before the error is returned.
	if (!rom || !size) {
		if (rom)
			pci_unmap_rom(dev, rom);
		return -EIO;
	}
	// An offset out of range yields 0 bytes instead of returning at once, so that the ROM is
	// unmapped on the common path below.
	if (off < 0 || u64(off) >= size) {
		count = 0;
	} else {
		if (u64(off) + count > size)
			count = size_t(size - u64(off));
		const volatile u8 *from = static_cast<const volatile u8 *>(rom) + off;
		// Copied byte by byte through a volatile pointer, so that each byte is really fetched from
		// the device and no access is merged or dropped.
		for (size_t i = 0; i < count; i++)
			buf[i] = char(from[i]);
	}
	pci_unmap_rom(dev, rom);
	return ssize_t(count);
}

// "0\n" makes the ROM unreadable again, anything else readable.
ssize_t
rom_write(file *, kobject *kobj, sysfs_binary_attribute *, char *buf, s64 off, size_t count)
{
	pci_dev *dev = of(kobj);
	// Only the length and the first character are looked at. A lone "0" without the newline has
	// count 1 and therefore enables reading.
	dev->rom_attr_enabled = !(off == 0 && count == 2 && buf[0] == '0');
	return ssize_t(count);
}

ssize_t
vpd_read(file *, kobject *kobj, sysfs_binary_attribute *attr, char *buf, s64 off, size_t count)
{
	// The bound is the size recorded when the file was made. An offset equal to it passes and is
	// cut to a count of zero; the VPD layer then checks position and count against its own length.
	if (off < 0 || u64(off) > attr->size)
		return 0;
	if (count > attr->size - u64(off))
		count = size_t(attr->size - u64(off));
	return pci_read_vpd(of(kobj), off, count, buf);
}

ssize_t
vpd_write(file *, kobject *kobj, sysfs_binary_attribute *attr, char *buf, s64 off, size_t count)
{
	if (off < 0 || u64(off) > attr->size)
		return 0;
	if (count > attr->size - u64(off))
		count = size_t(attr->size - u64(off));
	// Cutting at the end does not align the request: direct access accepts only whole dwords at
	// multiples of four, so 4 bytes at offset 2 come back as -EINVAL.
	return pci_write_vpd(of(kobj), off, count, buf);
}

// Callers pass string literals, so the name needs no room behind the record as a BAR's does. The
// handlers are still null here and must be set before the file is created.
sysfs_binary_attribute *
new_attr(const char *name, u32 size)
{
	auto *attr = static_cast<sysfs_binary_attribute *>(
		kzalloc(sizeof(sysfs_binary_attribute), GFP_KERNEL));
	if (attr) {
		attr->attr = {name, 0600};
		attr->size = size;
	}
	return attr;
}

void
remove_rom_file(pci_dev *dev)
{
	if (!dev->rom_attr)
		return;
	sysfs_remove_bin_file(&dev->dev.kobj, dev->rom_attr);
	kfree(dev->rom_attr);
	dev->rom_attr = nullptr;
}

int
create_rom_file(pci_dev *dev)
{
	u32 size = rom_file_size(dev);
	// A device without a ROM is no error: it gets no file, and rom_attr stays null, which
	// remove_rom_file understands.
	if (!size)
		return 0;
	sysfs_binary_attribute *attr = new_attr("rom", size);
	if (!attr)
		return -ENOMEM;
	attr->read = rom_read;
	attr->write = rom_write;
	if (int err = sysfs_create_bin_file(&dev->dev.kobj, attr)) {
		kfree(attr);
		return err;
	}
	dev->rom_attr = attr;
	return 0;
}

void
remove_vpd_file(pci_dev *dev)
{
	// The slot lies inside the VPD state, so that state must be tested first and must not be
	// released until this file is gone.
	if (!dev->vpd)
		return;
	sysfs_binary_attribute **slot = pci_vpd_attr_slot(dev);
	if (!*slot)
		return;
	sysfs_remove_bin_file(&dev->dev.kobj, *slot);
	kfree(*slot);
	*slot = nullptr;
}

int
create_vpd_file(pci_dev *dev)
{
	if (!dev->vpd)
		return 0;
	sysfs_binary_attribute *attr = new_attr("vpd", pci_vpd_size(dev));
	if (!attr)
		return -ENOMEM;
	attr->read = vpd_read;
	attr->write = vpd_write;
	if (int err = sysfs_create_bin_file(&dev->dev.kobj, attr)) {
		kfree(attr);
		return err;
	}
	*pci_vpd_attr_slot(dev) = attr;
	return 0;
}

__init int
pci_sysfs_late_init()
{
	// Set before the walk, because pci_sysfs_add_device_files refuses to work without it.
	pci_sysfs_ready = true;
	for (pci_dev *dev = pci_get_device(PCI_ANY_ID, PCI_ANY_ID, nullptr); dev;
	     dev = pci_get_device(PCI_ANY_ID, PCI_ANY_ID, dev)) {
		if (int err = pci_sysfs_add_device_files(dev)) {
			// Each step of the walk drops the reference on the previous device and takes one on
			// the next. Leaving early breaks that chain, so the current reference is put by hand.
			pci_dev_put(dev);
			return err;
		}
	}
	return 0;
}
late_initcall(pci_sysfs_late_init);

} // namespace

// In naturally aligned pieces, least significant byte first: the widest access each
// position allows, as hardware with side effects on reads expects.
void
pci_config_transfer(pci_dev *dev, unsigned off, size_t count, u8 *buf, bool write)
{
	// Seven bytes from offset 1 go as a byte at 1, a word at 2 and a dword at 4; three bytes from
	// offset 2 go as a word at 2 and a byte at 4.
	size_t left = count;
	// Besides moving the bytes, this advances offset, buffer and remaining count by reference, so
	// each test further down sees the state the previous piece left.
	auto piece = [&](unsigned size) {
		u32 v = 0;
		if (write) {
			// Built by shifts, so the result does not depend on the byte order of the CPU: the
			// bytes 0x86, 0x80 become the word 0x8086.
			for (unsigned i = 0; i < size; i++)
				v |= u32(buf[i]) << (8 * i);
			if (size == 1)
				(void)pci_user_write_config_byte(dev, int(off), u8(v));
			else if (size == 2)
				(void)pci_user_write_config_word(dev, int(off), u16(v));
			else
				(void)pci_user_write_config_dword(dev, int(off), v);
		} else {
			if (size == 1) {
				u8 b = 0;
				(void)pci_user_read_config_byte(dev, int(off), &b);
				v = b;
			} else if (size == 2) {
				u16 h = 0;
				(void)pci_user_read_config_word(dev, int(off), &h);
				v = h;
			} else {
				(void)pci_user_read_config_dword(dev, int(off), &v);
			}
			for (unsigned i = 0; i < size; i++)
				buf[i] = u8(v >> (8 * i));
		}
		off += size, buf += size, left -= size;
	};
	if ((off & 1) && left)
		piece(1);
	// With exactly two bytes left, the trailing step does the same word access. Anything longer
	// gets past this line dword-aligned, which the loop below relies on.
	if ((off & 3) && left > 2)
		piece(2);
	while (left > 3)
		piece(4);
	if (left >= 2)
		piece(2);
	if (left)
		piece(1);
}

// Tells whether the whole mapping lies within the BAR, counted in pages. The offset is taken from
// the start of the BAR, or as an absolute page number if absolute is set.
bool
pci_mapping_fits_bar(pci_dev *dev, int bar, vm_area_struct *vma, bool absolute)
{
	const resource &r = dev->res[bar];
	u32 len = pci_resource_len(dev, bar);
	if (!len)
		return false;
	u32 pages = (vma->end - vma->start) >> PAGE_SHIFT;
	u32 first = vma->page_offset;
	// Rounds up to whole pages: with 4 KiB pages a BAR of 0x1800 bytes has 2, so one page at
	// offset 1 fits and two pages there do not.
	u32 bar_pages = ((len - 1) >> PAGE_SHIFT) + 1;
	u32 base = absolute ? r.start >> PAGE_SHIFT : 0;
	if (first >= base && first < base + bar_pages && first + pages <= base + bar_pages)
		return true;
	// Only a BAR-relative request that misses is logged; an absolute one is just answered with
	// false.
	if (!absolute)
		warn_slowpath_fmt("drivers/pci/pci-sysfs", __LINE__,
				  "process \"%s\" tried to map 0x%08lx bytes at page 0x%08lx on %s BAR %d (start 0x%16llx, size 0x%16llx)\n",
				  get_current()->comm, (unsigned long)(vma->end - vma->start),
				  (unsigned long)vma->page_offset, pci_name(dev), bar, u64(r.start),
				  u64(len));
	return false;
}

// Creates config, BAR, ROM, VPD and reset files in that order. On failure every file made so far
// is removed again, so the device has either the full set or nothing.
int
pci_sysfs_add_device_files(pci_dev *dev)
{
	if (!pci_sysfs_ready)
		return -EACCES;
	const sysfs_binary_attribute &config = config_attr_of(dev);
	if (int err = sysfs_create_bin_file(&dev->dev.kobj, &config))
		return err;
	int err = create_bar_files(dev);
	// create_bar_files has already cleaned up after itself if it failed, so only the later steps
	// need undoing here.
	if (!err) {
		err = create_rom_file(dev);
		if (!err) {
			err = create_vpd_file(dev);
			if (err)
				remove_rom_file(dev);
		}
		if (err)
			remove_bar_files(dev);
	}
	if (!err) {
		err = pci_sysfs_add_reset_file(dev);
		if (err) {
			remove_vpd_file(dev);
			remove_rom_file(dev);
			remove_bar_files(dev);
		}
	}
	if (err)
		sysfs_remove_bin_file(&dev->dev.kobj, &config);
	return err;
}

// Files the device never had are skipped by the helpers. The VPD state must still be present, or
// its file would be passed over.
void
pci_sysfs_remove_device_files(pci_dev *dev)
{
	if (!pci_sysfs_ready)
		return;
	pci_sysfs_remove_reset_file(dev);
	remove_vpd_file(dev);
	sysfs_remove_bin_file(&dev->dev.kobj, &config_attr_of(dev));
	remove_bar_files(dev);
	remove_rom_file(dev);
}

} // namespace kernel
