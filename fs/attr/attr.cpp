// Attribute changes: the one entry point notify_change, the permission rules file systems
// apply with inode_change_ok and inode_newsize_ok, the copy into the in-memory inode, and
// the setattr of in-memory file systems. The inode's i_mutex serialises every change.
#include <kernel/cred/capability.h>
#include <kernel/cred/cred.h>
#include <kernel/errno.h>
#include <kernel/file/file.h>
#include <kernel/fs/attr.h>
#include <kernel/fs/dcache/dcache.h>
#include <kernel/fs/notify/fsnotify.h>
#include <kernel/fs/inode.h>
#include <kernel/fs/super.h>
#include <kernel/locking/mutex.h>
#include <kernel/pagecache/pagemap.h>
#include <kernel/printk/bug.h>
#include <kernel/sched/sched.h>
#include <kernel/signal/signal.h>
#include <uapi/capability.h>
#include <uapi/signal.h>

namespace kernel {

namespace {

// Requests that an append-only or immutable inode refuses.
constexpr u32 attr_guarded = ATTR_MODE | ATTR_UID | ATTR_GID | ATTR_TIMES_SET;

timespec
time_at_granularity(timespec t, const superblock *sb)
{
	const u32 gran = sb->time_gran;
	if (gran >= 1000000000u)
		t.tv_nsec = 0;
	else if (gran > 1)
		t.tv_nsec -= t.tv_nsec % s32(gran);
	return t;
}

// Set-group-id survives a mode change only for members of the file's group and holders
// of CAP_FSETID.
bool
may_keep_sgid(const inode *node, u32 gid)
{
	return in_group_p(gid) || capable_wrt_inode_uidgid(node, CAP_FSETID);
}

// Steps 4 and 5 of a change: the set-id removals turned into a mode change.
void
attr_kill_set_id(const inode *node, attr_change *change)
{
	// No security module keeps file capabilities here, so there is nothing to remove.
	change->valid &= ~ATTR_KILL_PRIV;
	if ((change->valid & ATTR_KILL_SUID) && (node->i_mode & S_ISUID)) {
		change->valid |= ATTR_MODE;
		change->mode = u16(node->i_mode & ~S_ISUID);
	}
	if ((change->valid & ATTR_KILL_SGID) &&
	    (node->i_mode & (S_ISGID | S_IXGRP)) == (S_ISGID | S_IXGRP)) {
		if (!(change->valid & ATTR_MODE)) {
			change->valid |= ATTR_MODE;
			change->mode = node->i_mode;
		}
		change->mode &= u16(~S_ISGID);
	}
}

} // namespace

int
inode_newsize_ok(const inode *node, s64 size)
{
	if (size > node->size) {
		const u32 limit = current_rlimit(RLIMIT_FSIZE);
		if (limit != RLIM_INFINITY && size > s64(limit)) {
			(void)send_sig(SIGXFSZ, get_current(), 0);
			return -EFBIG;
		}
		if (size > node->sb->s_maxbytes)
			return -EFBIG;
	} else if (node->flags & inode_flag::swapfile) {
		return -ETXTBSY;
	}
	return 0;
}

int
inode_change_ok(const inode *node, attr_change *change)
{
	const u32 valid = change->valid;
	if (valid & ATTR_SIZE) {
		if (const int err = inode_newsize_ok(node, change->size))
			return err;
	}
	if (valid & ATTR_FORCE)
		return 0;
	const u32 fsuid = current_cred()->fs_uid;
	if ((valid & ATTR_UID) && (fsuid != node->uid || change->uid != node->uid) &&
	    !capable_wrt_inode_uidgid(node, CAP_CHOWN))
		return -EPERM;
	if ((valid & ATTR_GID) &&
	    (fsuid != node->uid || (!in_group_p(change->gid) && change->gid != node->gid)) &&
	    !capable_wrt_inode_uidgid(node, CAP_CHOWN))
		return -EPERM;
	if (valid & ATTR_MODE) {
		if (!inode_owner_or_capable(node))
			return -EPERM;
		if (!may_keep_sgid(node, (valid & ATTR_GID) ? change->gid : node->gid))
			change->mode &= u16(~S_ISGID);
	}
	if ((valid & (ATTR_ATIME_SET | ATTR_MTIME_SET | ATTR_TIMES_SET)) &&
	    !inode_owner_or_capable(node))
		return -EPERM;
	return 0;
}

void
setattr_copy(inode *node, const attr_change *change)
{
	const u32 valid = change->valid;
	if (valid & ATTR_UID)
		node->uid = change->uid;
	if (valid & ATTR_GID)
		node->gid = change->gid;
	if (valid & ATTR_ATIME)
		node->atime = time_at_granularity(change->atime, node->sb);
	if (valid & ATTR_MTIME)
		node->mtime = time_at_granularity(change->mtime, node->sb);
	if (valid & ATTR_CTIME)
		node->ctime = time_at_granularity(change->ctime, node->sb);
	if (valid & ATTR_MODE) {
		u16 mode = change->mode;
		if (!may_keep_sgid(node, node->gid))
			mode &= u16(~S_ISGID);
		node->i_mode = mode;
	}
}

int
simple_setattr(dentry *d, attr_change *change)
{
	inode *node = d->inode;
	if (const int err = inode_change_ok(node, change))
		return err;
	if (change->valid & ATTR_SIZE)
		truncate_setsize(node, change->size);
	setattr_copy(node, change);
	mark_inode_dirty(node);
	return 0;
}

int
notify_change(dentry *d, attr_change *change, inode **)
{
	lock_assert_held(&d->inode->i_mutex);
	inode *node = d->inode;
	static bool warned;
	if (!mutex_is_locked(&node->i_mutex) && !warned) {
		warned = true;
		warn_slowpath_null("fs/attr", 198);
	}
	if ((change->valid & attr_guarded) &&
	    (node->flags & (inode_flag::append | inode_flag::immutable)))
		return -EPERM;
	if ((change->valid & ATTR_MODE) &&
	    ((change->mode & S_ISUID) ||
	     (change->mode & (S_ISGID | S_IXGRP)) == (S_ISGID | S_IXGRP)))
		inode_set_flags(node, 0, inode_flag::no_suid_check);

	const timespec now = current_fs_time(node->sb);
	change->ctime = now;
	if (!(change->valid & ATTR_ATIME_SET))
		change->atime = now;
	if (!(change->valid & ATTR_MTIME_SET))
		change->mtime = now;
	attr_kill_set_id(node, change);
	if (!(change->valid & ~(ATTR_KILL_SUID | ATTR_KILL_SGID)))
		return 0;

	// Leases and delegations do not exist yet, so nothing can ask the change to wait.
	const int err = node->iops->setattr ? node->iops->setattr(d, change)
					    : simple_setattr(d, change);
	if (!err)
		fsnotify_change(d, change->valid);
	return err;
}

int
file_remove_suid(file *f)
{
	dentry *d = f->f_path.dentry;
	inode *node = d->inode;
	if (node->flags & inode_flag::no_suid_check)
		return 0;
	// No security module keeps attributes that a write would have to remove.
	int err = 0;
	if (const int kill = should_remove_suid(d)) {
		attr_change change = {};
		change.valid = ATTR_FORCE | u32(kill);
		err = notify_change(d, &change, nullptr);
	}
	const bool set_id = (node->i_mode & S_ISUID) ||
			    (node->i_mode & (S_ISGID | S_IXGRP)) == (S_ISGID | S_IXGRP);
	if (!err && !set_id && (node->sb->flags & SB_NOSEC))
		inode_set_flags(node, inode_flag::no_suid_check, inode_flag::no_suid_check);
	return err;
}

} // namespace kernel
