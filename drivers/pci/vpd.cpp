// Vital product data through the VPD capability: write the address, wait for the flag to
// flip, move four bytes through the data register. One operation at a time per function;
// functions flagged by a quirk pass their accesses to function 0 of their slot.
#include <kernel/device/pci.h>
#include <kernel/errno.h>
#include <kernel/locking/mutex.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/printk/printk.h>
#include <kernel/sched/cond_resched.h>
#include <kernel/sched/sched_sleep.h>
#include <kernel/sched/task_state.h>
#include <kernel/signal/signal_pending.h>
#include <kernel/time/delay.h>
#include <lib/env.h>

#include "pci.h"

namespace kernel {

// One table drives the hardware directly, the other forwards to function 0. Both receive the
// device that was asked, and the bounds are checked by the direct functions.
struct pci_vpd_ops {
	ssize_t (*read)(pci_dev *dev, s64 pos, size_t count, void *buf);
	ssize_t (*write)(pci_dev *dev, s64 pos, size_t count, const void *buf);
	void (*release)(pci_dev *dev);
};

// The lock covers flag, busy and the register sequence of an operation. The sysfs code allocates
// and frees attr; releasing this state does not touch it.
struct pci_vpd {
	u32 len;
	const pci_vpd_ops *ops;
	sysfs_binary_attribute *attr;
	mutex lock;
	u16 flag;		// the flag value that ends the pending operation
	bool busy;
	u8 cap;
};

namespace {

// The register's top bit is the completion flag, leaving 15 bits of address and thus 0x8000 bytes.
constexpr u32 vpd_size = 0x8000;
constexpr unsigned long vpd_timeout_ticks = 7;

// Called with the lock held, after starting an operation and also before the first of a new
// request. On timeout, signal or error busy stays set, so the next request first waits for the
// unfinished operation instead of writing over it.
int
vpd_wait(pci_dev *dev)
{
	pci_vpd *vpd = dev->vpd;
	if (!vpd->busy)
		return 0;
	unsigned long deadline = jiffies + vpd_timeout_ticks;
	for (;;) {
		u16 status;
		if (int ret = pci_user_read_config_word(dev, vpd->cap + 2, &status))
			return ret;
		// The device flips the top bit when done: a read ends with it set, a write with it clear.
		if ((status & 0x8000) == vpd->flag) {
			vpd->busy = false;
			return 0;
		}
		if (time_after(jiffies, deadline)) {
			dev_printk(KERN_DEBUG, &dev->dev,
				   "vpd r/w failed.  This is likely a firmware bug on this device.  Contact the card vendor for a firmware update\n");
			return -ETIMEDOUT;
		}
		if (fatal_signal_pending(get_current()))
			return -EINTR;
		if (need_resched())
			schedule();
		else
			__udelay(10);
	}
}

// Reads whole dwords and keeps only the bytes wanted. For 5 bytes at 6, the dword at 4 gives bytes
// 6 and 7, and the dword at 8 gives bytes 8 to 10.
ssize_t
vpd_read_direct(pci_dev *dev, s64 pos, size_t count, void *arg)
{
	pci_vpd *vpd = dev->vpd;
	if (pos < 0 || u64(pos) > vpd->len || u64(pos) + count > vpd->len)
		return -EINVAL;
	if (mutex_lock_killable(&vpd->lock))
		return -EINTR;
	int ret = vpd_wait(dev);
	u8 *buf = static_cast<u8 *>(arg);
	u32 at = u32(pos), end = u32(pos) + u32(count);
	while (!ret && at < end) {
		// Writing the address with the top bit clear is what starts the read.
		ret = pci_user_write_config_word(dev, vpd->cap + 2, u16(at & ~3u));
		if (ret)
			break;
		// Marked pending only once the address write has succeeded; otherwise a later wait would
		// look for a flip that never comes.
		vpd->flag = 0x8000;
		vpd->busy = true;
		ret = vpd_wait(dev);
		if (ret)
			break;
		u32 val;
		ret = pci_user_read_config_dword(dev, vpd->cap + 4, &val);
		if (ret)
			break;
		for (unsigned skip = at & 3; skip < 4 && at < end; skip++, at++)
			*buf++ = u8(val >> (8 * skip));
	}
	mutex_unlock(&vpd->lock);
	// An error hides partial progress: the caller gets the code even if some bytes were already
	// copied.
	return ret ? ret : ssize_t(count);
}

ssize_t
vpd_write_direct(pci_dev *dev, s64 pos, size_t count, const void *arg)
{
	pci_vpd *vpd = dev->vpd;
	// Position and count must both be multiples of four, as the hardware writes whole dwords and
	// no read-modify-write is done here.
	if (pos < 0 || (pos & 3) || (count & 3) || u64(pos) + count > vpd->len)
		return -EINVAL;
	if (mutex_lock_killable(&vpd->lock))
		return -EINTR;
	int ret = vpd_wait(dev);
	const u8 *buf = static_cast<const u8 *>(arg);
	for (u32 at = u32(pos); !ret && at < u32(pos) + count; at += 4, buf += 4) {
		u32 val = u32(buf[0]) | u32(buf[1]) << 8 | u32(buf[2]) << 16 | u32(buf[3]) << 24;
		// The data register has to be loaded first, because the address write with the top bit set
		// starts the transfer.
		ret = pci_user_write_config_dword(dev, vpd->cap + 4, val);
		if (!ret)
			ret = pci_user_write_config_word(dev, vpd->cap + 2, u16(at | 0x8000));
		if (ret)
			break;
		vpd->flag = 0;
		vpd->busy = true;
		ret = vpd_wait(dev);
	}
	mutex_unlock(&vpd->lock);
	return ret ? ret : ssize_t(count);
}

void
vpd_release(pci_dev *dev)
{
	kfree(dev->vpd);
}

const pci_vpd_ops direct_ops = {vpd_read_direct, vpd_write_direct, vpd_release};

// Function 0 of the slot, which holds the VPD of all its functions.
pci_dev *
function0(pci_dev *dev)
{
	// The lookup returns a counted reference, which each caller puts after use.
	return pci_get_slot(dev->bus, PCI_DEVFN(PCI_SLOT(dev->devfn), 0));
}

ssize_t
vpd_read_f0(pci_dev *dev, s64 pos, size_t count, void *buf)
{
	pci_dev *f0 = function0(dev);
	// The operation runs under function 0's own lock and busy state, so functions sharing its VPD
	// also take turns with each other.
	ssize_t ret = f0 && f0->vpd ? f0->vpd->ops->read(f0, pos, count, buf) : -ENODEV;
	pci_dev_put(f0);
	return ret;
}

ssize_t
vpd_write_f0(pci_dev *dev, s64 pos, size_t count, const void *buf)
{
	pci_dev *f0 = function0(dev);
	ssize_t ret = f0 && f0->vpd ? f0->vpd->ops->write(f0, pos, count, buf) : -ENODEV;
	pci_dev_put(f0);
	return ret;
}

// Release is the direct one: it frees the state of the forwarding function itself and leaves
// function 0 alone.
const pci_vpd_ops f0_ops = {vpd_read_f0, vpd_write_f0, vpd_release};

} // namespace

int
pci_vpd_setup(pci_dev *dev)
{
	int cap = pci_find_capability(dev, PCI_CAP_ID_VPD);
	if (!cap)
		return -ENODEV;
	bool via_f0 = dev->dev_flags & PCI_DEV_FLAGS_VPD_REF_F0;
	if (via_f0) {
		pci_dev *f0 = function0(dev);
		// Function 0 must already have its VPD set up, and forwarding makes sense only if both are
		// functions of the same kind of device.
		bool ok = f0 && f0->vpd && f0->multifunction && f0->class_ == dev->class_ &&
			  f0->vendor == dev->vendor && f0->device == dev->device;
		pci_dev_put(f0);
		if (!ok)
			return -ENODEV;
	}
	auto *vpd = static_cast<pci_vpd *>(kzalloc(sizeof(pci_vpd), GFP_ATOMIC));
	if (!vpd)
		return -ENOMEM;
	// Starts at the largest addressable size; pci_vpd_set_size can replace it afterwards.
	vpd->len = vpd_size;
	vpd->ops = via_f0 ? &f0_ops : &direct_ops;
	mutex_init(&vpd->lock);
	vpd->cap = u8(cap);
	dev->vpd = vpd;
	return 0;
}

void
pci_vpd_release(pci_dev *dev)
{
	if (dev->vpd)
		dev->vpd->ops->release(dev);
	dev->vpd = nullptr;
}

ssize_t
pci_read_vpd(pci_dev *dev, s64 pos, size_t count, void *buf)
{
	return dev->vpd ? dev->vpd->ops->read(dev, pos, count, buf) : -ENODEV;
}

ssize_t
pci_write_vpd(pci_dev *dev, s64 pos, size_t count, const void *buf)
{
	return dev->vpd ? dev->vpd->ops->write(dev, pos, count, buf) : -ENODEV;
}

u32
pci_vpd_size(const pci_dev *dev)
{
	return dev->vpd ? dev->vpd->len : 0;
}

void
pci_vpd_set_size(pci_dev *dev, u32 len)
{
	// Affects the bounds check of later accesses. A sysfs file that already exists keeps the size
	// it was created with.
	if (dev->vpd)
		dev->vpd->len = len;
}

sysfs_binary_attribute **
pci_vpd_attr_slot(pci_dev *dev)
{
	// Needs a device whose VPD state exists; callers test dev->vpd first.
	return &dev->vpd->attr;
}

} // namespace kernel
