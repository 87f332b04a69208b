// Attribute changes inside the kernel: what notify_change fills in and refuses, the set-id
// removals, the size limits, and the access-time rules of the mount and the inode.
#include <kernel/fs/attr.h>
#include <kernel/cred/cred.h>
#include <kernel/errno.h>
#include <kernel/file/file.h>
#include <kernel/fs/fs_stack.h>
#include <kernel/file/open.h>
#include <ktest/namei_test_fixture.h>
#include <uapi/fs/fcntl.h>
#include <kernel/ktest.h>
#include <kernel/locking/mutex.h>
#include <kernel/sched/sched.h>
#include <kernel/fs/super.h>

namespace kernel {

namespace {

using nf = namei_fixture;

// Tells whether notify_change got as far as the setattr hook or returned early. The table loop
// zeroes it before each row, so a value above zero belongs to that row alone.
int setattr_calls;

// Hands over to simple_setattr so that the inode really changes. notify_change takes this hook in
// place of its own simple_setattr fallback, so the result is the same and only the count is added.
int
counting_setattr(dentry *d, attr_change *change)
{
	setattr_calls++;
	return simple_setattr(d, change);
}

// All other operations stay null, so the table is swapped in after the lookup and the saved one is
// put back before the test ends.
const inode_operations counting_file_operations = {.setattr = counting_setattr};

// notify_change asserts that i_mutex is held, so every change in these tests that calls it
// directly goes through here.
int
change_locked(dentry *d, attr_change *change)
{
	mutex_lock(&d->inode->i_mutex);
	const int err = notify_change(d, change, nullptr);
	mutex_unlock(&d->inode->i_mutex);
	return err;
}

} // namespace

KTEST(attr, notify_change_fills_in_refuses_and_removes_set_id_bits)
{
	namei_fixture fx;
	KTEST_ASSERT(fx.ready());
	KTEST_ASSERT(sys_mknod(uname("/f"), S_IFREG | 0644, 0) == 0);
	dentry *d = nf::at("/f", 0);
	inode *node = d->inode;
	const inode_operations *saved_iops = node->iops;
	node->iops = &counting_file_operations;

	// Explicit times stay; the change time is always now.
	attr_change change = {};
	// ATTR_MTIME comes without ATTR_MTIME_SET, so notify_change fills in the current time there,
	// while ATTR_ATIME_SET protects the 1234.
	change.valid = ATTR_ATIME | ATTR_ATIME_SET | ATTR_MTIME | ATTR_CTIME;
	change.atime = {1234, 0};
	// A time before the epoch serves as a marker: any non-negative value afterwards proves the
	// field was rewritten, without knowing the clock.
	node->ctime = {-5, 0};
	KTEST_EXPECT_EQ(change_locked(d, &change), 0);
	KTEST_EXPECT_EQ(node->atime.tv_sec, 1234);
	KTEST_EXPECT(node->ctime.tv_sec >= 0);

	// calls_setattr is false where no bit has to go: only the kill flags are then left in valid,
	// and notify_change returns 0 before the hook. In the second row 06775 first loses
	// set-user-ID, giving 02775, then set-group-ID, giving 0775.
	const struct {
		u16 mode;
		u32 kill;
		u16 after;
		bool calls_setattr;
	} kills[] = {
		{04755, ATTR_KILL_SUID, 0755, true},
		{06775, ATTR_KILL_SUID | ATTR_KILL_SGID, 0775, true},
		// Set-group-ID without group execute marks mandatory locking: it stays.
		{02745, ATTR_KILL_SGID, 02745, false},
		{0755, ATTR_KILL_SUID | ATTR_KILL_SGID, 0755, false},
	};
	for (const auto &c : kills) {
		node->i_mode = u16(S_IFREG | c.mode);
		setattr_calls = 0;
		// notify_change writes times, mode and extra valid bits back into the request, so each use
		// starts from an empty one.
		change = {};
		change.valid = c.kill;
		const int err = change_locked(d, &change);
		if (err || node->i_mode != (S_IFREG | c.after) || (setattr_calls > 0) != c.calls_setattr)
			ktest_fail(ktest_self, __FILE__, __LINE__, "%o kill %#x: %d mode %o calls %d",
				   c.mode, c.kill, err, node->i_mode, setattr_calls);
	}

	// Append-only and immutable inodes refuse mode, owner and explicit times, not sizes.
	node->flags |= inode_flag::append;
	change = {};
	change.valid = ATTR_MODE;
	change.mode = S_IFREG | 0600;
	KTEST_EXPECT_EQ(change_locked(d, &change), -EPERM);
	change = {};
	// ATTR_SIZE is not among the guarded bits, so the request passes the append-only test and the
	// hook truncates the file to 10 bytes.
	change.valid = ATTR_SIZE;
	change.size = 10;
	KTEST_EXPECT_EQ(change_locked(d, &change), 0);
	KTEST_EXPECT_EQ(node->size, s64(10));
	node->flags &= ~inode_flag::append;

	// A new set-user-ID mode brings the set-id check back on writes.
	node->flags |= inode_flag::no_suid_check;
	change = {};
	change.valid = ATTR_MODE;
	change.mode = S_IFREG | 04755;
	// The flag makes file_remove_suid return at once. If it outlived this change, later writes
	// would leave the new set-user-ID bit in place.
	KTEST_EXPECT_EQ(change_locked(d, &change), 0);
	KTEST_EXPECT(!(node->flags & inode_flag::no_suid_check));
	node->iops = saved_iops;
}

KTEST(attr, new_sizes_are_checked_against_the_limits)
{
	namei_fixture fx;
	KTEST_ASSERT(fx.ready());
	KTEST_ASSERT(sys_mknod(uname("/f"), S_IFREG | 0644, 0) == 0);
	inode *node = nf::node_of("/f");
	// With 100 as the current size, 50 and 0 shrink the file and 200 grows it. inode_newsize_ok
	// applies the limits only to growth and the swap file rule only to the other sizes.
	node->size = 100;
	// The maximum itself is allowed; one byte more is refused.
	KTEST_EXPECT_EQ(inode_newsize_ok(node, node->sb->s_maxbytes), 0);
	KTEST_EXPECT_EQ(inode_newsize_ok(node, node->sb->s_maxbytes + 1), -EFBIG);
	KTEST_EXPECT_EQ(inode_newsize_ok(node, 0), 0);
	node->flags |= inode_flag::swapfile;
	KTEST_EXPECT_EQ(inode_newsize_ok(node, 50), -ETXTBSY);
	// Growing a swap file passes, because the swap file test sits in the branch for sizes that are
	// not larger.
	KTEST_EXPECT_EQ(inode_newsize_ok(node, 200), 0);
	node->flags &= ~inode_flag::swapfile;

	// This is the running task's own limit, so it is saved and put back. The limit is inclusive:
	// 4096 passes, while 4097 returns -EFBIG and also sends the task SIGXFSZ.
	task_rlimit *limit = &get_current()->rlim[RLIMIT_FSIZE];
	const task_rlimit saved = *limit;
	limit->cur = 4096;
	KTEST_EXPECT_EQ(inode_newsize_ok(node, 4096), 0);
	KTEST_EXPECT_EQ(inode_newsize_ok(node, 4097), -EFBIG);
	*limit = saved;
	// truncate_dentry refuses a negative length before anything else.
	KTEST_EXPECT_EQ(truncate_dentry(nf::at("/f", 0), -1, 0, nullptr), -EINVAL);
}

KTEST(attr, the_access_time_follows_the_mount_and_inode_rules)
{
	namei_fixture fx;
	KTEST_ASSERT(fx.ready());
	KTEST_ASSERT(sys_mknod(uname("/f"), S_IFREG | 0644, 0) == 0);
	inode *node = nf::node_of("/f");
	const path p = {fx.mnt, nf::at("/f", 0)};
	const u32 saved_mnt_flags = fx.mnt->flags;
	// Read once, so that all rows are offsets from the same second.
	const s32 now = current_fs_time(node->sb).tv_sec;
	constexpr s32 day = 86400;
	// The last two rows pin the one-day edge of relatime: an access time 86400 seconds old is
	// renewed, one 86399 seconds old is kept.
	const struct {
		u32 mnt_flags;
		u32 inode_flags;
		s32 atime, mtime, ctime;
		bool updated;
	} cases[] = {
		{0, 0, now - 10, now - 20, now - 20, true},
		{mount_flag::noatime, 0, now - 10, now - 20, now - 20, false},
		{0, inode_flag::noatime, now - 10, now - 20, now - 20, false},
		// relatime: kept when it is newer than both changes and younger than a day.
		{mount_flag::relatime, 0, now - 10, now - 20, now - 20, false},
		{mount_flag::relatime, 0, now - 10, now - 5, now - 20, true},
		{mount_flag::relatime, 0, now - 10, now - 20, now - 5, true},
		{mount_flag::relatime, 0, now - day, now - 2 * day, now - 2 * day, true},
		{mount_flag::relatime, 0, now - day + 1, now - 2 * day, now - 2 * day, false},
	};
	for (const auto &c : cases) {
		// Built from the saved flags each time, so a row's mount flag does not leak into the next
		// row.
		fx.mnt->flags = saved_mnt_flags | c.mnt_flags;
		node->flags = c.inode_flags;
		node->atime = {c.atime, 0};
		node->mtime = {c.mtime, 0};
		node->ctime = {c.ctime, 0};
		touch_atime(&p);
		// Every row's access time lies at least 10 seconds back, so a fresh stamp differs even
		// when only whole seconds are compared.
		const bool updated = node->atime.tv_sec != c.atime;
		if (updated != c.updated)
			ktest_fail(ktest_self, __FILE__, __LINE__,
				   "mnt %#x inode %#x atime %d mtime %d ctime %d: updated %d",
				   c.mnt_flags, c.inode_flags, c.atime - now, c.mtime - now,
				   c.ctime - now, updated);
	}
	fx.mnt->flags = saved_mnt_flags;
	node->flags = 0;
	// A read-only superblock records no access times.
	node->sb->flags |= SB_RDONLY;
	// Without mount or inode flags this access time would be renewed, as in the first row, so only
	// the superblock flag can hold it back.
	node->atime = {now - 10, 0};
	touch_atime(&p);
	KTEST_EXPECT_EQ(node->atime.tv_sec, now - 10);
	node->sb->flags &= ~SB_RDONLY;
}

KTEST(attr, writes_drop_set_id_bits_and_update_the_times)
{
	namei_fixture fx;
	KTEST_ASSERT(fx.ready());
	KTEST_ASSERT(sys_mknod(uname("/f"), S_IFREG | 06775, 0) == 0);
	inode *node = nf::node_of("/f");
	file *f = filp_open("/f", O_WRONLY, 0);
	KTEST_ASSERT(!IS_ERR(f));
	// Only writers without CAP_FSETID lose the bits: drop it for the call.
	cred *c = prepare_creds();
	// The change still goes through without capabilities, because file_remove_suid sets ATTR_FORCE
	// and inode_change_ok then skips the ownership checks.
	c->caps_effective = {};
	const cred *old = override_creds(c);
	mutex_lock(&node->i_mutex);
	KTEST_EXPECT_EQ(file_remove_suid(f), 0);
	mutex_unlock(&node->i_mutex);
	// The old credentials return before the reference is dropped, so the task never runs on a
	// freed set.
	revert_creds(old);
	put_cred(c);
	KTEST_EXPECT_EQ(u32(node->i_mode), u32(S_IFREG | 0775));
	// The bits are gone, but without SB_NOSEC the result is not cached and the next write checks
	// again.
	KTEST_EXPECT(!(node->flags & inode_flag::no_suid_check));
	// With nothing left to drop, an SB_NOSEC superblock remembers it.
	node->sb->flags |= SB_NOSEC;
	mutex_lock(&node->i_mutex);
	KTEST_EXPECT_EQ(file_remove_suid(f), 0);
	mutex_unlock(&node->i_mutex);
	node->sb->flags &= ~SB_NOSEC;
	KTEST_EXPECT(node->flags & inode_flag::no_suid_check);

	// The same kind of marker as before: -100 has to survive while nocmtime is set and be replaced
	// once it is cleared.
	node->mtime = node->ctime = {-100, 0};
	node->flags |= inode_flag::nocmtime;
	KTEST_EXPECT_EQ(file_update_time(f), 0);
	KTEST_EXPECT_EQ(node->mtime.tv_sec, -100);
	node->flags &= ~inode_flag::nocmtime;
	KTEST_EXPECT_EQ(file_update_time(f), 0);
	KTEST_EXPECT(node->mtime.tv_sec >= 0 && node->ctime.tv_sec >= 0);
	fput(f);
	// fput may defer the final release, so the flush completes it before the fixture is torn down.
	fput_deferred_flush();
}

KTEST(attr, a_stacked_inode_mirrors_the_lower_one)
{
	ramfs_mount_fixture fs;
	KTEST_ASSERT(fs.sb);
	// Differs from the upper inode in type, permissions and device number, so each copied field
	// shows.
	inode *lower = ramfs_inode_create(fs.sb, nullptr, S_IFCHR | 0620, 0x00400005);
	inode *upper = ramfs_inode_create_for_test(fs.sb);
	KTEST_ASSERT(lower && upper);
	lower->uid = 7;
	lower->gid = 8;
	lower->size = 12345;
	lower->blocks = 24;
	lower->mtime = {99, 5};
	set_nlink(lower, 3);
	// Copies size and block count only; the upper inode must still be a regular file with mode
	// 0644 until fsstack_copy_attr_all runs.
	fsstack_copy_inode_size(upper, lower);
	KTEST_EXPECT(upper->size == 12345 && upper->blocks == 24 && upper->i_mode == (S_IFREG | 0644));
	fsstack_copy_attr_all(upper, lower);
	KTEST_EXPECT(upper->i_mode == (S_IFCHR | 0620) && upper->uid == 7 && upper->gid == 8 &&
		     upper->rdev == 0x00400005 && upper->mtime.tv_sec == 99 &&
		     upper->mtime.tv_nsec == 5 && upper->nlink == 3);
	// Evicted as unlinked inodes, without names.
	clear_nlink(lower);
	clear_nlink(upper);
	iput(lower);
	iput(upper);
}

} // namespace kernel
