// mount_mtd on a registered RAM flash, with a fixture file system of this test: the device
// string's forms (name, number in any radix, an mtdblock node) and their refusals, one
// superblock per device, and the device reference the superblock holds until unmount.
#include <kernel/device/cdev.h>
#include <kernel/errno.h>
#include <kernel/fs/dcache/dcache.h>
#include <kernel/fs/inode.h>
#include <kernel/fs/libfs.h>
#include <kernel/fs/mount.h>
#include <kernel/fs/super.h>
#include <kernel/ktest.h>
#include <kernel/mtd/mtd.h>
#include <kernel/mtd/mtd_super.h>
#include <ktest/block_dev_test_fixture.h>
#include <ktest/mtd_ram_fixture.h>
#include <lib/err.h>
#include <lib/text/vsprintf.h>

namespace kernel {

namespace {

constexpr u32 FLASHFS_MAGIC = 0x6b746673;
int fill_calls;
int fill_error;	// what the next fill_super returns

int
flashfs_fill_super(superblock *sb, void *, int)
{
	fill_calls++;
	if (fill_error)
		return fill_error;
	sb->magic = FLASHFS_MAGIC;
	inode *root = new_inode(sb);
	if (!root)
		return -ENOMEM;
	root->i_mode = S_IFDIR | 0755;
	root->iops = &simple_dir_inode_operations;
	root->fops = &simple_dir_operations;
	sb->root = d_make_root(root);
	return sb->root ? 0 : -ENOMEM;
}

dentry *
flashfs_mount(fs_type *type, int flags, const char *dev_name, void *data)
{
	return mount_mtd(type, flags, dev_name, data, flashfs_fill_super);
}

fs_type flashfs_type = {
	.name = "ktest-flashfs",
	.fs_flags = 0,
	.mount = flashfs_mount,
	.kill_sb = kill_mtd_super,
	.owner = nullptr,
	.next = nullptr,
	.supers = {},
};

struct registered_flash {
	ram_flash flash;
	bool added = false;

	registered_flash()
	{
		if (flash.init("ktest-flashfs-ram", 0x20000, 0x10000))
			added = mtd_device_add(&flash.mtd) == 0;
		fill_calls = 0;
		fill_error = 0;
	}
	~registered_flash()
	{
		if (added)
			(void)mtd_device_remove(&flash.mtd);
	}
	int index() const { return flash.mtd.index; }
};

long
mount_error(const char *dev_name, int flags = 0)
{
	vfsmount *m = vfs_kern_mount(&flashfs_type, int(SB_KERNMOUNT) | flags, dev_name, nullptr);
	if (IS_ERR(m))
		return PTR_ERR(m);
	kern_unmount(m);
	return 0;
}

} // namespace

KTEST(mtdsuper, every_name_form_mounts_the_one_superblock_of_the_device)
{
	registered_flash fx;
	KTEST_ASSERT(fx.added);
	char by_number[16], by_hex[16];
	snprintf(by_number, sizeof by_number, "mtd%d", fx.index());
	snprintf(by_hex, sizeof by_hex, "mtd0x%x", fx.index());
	bdev_node_fixture node("/ktest-mtdsuper-block", MKDEV(MTD_BLOCK_MAJOR, u32(fx.index())));
	KTEST_EXPECT(node.ready());

	vfsmount *first = vfs_kern_mount(&flashfs_type, int(SB_KERNMOUNT), "mtd:ktest-flashfs-ram",
					 nullptr);
	KTEST_ASSERT(!IS_ERR(first));
	superblock *sb = first->sb;
	KTEST_EXPECT(sb->mtd == &fx.flash.mtd);
	KTEST_EXPECT_EQ(sb->dev, MKDEV(MTD_BLOCK_MAJOR, u32(fx.index())));
	KTEST_EXPECT(sb->flags & SB_ACTIVE);
	const char *others[] = {by_number, by_hex, node.name};
	for (const char *name : others) {
		vfsmount *again = vfs_kern_mount(&flashfs_type, int(SB_KERNMOUNT), name, nullptr);
		KTEST_EXPECT(!IS_ERR(again));
		if (IS_ERR(again))
			continue;
		KTEST_EXPECT(again->sb == sb);
		KTEST_EXPECT(again->root == first->root);
		kern_unmount(again);
	}
	KTEST_EXPECT_EQ(fill_calls, 1);
	// The superblock's reference and nothing else: mounts share it.
	KTEST_EXPECT_EQ(fx.flash.mtd.use_count, 1);
	kern_unmount(first);
	KTEST_EXPECT_EQ(fx.flash.mtd.use_count, 0);
}

KTEST(mtdsuper, refusals_of_device_strings)
{
	registered_flash fx;
	KTEST_EXPECT(fx.added);
	char trailing[16], absent[16];
	snprintf(trailing, sizeof trailing, "mtd%da", fx.index());
	snprintf(absent, sizeof absent, "mtd%d", fx.index() + 40);
	bdev_node_fixture other("/ktest-mtdsuper-other", MKDEV(7, 0));
	KTEST_EXPECT(other.ready());

	u32 mark = ktest_log_mark();
	KTEST_EXPECT_EQ(mount_error("mtd:nosuch"), -ENOENT);
	KTEST_EXPECT(ktest_logged_since(mark, "MTD: MTD device with name \"nosuch\" not found."));
	const struct {
		const char *name;
		long error;
	} cases[] = {
		{trailing, -ENOENT},	// looked up as a path
		{absent, -ENODEV},	// a number, so no path lookup
		{"", -EINVAL},
	};
	for (const auto &c : cases)
		KTEST_EXPECT_EQ(mount_error(c.name), c.error);
	KTEST_EXPECT_EQ(PTR_ERR(mount_mtd(&flashfs_type, 0, nullptr, nullptr, flashfs_fill_super)),
			-EINVAL);

	mark = ktest_log_mark();
	KTEST_EXPECT_EQ(mount_error(other.name), -EINVAL);
	KTEST_EXPECT(ktest_logged_since(mark, "MTD: Attempt to mount non-MTD device "
					      "\"/ktest-mtdsuper-other\""));
	mark = ktest_log_mark();
	KTEST_EXPECT_EQ(mount_error(other.name, int(SB_SILENT)), -EINVAL);
	KTEST_EXPECT(!ktest_logged_since(mark, "non-MTD device"));

	// A failed fill releases the half-built superblock and with it the device reference.
	fill_error = -EIO;
	KTEST_EXPECT_EQ(mount_error("mtd:ktest-flashfs-ram"), -EIO);
	KTEST_EXPECT_EQ(fx.flash.mtd.use_count, 0);
	fill_error = 0;
	KTEST_EXPECT_EQ(mount_error("mtd:ktest-flashfs-ram"), 0);
	KTEST_EXPECT_EQ(fill_calls, 2);
}

} // namespace kernel
