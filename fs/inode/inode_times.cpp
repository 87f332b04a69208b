// The time stamps the VFS keeps by itself: the access time after a read, under the
// no-access-time and relative-access-time rules of the inode, superblock and mount, and the
// modification and change times before a write. Neither waits for a frozen file system:
// an access time is simply not recorded then.
#include <kernel/file/file.h>
#include <kernel/fs/attr.h>
#include <kernel/fs/inode.h>
#include <kernel/fs/mount.h>
#include <kernel/fs/super.h>

namespace kernel {

namespace {

constexpr int time_access = 1;
constexpr int time_modify = 2;
constexpr int time_change = 4;
constexpr int time_version = 8;
constexpr s32 relatime_window = 86400;	// a day: relatime still records once a day

bool
time_before(const timespec &a, const timespec &b)
{
	return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

bool
time_equal(const timespec &a, const timespec &b)
{
	return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Under relatime the access time is kept when it already tells that the file was read
// after its last change, unless it is older than a day.
bool
relatime_needs_update(const inode *node, const timespec &now)
{
	if (!time_before(node->mtime, node->atime) && !time_equal(node->mtime, node->atime))
		return true;
	if (!time_before(node->ctime, node->atime) && !time_equal(node->ctime, node->atime))
		return true;
	return now.tv_sec - node->atime.tv_sec >= relatime_window;
}

bool
atime_wanted(const path *p, const inode *node, const timespec &now)
{
	if (node->flags & inode_flag::noatime)
		return false;
	const superblock *sb = node->sb;
	if (sb->flags & (SB_RDONLY | SB_NOATIME))
		return false;
	const bool dir = S_ISDIR(node->i_mode);
	if (dir && (sb->flags & SB_NODIRATIME))
		return false;
	const u32 mnt_flags = p->mnt ? p->mnt->flags : 0;
	if (mnt_flags & mount_flag::noatime)
		return false;
	if (dir && (mnt_flags & mount_flag::nodiratime))
		return false;
	if ((mnt_flags & mount_flag::relatime) && !relatime_needs_update(node, now))
		return false;
	return !time_equal(node->atime, now);
}

} // namespace

void
touch_atime(const path *p)
{
	inode *node = p->dentry->inode;
	if (!node)
		return;
	timespec now = current_fs_time(node->sb);
	if (!atime_wanted(p, node, now))
		return;
	if (!__sb_start_write(node->sb, SB_FREEZE_WRITE, false))
		return;
	if (!p->mnt || !mount_want_write_raw(p->mnt)) {
		(void)inode_update_times(node, &now, time_access);
		if (p->mnt)
			mount_drop_write_raw(p->mnt);
	}
	__sb_end_write(node->sb, SB_FREEZE_WRITE);
}

namespace {

// The stamps a write at now changes; 0 when the clock has not moved past them.
int
file_time_mask(const inode *node, const timespec &now)
{
	int mask = 0;
	if (!time_equal(node->mtime, now))
		mask |= time_modify;
	if (!time_equal(node->ctime, now))
		mask |= time_change;
	if (node->sb->flags & SB_I_VERSION)
		mask |= time_version;
	return mask;
}

int
file_times_store(file *f, timespec *now, int mask)
{
	vfsmount *m = f->f_path.mnt;
	if (m && mount_want_write_raw(m))
		return 0;
	const int err = inode_update_times(f->inode, now, mask);
	if (m)
		mount_drop_write_raw(m);
	return err;
}

} // namespace

int
file_update_time(file *f)
{
	inode *node = f->inode;
	if (node->flags & inode_flag::nocmtime)
		return 0;
	timespec now = current_fs_time(node->sb);
	const int mask = file_time_mask(node, now);
	return mask ? file_times_store(f, &now, mask) : 0;
}

// Freeze protection is taken only when a stamp changes: within one tick of the coarse
// clock most writes change none.
int
file_update_time_unless_frozen(file *f)
{
	inode *node = f->inode;
	if (node->flags & inode_flag::nocmtime)
		return 0;
	timespec now = current_fs_time(node->sb);
	const int mask = file_time_mask(node, now);
	if (!mask)
		return 0;
	superblock *sb = node->sb;
	if (!__sb_start_write(sb, SB_FREEZE_WRITE, false))
		return 0;
	const int err = file_times_store(f, &now, mask);
	__sb_end_write(sb, SB_FREEZE_WRITE);
	return err;
}

} // namespace kernel
