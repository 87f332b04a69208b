// The small inode operations file systems call: link counts (which keep the superblock's
// count of inodes pending removal), ownership of new inodes, time stamps, flags, special
// files and the direct-I/O count.
#include <kernel/block/block_device.h>
#include <kernel/printk/bug.h>
#include <kernel/device/cdev.h>
#include <kernel/cred/capability.h>
#include <kernel/cred/cred.h>
#include <kernel/fs/dcache/dcache.h>
#include <kernel/fs/fs.h>
#include <kernel/fs/fs_writeback.h>
#include <kernel/fs/inode.h>
#include <kernel/fs/pipe_fs.h>
#include <kernel/printk/printk.h>
#include <kernel/net/core/socket.h>
#include <kernel/fs/super.h>
#include <kernel/sched/task_state.h>
#include <kernel/time/timekeeping.h>
#include <kernel/sched/wait_bit.h>
#include <uapi/capability.h>

namespace kernel {

namespace {

void
warn_once(bool *done, int line)
{
	if (*done)
		return;
	*done = true;
	warn_slowpath_null("fs/inode", line);
}

void
remove_count_add(inode *node, int delta)
{
	(void)atomic_add_return(delta, &node->sb->remove_count);
}

} // namespace

// ---- Link counts ----

void
inc_nlink(inode *node)
{
	static bool warned;
	if (node->nlink == 0) {
		if (!(node->state & inode_state::linkable))
			warn_once(&warned, 283);
		remove_count_add(node, -1);
	}
	node->nlink++;
}

void
drop_nlink(inode *node)
{
	static bool warned;
	if (node->nlink == 0) {
		warn_once(&warned, 245);
		return;
	}
	if (--node->nlink == 0)
		remove_count_add(node, 1);
}

void
clear_nlink(inode *node)
{
	if (node->nlink) {
		node->nlink = 0;
		remove_count_add(node, 1);
	}
}

void
set_nlink(inode *node, u32 n)
{
	if (!n) {
		clear_nlink(node);
		return;
	}
	if (node->nlink == 0)
		remove_count_add(node, -1);
	node->nlink = n;
}

// ---- Ownership ----

void
inode_init_owner(inode *node, const inode *dir, u16 mode)
{
	const cred *c = current_cred();
	node->uid = c->fs_uid;
	if (dir && (dir->i_mode & S_ISGID)) {
		node->gid = dir->gid;
		if (S_ISDIR(mode))
			mode |= S_ISGID;
	} else {
		node->gid = c->fs_gid;
	}
	node->i_mode = mode;
}

bool
inode_owner_or_capable(const inode *node)
{
	if (current_cred()->fs_uid == node->uid)
		return true;
	return capable(CAP_FOWNER);
}

// The credentials code asks for the owner of an inode it creates files as.
void
inode_owner_get(const inode *node, u32 *uid, u32 *gid)
{
	*uid = node->uid;
	*gid = node->gid;
}

// ---- Flags and times ----

void
inode_set_flags(inode *node, u32 flags, u32 mask)
{
	static bool warned;
	if (flags & ~mask)
		warn_once(&warned, 1913);
	u32 old = __atomic_load_n(&node->flags, __ATOMIC_RELAXED);
	while (!__atomic_compare_exchange_n(&node->flags, &old, (old & ~mask) | flags, false,
					    __ATOMIC_SEQ_CST, __ATOMIC_RELAXED)) {
	}
}

int
inode_needs_sync(const inode *node)
{
	if ((node->sb->flags & SB_SYNCHRONOUS) || (node->flags & inode_flag::sync))
		return 1;
	if (S_ISDIR(node->i_mode) &&
	    ((node->sb->flags & (SB_SYNCHRONOUS | SB_DIRSYNC)) ||
	     (node->flags & (inode_flag::sync | inode_flag::dirsync))))
		return 1;
	return 0;
}

timespec
current_fs_time(superblock *sb)
{
	u32 gran = sb ? sb->time_gran : 1;
	if (gran <= 1)
		return current_kernel_time();
	timespec now = current_kernel_time();
	if (gran >= 1000000000u)
		now.tv_nsec = 0;
	else if (gran > 1)
		now.tv_nsec -= now.tv_nsec % s32(gran);
	return now;
}

void
mark_inode_dirty_flags(inode *node, u32 dirty)
{
	__mark_inode_dirty(node, int(dirty));
}

int
inode_update_times(inode *node, timespec *time, int mask)
{
	if (node->iops->update_time)
		return node->iops->update_time(node, time, mask);
	if (mask & 1)
		node->atime = *time;
	if (mask & 8)
		node->version++;
	if (mask & 4)
		node->ctime = *time;
	if (mask & 2)
		node->mtime = *time;
	mark_inode_dirty_flags(node, inode_state::dirty_sync);
	return 0;
}

// ---- Special files ----

void
init_special_inode(inode *node, u16 mode, u32 dev)
{
	node->i_mode = mode;
	if (S_ISCHR(mode)) {
		node->fops = &char_device_fops;
		node->rdev = dev;
	} else if (S_ISBLK(mode)) {
		node->fops = &def_blk_fops;
		node->rdev = dev;
	} else if (S_ISFIFO(mode)) {
		node->fops = &pipe_file_operations;
	} else if (S_ISSOCK(mode)) {
		node->fops = &bad_sock_fops;
	} else {
		printk(KERN_DEBUG "init_special_inode: bogus i_mode (%o) for inode %s:%lu\n", mode,
		       node->sb->id, static_cast<unsigned long>(node->ino));
	}
}

// ---- Set-id removal, direct I/O, paired locks, block map ----

int
should_remove_suid(dentry *d)
{
	u16 mode = d->inode->i_mode;
	int kill = 0;
	if (mode & S_ISUID)
		kill = 0x800;
	if ((mode & S_ISGID) && (mode & S_IXGRP))
		kill |= 0x1000;
	if (kill && !capable(CAP_FSETID) && S_ISREG(mode))
		return kill;
	return 0;
}

void
inode_dio_done(inode *node)
{
	if (atomic_dec_and_test(&node->dio_count))
		wake_up_bit(&node->state, inode_state::dio_wait_bit);
}

void
inode_dio_wait(inode *node)
{
	wait_queue_head *wq = bit_waitqueue(&node->state, inode_state::dio_wait_bit);
	wait_event(wq, [node] { return atomic_read(&node->dio_count) == 0; });
}

// Unchecked, as is the unlock: which of the two are locked depends on their kinds.
void
lock_two_nondirectories(inode *a, inode *b) NO_THREAD_SAFETY_ANALYSIS
{
	if (b < a) {
		inode *t = a;
		a = b;
		b = t;
	}
	if (a && !S_ISDIR(a->i_mode))
		mutex_lock(&a->i_mutex);
	if (b && b != a && !S_ISDIR(b->i_mode))
		mutex_lock(&b->i_mutex);
}

void
unlock_two_nondirectories(inode *a, inode *b) NO_THREAD_SAFETY_ANALYSIS
{
	if (a && !S_ISDIR(a->i_mode))
		mutex_unlock(&a->i_mutex);
	if (b && b != a && !S_ISDIR(b->i_mode))
		mutex_unlock(&b->i_mutex);
}

u32
bmap(inode *node, u32 block)
{
	const mapping_operations *ops = node->mapping->a_ops;
	return ops->bmap ? ops->bmap(node->mapping, block) : 0;
}

} // namespace kernel
