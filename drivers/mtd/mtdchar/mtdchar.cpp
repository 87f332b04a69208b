// The MTD character devices, major 90: minor 2 * index is the read-write node "mtd%d", minor
// 2 * index + 1 the read-only "mtd%dro". Reads and writes go straight to the flash at the
// file position through a bounce buffer; everything else is an ioctl (mtdchar_ioctl.cpp).
//
// Each device has one inode in the internal file system "mtd_inodefs", whose page-cache
// mapping carries the device's backing device; open files point their mapping at it. The
// file system is mounted while any file is open.
#include <kernel/device/cdev.h>
#include <kernel/errno.h>
#include <kernel/file/file.h>
#include <kernel/file/read_write.h>
#include <kernel/fs/inode.h>
#include <kernel/fs/libfs.h>
#include <kernel/fs/mount.h>
#include <kernel/fs/super.h>
#include <kernel/locking/mutex.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/mtd/mtd.h>
#include <kernel/printk/printk.h>
#include <kernel/uaccess/uaccess.h>
#include <lib/compiler.h>
#include <lib/err.h>
#include <uapi/fs/magic.h>
#include <uapi/dev/mtd_abi.h>

#include "../mtd_internal.h"
#include "mtdchar.h"

namespace kernel {

namespace {

// Turns file calls on the character nodes into calls on the MTD core. Opening pins the internal
// mount, takes a device and an inode reference and records both in an mtd_file, which the later
// calls find in the file's private data; release gives them all back. Reads and writes loop over
// chunks of a kernel buffer, and read_chunk and write_chunk pick the core call by the file's mode.
// The mount and its count have a lock of their own, which is not held together with mtdchar_mutex.
constexpr unsigned MTD_CHAR_MINORS = 1u << 20;

// Serialises every device's ioctls and the device lookup of open.
mutex mtdchar_mutex = MUTEX_INITIALIZER(mtdchar_mutex);

// ---- The internal file system ----

const superblock_operations mtd_inodefs_sops = {
	.drop_inode = generic_delete_inode,
	.statfs = simple_statfs,
};

dentry *
mtd_inodefs_mount(fs_type *type, int, const char *, void *)
{
	return mount_pseudo(type, "mtd_inode:", &mtd_inodefs_sops, nullptr, MTD_INODE_FS_MAGIC);
}

fs_type mtd_inodefs_type = {
	.name = "mtd_inodefs",
	.fs_flags = 0,
	.mount = mtd_inodefs_mount,
	.kill_sb = kill_anon_super,
	.owner = nullptr,
	.next = nullptr,
	.supers = {},
};

// Guards the two variables below. Whenever it is free, inodefs_mount is non-null exactly while
// inodefs_pins is above zero.
mutex inodefs_pin_mutex = MUTEX_INITIALIZER(inodefs_pin_mutex);
vfsmount *inodefs_mount;
int inodefs_pins;

int
inodefs_pin()
{
	mutex_guard guard(&inodefs_pin_mutex);
	if (!inodefs_pins) {
		// The first pin mounts. A failure leaves the count at zero, so the next open tries again.
		vfsmount *m = kern_mount_data(&mtd_inodefs_type, nullptr);
		if (IS_ERR(m))
			return int(PTR_ERR(m));
		inodefs_mount = m;
	}
	++inodefs_pins;
	return 0;
}

void
inodefs_unpin()
{
	mutex_lock(&inodefs_pin_mutex);
	// The last unpin takes the pointer out under the lock and unmounts after dropping it. An open
	// that comes in between finds a count of zero and makes a mount of its own.
	vfsmount *last = --inodefs_pins ? nullptr : inodefs_mount;
	if (last)
		inodefs_mount = nullptr;
	mutex_unlock(&inodefs_pin_mutex);
	if (last)
		kern_unmount(last);
}

// The device's inode, numbered by its index; a new one maps through its backing device.
inode *
device_inode_get(mtd_device *mtd)
{
	// The caller must hold a pin, as inodefs_mount is null without one.
	inode *node = iget_locked(inodefs_mount->sb, u32(mtd->index));
	if (!node)
		return nullptr;
	// iget_locked returns a new inode locked, and other lookups of the same index wait for
	// unlock_new_inode, so the fields have to be complete before that call.
	if (node->state & inode_state::new_) {
		node->private_data = mtd;
		node->i_mode = S_IFCHR;
		node->data.bdi = mtd->backing_device;
		unlock_new_inode(node);
	}
	return node;
}

mtd_file *
file_record(file *f)
{
	return static_cast<mtd_file *>(f->private_data);
}

// ---- File operations ----

int
mtdchar_open(inode *node, file *f)
{
	const u32 minor = MINOR(node->rdev);
	// Odd minors are the read-only nodes: minor 5 is that of device 2, and opening it for writing
	// fails before anything has been taken.
	if ((minor & 1) && (f->mode & mode_write))
		return -EACCES;
	if (const int err = inodefs_pin())
		return err;

	mutex_lock(&mtdchar_mutex);
	mtd_device *mtd = get_mtd_device(nullptr, int(minor >> 1));
	int err = 0;
	inode *dev_inode = nullptr;
	if (IS_ERR(mtd)) {
		err = int(PTR_ERR(mtd));
		goto out_unpin;
	}
	if (mtd->type == MTD_ABSENT) {
		err = -ENODEV;
		goto out_put;
	}
	dev_inode = device_inode_get(mtd);
	if (!dev_inode) {
		err = -ENOMEM;
		goto out_put;
	}
	f->mapping = dev_inode->mapping;
	if ((f->mode & mode_write) && !(mtd->flags & MTD_WRITEABLE)) {
		err = -EACCES;
		goto out_iput;
	}
	if (auto *mf = static_cast<mtd_file *>(kzalloc(sizeof(mtd_file), GFP_KERNEL))) {
		mf->mtd = mtd;
		mf->device_inode = dev_inode;
		mf->mode = MTD_MODE_NORMAL;
		f->private_data = mf;
		mutex_unlock(&mtdchar_mutex);
		return 0;
	}
	err = -ENOMEM;
// The labels undo the steps in reverse. The inode must go before the pin, because dropping the
// last pin unmounts the file system the inode belongs to.
out_iput:
	iput(dev_inode);
out_put:
	put_mtd_device(mtd);
out_unpin:
	mutex_unlock(&mtdchar_mutex);
	inodefs_unpin();
	return err;
}

int
mtdchar_release(inode *, file *f)
{
	mtd_file *mf = file_record(f);
	mtd_device *mtd = mf->mtd;
	if ((f->mode & mode_write) && mtd->ops.sync)
		mtd->ops.sync(mtd);
	iput(mf->device_inode);
	put_mtd_device(mtd);
	f->private_data = nullptr;
	kfree(mf);
	// Comes after iput for the same reason as in open's error path: this may be the last pin.
	inodefs_unpin();
	return 0;
}

s64
mtdchar_llseek(file *f, s64 offset, int whence)
{
	return fixed_size_llseek(f, offset, whence, s64(file_record(f)->mtd->size));
}

// count clipped to what lies between pos and the end of the device.
size_t
clip_to_device(const mtd_device *mtd, s64 pos, size_t count)
{
	// A negative position or one at or past the end leaves nothing. On a device of 0x1000 bytes,
	// position 0xff0 with count 0x40 leaves 0x10.
	const u64 left = pos >= 0 && u64(pos) < mtd->size ? mtd->size - u64(pos) : 0;
	return count > left ? size_t(left) : count;
}

int
read_chunk(mtd_file *mf, s64 pos, size_t len, size_t *retlen, u8 *buf)
{
	mtd_device *mtd = mf->mtd;
	switch (mf->mode) {
	case MTD_MODE_OTP_FACTORY:
		return mtd_read_fact_prot_reg(mtd, pos, len, retlen, buf);
	case MTD_MODE_OTP_USER:
		return mtd_read_user_prot_reg(mtd, pos, len, retlen, buf);
	case MTD_MODE_RAW: {
		oob_request ops = {};
		ops.mode = OOB_MODE_RAW;
		ops.len = u32(len);
		ops.datbuf = buf;
		// The request carries its own byte count, which is handed on even when the call fails, so
		// the callers read retlen the same way in every mode.
		const int err = mtd_read_oob(mtd, pos, &ops);
		*retlen = ops.retlen;
		return err;
	}
	default:
		return mtd_read(mtd, pos, len, retlen, buf);
	}
}

int
write_chunk(mtd_file *mf, s64 pos, size_t len, size_t *retlen, const u8 *buf)
{
	mtd_device *mtd = mf->mtd;
	switch (mf->mode) {
	case MTD_MODE_OTP_FACTORY:
		*retlen = 0;
		return -EROFS;
	case MTD_MODE_OTP_USER:
		return mtd_write_user_prot_reg(mtd, pos, len, retlen, buf);
	case MTD_MODE_RAW: {
		oob_request ops = {};
		ops.mode = OOB_MODE_RAW;
		ops.len = u32(len);
		ops.datbuf = const_cast<u8 *>(buf);
		const int err = mtd_write_oob(mtd, pos, &ops);
		*retlen = ops.retlen;
		return err;
	}
	default:
		return mtd_write(mtd, pos, len, retlen, buf);
	}
}

// Data with corrected or uncorrectable ECC errors still goes to the reader.
ssize_t
mtdchar_read(file *f, user_ptr<char> buf, size_t count, s64 *pos)
{
	mtd_file *mf = file_record(f);
	// Starts as the wanted size and is replaced by the size of the buffer obtained. With 10000
	// bytes to read and a buffer of 4096, the loop takes chunks of 4096, 4096 and 1808.
	size_t bufsize = count;
	count = clip_to_device(mf->mtd, *pos, count);
	if (!count)
		return 0;
	auto *kbuf = static_cast<u8 *>(mtd_kmalloc_up_to(mf->mtd, &bufsize));
	if (!kbuf)
		return -ENOMEM;
	ssize_t total = 0;
	while (count) {
		const size_t len = count < bufsize ? count : bufsize;
		size_t retlen = 0;
		const int err = read_chunk(mf, *pos, len, &retlen, kbuf);
		if (err && err != -EUCLEAN && err != -EBADMSG) {
			kfree(kbuf);
			return err;
		}
		*pos += s64(retlen);
		if (copy_to_user(user_ptr<void>(buf.unsafe_address() + size_t(total)), kbuf, retlen)) {
			kfree(kbuf);
			return -EFAULT;
		}
		total += ssize_t(retlen);
		count -= retlen;
		// An empty chunk would leave count and position as they were, and the loop would repeat
		// it. The clip above uses the device's size even in the OTP modes, so it does not bound
		// the read to the OTP area.
		if (!retlen)
			break;
	}
	kfree(kbuf);
	return total;
}

ssize_t
mtdchar_write(file *f, user_ptr<const char> buf, size_t count, s64 *pos)
{
	mtd_file *mf = file_record(f);
	// Only a position exactly at the end gives -ENOSPC. One beyond it or below zero is clipped to
	// nothing, and the write returns 0.
	if (*pos >= 0 && u64(*pos) == mf->mtd->size)
		return -ENOSPC;
	size_t bufsize = count;
	count = clip_to_device(mf->mtd, *pos, count);
	if (!count)
		return 0;
	auto *kbuf = static_cast<u8 *>(mtd_kmalloc_up_to(mf->mtd, &bufsize));
	if (!kbuf)
		return -ENOMEM;
	ssize_t total = 0;
	while (count) {
		const size_t len = count < bufsize ? count : bufsize;
		if (copy_from_user(kbuf, user_ptr<const void>(buf.unsafe_address() + size_t(total)),
				   len)) {
			kfree(kbuf);
			return -EFAULT;
		}
		size_t retlen = 0;
		const int err = write_chunk(mf, *pos, len, &retlen, kbuf);
		// Running out of space after some chunks went through is reported as a short write, not as
		// an error.
		if (err == -ENOSPC && total)
			break;
		if (err) {
			kfree(kbuf);
			return err;
		}
		*pos += s64(retlen);
		total += ssize_t(retlen);
		count -= retlen;
		// A chip that takes nothing would otherwise spin here forever.
		if (!retlen)
			break;
	}
	kfree(kbuf);
	return total;
}

long
mtdchar_unlocked_ioctl(file *f, unsigned cmd, unsigned long arg)
{
	// Held for the whole command, so an erase that sleeps until it ends also holds up opens and
	// the ioctls of other devices.
	mutex_lock(&mtdchar_mutex);
	const long ret = mtdchar_command(f, cmd, arg);
	mutex_unlock(&mtdchar_mutex);
	return ret;
}

// Flash has no page-cache coherent mapping here.
int
mtdchar_mmap(file *, vm_area_struct *)
{
	return -ENODEV;
}

const file_operations mtd_fops = {
	.owner = nullptr,
	.llseek = mtdchar_llseek,
	.read = mtdchar_read,
	.write = mtdchar_write,
	.unlocked_ioctl = mtdchar_unlocked_ioctl,
	.mmap = mtdchar_mmap,
	.open = mtdchar_open,
	.release = mtdchar_release,
};

} // namespace

__init int
init_mtdchar()
{
	int ret = __register_chrdev(MTD_CHAR_MAJOR, 0, MTD_CHAR_MINORS, "mtd", &mtd_fops);
	if (ret < 0) {
		printk(KERN_ERR "Can't allocate major number %d for MTD\n", MTD_CHAR_MAJOR);
		return ret;
	}
	ret = register_filesystem(&mtd_inodefs_type);
	if (ret) {
		printk(KERN_ERR "Can't register mtd_inodefs filesystem, error %d\n", ret);
		// Gives the major back, since an open could not mount the internal file system.
		__unregister_chrdev(MTD_CHAR_MAJOR, 0, MTD_CHAR_MINORS, "mtd");
		return ret;
	}
	return 0;
}

} // namespace kernel
