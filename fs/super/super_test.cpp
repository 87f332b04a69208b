// File-system types and superblocks: the registry's refusals and listing, superblock get
// and kill for ramfs mounts with their anonymous device numbers, and the freeze levels.
#include <kernel/errno.h>
#include <kernel/fs/dcache/dcache.h>
#include <kernel/fs/inode.h>
#include <kernel/fs/super.h>
#include <kernel/ktest.h>
#include <kernel/workqueue/work_queue.h>
#include <ktest/fs_test_fixture.h>
#include <lib/err.h>
#include <lib/string.h>

#include <kernel/fs/libfs.h>

namespace kernel {

namespace {

// Each test builds its own file-system types or ramfs mounts, drives the registry and superblock
// calls directly, and checks return values, flags and reference counts. The types live on the
// stack or in static storage and the registry chains them by pointer, so a test unregisters
// whatever it registered before it returns. Mount fixtures undo their mount when their scope
// closes, which lets a test compare object counts around a block. The single-instance test skips
// the registry and hands its static type straight to fs_type_mount_root.
fs_type
test_type(const char *name, int flags)
{
	return {.name = name, .fs_flags = flags, .mount = nullptr, .kill_sb = nullptr,
		.owner = nullptr, .next = nullptr, .supers = {}};
}

} // namespace

KTEST(super, registry_refuses_duplicates_and_lists_device_column)
{
	fs_type nodev = test_type("sbtest_nodev", 0);
	fs_type dev = test_type("sbtest_dev", FS_REQUIRES_DEV);
	fs_type twin = test_type("sbtest_nodev", 0);
	KTEST_EXPECT_EQ(register_filesystem(&nodev), 0);
	KTEST_EXPECT_EQ(register_filesystem(&dev), 0);
	KTEST_EXPECT_EQ(register_filesystem(&twin), -EBUSY);	// the name is taken
	KTEST_EXPECT_EQ(register_filesystem(&nodev), -EBUSY);	// already chained

	// Static, so that the kilobyte of text stays off the kernel stack.
	static char text[1024];
	size_t len = filesystems_text(text, sizeof(text));
	KTEST_EXPECT(len < sizeof(text));
	KTEST_EXPECT(strstr(text, "nodev\tramfs\n"));
	KTEST_EXPECT(strstr(text, "nodev\tsbtest_nodev\n\tsbtest_dev\n"));
	KTEST_EXPECT_EQ(filesystem_list_print(text), int(len));

	fs_type *found = get_fs_type("sbtest_dev");
	KTEST_EXPECT_EQ(found, &dev);
	put_filesystem(found);
	KTEST_EXPECT(!get_fs_type("sbtest_dev.sub"));	// no subtype flag

	KTEST_EXPECT_EQ(unregister_filesystem(&dev), 0);
	KTEST_EXPECT_EQ(unregister_filesystem(&dev), -EINVAL);
	KTEST_EXPECT_EQ(unregister_filesystem(&nodev), 0);
	// The comma expression refills text first; the old contents still name both types and would
	// fail the check.
	KTEST_EXPECT(!strstr((filesystems_text(text, sizeof(text)), text), "sbtest"));
}

KTEST(super, each_ramfs_mount_gets_its_own_superblock_and_kill_frees_everything)
{
	long dentries = dentries_existing();
	long inodes = inodes_existing();
	u32 first_dev;
	{
		ramfs_mount_fixture a, b;
		KTEST_ASSERT(a.sb && b.sb);
		KTEST_EXPECT(a.sb != b.sb);
		KTEST_EXPECT_EQ(a.sb->dev >> 20, 0u);
		// Zero never appears because unnamed_dev_start begins at 1.
		KTEST_EXPECT(a.sb->dev != b.sb->dev && a.sb->dev != 0);
		KTEST_EXPECT((a.sb->flags & (SB_BORN | SB_ACTIVE)) == (SB_BORN | SB_ACTIVE));
		KTEST_EXPECT_STREQ(a.sb->id, "ramfs");
		KTEST_EXPECT_EQ(atomic_read(&a.sb->active_count), 1);
		// a mounts before b and so has the lower number. With 5 and 6 handed out, freeing both
		// pulls unnamed_dev_start back to 5, and the next mount gets 5 again.
		first_dev = a.sb->dev;

		// A small tree whose names stay pinned until unmount drops the pins.
		dentry *dir = ramfs_mount_fixture::create(a.root, "dir", S_IFDIR | 0755);
		dentry *file = ramfs_mount_fixture::create(dir, "file");
		dput(file);
		dput(dir);
		// Four objects are the two roots plus dir and file; the dputs above gave back only the
		// test's own references.
		KTEST_EXPECT_EQ(dentries_existing(), dentries + 4);
		KTEST_EXPECT_EQ(inodes_existing(), inodes + 4);
	}
	KTEST_EXPECT_EQ(dentries_existing(), dentries);
	KTEST_EXPECT_EQ(inodes_existing(), inodes);

	// Freed numbers are handed out again, lowest first.
	ramfs_mount_fixture c;
	if (c.sb)
		KTEST_EXPECT_EQ(c.sb->dev, first_dev);
}

KTEST(super, freeze_blocks_writers_until_thaw)
{
	ramfs_mount_fixture m;
	if (!m.sb)
		return;
	KTEST_EXPECT_EQ(__sb_start_write(m.sb, SB_FREEZE_WRITE, false), 1);
	__sb_end_write(m.sb, SB_FREEZE_WRITE);

	KTEST_EXPECT_EQ(freeze_super(m.sb), 0);
	KTEST_EXPECT_EQ(m.sb->s_writers.frozen, SB_FREEZE_COMPLETE);
	// The refused freeze takes an active reference and drops it again, so only the first freeze
	// still holds one.
	KTEST_EXPECT_EQ(freeze_super(m.sb), -EBUSY);
	// The last argument must be false: a waiting writer would sleep until a thaw that this same
	// thread has yet to make. A refused start raises no counter, so it needs no matching
	// __sb_end_write.
	for (int level = SB_FREEZE_WRITE; level <= SB_FREEZE_FS; level++)
		KTEST_EXPECT_EQ(__sb_start_write(m.sb, level, false), 0);
	KTEST_EXPECT_EQ(super_remount(m.sb, 0, nullptr, false), -EBUSY);

	KTEST_EXPECT_EQ(thaw_super(m.sb), 0);
	KTEST_EXPECT_EQ(thaw_super(m.sb), -EINVAL);
	// The successful freeze kept an active reference and the thaw dropped it, leaving just the
	// mount's own.
	KTEST_EXPECT_EQ(atomic_read(&m.sb->active_count), 1);
	KTEST_EXPECT_EQ(__sb_start_write(m.sb, SB_FREEZE_WRITE, false), 1);
	__sb_end_write(m.sb, SB_FREEZE_WRITE);
}

KTEST(super, remount_changes_only_the_remount_bits)
{
	ramfs_mount_fixture m;
	if (!m.sb)
		return;
	u32 kept = m.sb->flags & ~SB_REMOUNT_MASK;
	// super_remount takes no lock itself; its callers hold s_umount for writing.
	down_write(&m.sb->s_umount);
	KTEST_EXPECT_EQ(super_remount(m.sb, int(SB_RDONLY | SB_NOATIME), nullptr, false), 0);
	up_write(&m.sb->s_umount);
	// SB_NOATIME was requested too but lies outside SB_REMOUNT_MASK, so it must not show up.
	KTEST_EXPECT_EQ(m.sb->flags, kept | SB_RDONLY);
}

KTEST(super, emergency_remount_leaves_device_less_superblocks_writable)
{
	ramfs_mount_fixture m;
	if (!m.sb)
		return;
	u32 mark = ktest_log_mark();
	remount_all_readonly_emergency();
	// The remount runs from a work item, so the log and flags mean nothing until the queue has
	// drained.
	flush_scheduled_work();
	KTEST_EXPECT(ktest_logged_since(mark, "Emergency Remount complete"));
	KTEST_EXPECT(!(m.sb->flags & SB_RDONLY));
}

namespace {

const simple_file_entry single_files[] = {{"", nullptr, 0}};
int single_fills;

// Runs only for a superblock that has no root yet, so the counter tells a fresh mount from a
// shared one.
int
single_fill(superblock *sb, void *, int)
{
	single_fills++;
	return simple_fill_super(sb, 0x5149, single_files);
}

dentry *
single_mount(fs_type *type, int flags, const char *, void *data)
{
	return mount_single(type, flags, data, single_fill);
}

fs_type single_type = {.name = "sbtest_single", .fs_flags = 0, .mount = single_mount,
		       .kill_sb = kill_litter_super, .owner = nullptr, .next = nullptr,
		       .supers = {}};

} // namespace

KTEST(super, single_instance_mounts_share_one_superblock_until_the_last_goes)
{
	dentry *first = fs_type_mount_root(&single_type, 0, "single", nullptr);
	// Sharing depends on the first call having set SB_BORN; grab_super refuses a superblock
	// without it, and sget would keep retrying.
	dentry *second = fs_type_mount_root(&single_type, int(SB_RDONLY), "single", nullptr);
	KTEST_ASSERT(!IS_ERR(first) && !IS_ERR(second));
	KTEST_EXPECT_EQ(first, second);
	KTEST_EXPECT_EQ(single_fills, 1);
	superblock *sb = first->sb;
	KTEST_EXPECT_EQ(atomic_read(&sb->active_count), 2);
	KTEST_EXPECT(sb->flags & SB_RDONLY);	// the second mount remounted it
	dput(second);
	// The count goes from 2 to 1 without s_umount being taken, and the superblock stays on its
	// type's list.
	deactivate_super(sb);
	KTEST_EXPECT(!hlist_empty(&single_type.supers));
	dput(first);
	// Now the count reaches 0 and kill_sb unlinks the superblock. The root reference has to be
	// dropped before this, since shutdown tears the dentry tree down.
	deactivate_super(sb);
	KTEST_EXPECT(hlist_empty(&single_type.supers));
}

} // namespace kernel
