// Mounting flash file systems on MTD devices. The device string names the device as
// "mtd:name", as "mtd<number>" (any C radix), or as the path of its mtdblock node (major 31),
// which is only looked up, never opened. One superblock exists per MTD device and holds a
// reference on it from its creation to kill_mtd_super.
#include <kernel/block/block_device.h>
#include <kernel/device/cdev.h>
#include <kernel/errno.h>
#include <kernel/fs/dcache/dcache.h>
#include <kernel/fs/super.h>
#include <kernel/mtd/mtd.h>
#include <kernel/mtd/mtd_super.h>
#include <kernel/printk/printk.h>
#include <lib/err.h>
#include <lib/text/sscanf.h>
#include <lib/string.h>

namespace kernel {

namespace {

int
test_mtd_super(superblock *sb, void *data)
{
	return sb->mtd == data;
}

int
set_mtd_super(superblock *sb, void *data)
{
	auto *mtd = static_cast<mtd_device *>(data);
	sb->mtd = mtd;
	sb->dev = MKDEV(MTD_BLOCK_MAJOR, u32(mtd->index));
	sb->bdi = mtd->backing_device;
	return 0;
}

bool
is_digit(char c)
{
	return c >= '0' && c <= '9';
}

// "mtd<number>" with nothing after the number: the device or an error pointer; null when
// the string is not of that form.
mtd_device *
device_by_number(const char *dev_name)
{
	if (strncmp(dev_name, "mtd", 3) || !is_digit(dev_name[3]))
		return nullptr;
	char *end = nullptr;
	const unsigned long index = simple_strtoul(dev_name + 3, &end, 0);
	if (*end)
		return nullptr;
	return get_mtd_device(nullptr, int(index));
}

// The MTD device behind an mtdblock node's path, or an error pointer.
mtd_device *
device_by_block_node(const char *dev_name, int flags)
{
	bdev *bd = lookup_bdev(dev_name);
	if (IS_ERR(bd))
		return ERR_PTR<mtd_device>(PTR_ERR(bd));
	const u32 dev = bd->dev;
	bdput(bd);
	if (MAJOR(dev) == MTD_BLOCK_MAJOR)
		return get_mtd_device(nullptr, int(MINOR(dev)));
	if (!(u32(flags) & SB_SILENT))
		printk(KERN_NOTICE "MTD: Attempt to mount non-MTD device \"%s\"\n", dev_name);
	return ERR_PTR<mtd_device>(-EINVAL);
}

// The named device with a reference, or an error pointer.
mtd_device *
device_by_name(const char *dev_name, int flags)
{
	if (!strncmp(dev_name, "mtd:", 4)) {
		mtd_device *mtd = get_mtd_device_nm(dev_name + 4);
		if (!IS_ERR(mtd))
			return mtd;
		printk(KERN_NOTICE "MTD: MTD device with name \"%s\" not found.\n", dev_name + 4);
	} else if (mtd_device *mtd = device_by_number(dev_name)) {
		return mtd;
	}
	return device_by_block_node(dev_name, flags);
}

// The superblock of the device, new or shared; takes over the caller's device reference.
dentry *
mount_device(fs_type *type, int flags, mtd_device *mtd, void *data, fill_super_fn fill)
{
	superblock *sb = sget(type, test_mtd_super, set_mtd_super, flags, mtd);
	if (IS_ERR(sb)) {
		put_mtd_device(mtd);
		return ERR_PTR<dentry>(PTR_ERR(sb));
	}
	if (sb->root) {
		// The superblock keeps the reference it was made with.
		put_mtd_device(mtd);
		return dget(sb->root);
	}
	if (const int err = fill(sb, data, (u32(flags) & SB_SILENT) ? 1 : 0)) {
		deactivate_locked_super(sb);
		return ERR_PTR<dentry>(err);
	}
	sb->flags |= SB_ACTIVE;
	return dget(sb->root);
}

} // namespace

dentry *
mount_mtd(fs_type *type, int flags, const char *dev_name, void *data, fill_super_fn fill)
{
	if (!dev_name)
		return ERR_PTR<dentry>(-EINVAL);
	mtd_device *mtd = device_by_name(dev_name, flags);
	if (IS_ERR(mtd))
		return ERR_PTR<dentry>(PTR_ERR(mtd));
	return mount_device(type, flags, mtd, data, fill);
}

void
kill_mtd_super(superblock *sb)
{
	generic_shutdown_super(sb);
	put_mtd_device(static_cast<mtd_device *>(sb->mtd));
	sb->mtd = nullptr;
}

} // namespace kernel
