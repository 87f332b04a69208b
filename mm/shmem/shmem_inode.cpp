// tmpfs inodes and directories. Inodes come from "shmem_inode_cache" with the tmpfs record
// in front of the VFS inode; a limited mount hands out one free inode per inode and per
// extra hard link. Directories are the simple library's (the dentry cache is the only index
// of names); what tmpfs adds is the accounting: 20 bytes of directory size per entry, the
// free-inode count, times, and rename with no-replace, exchange and whiteout.
#include <kernel/fs/dcache/dcache.h>
#include <lib/err.h>
#include <kernel/errno.h>
#include <kernel/printk/bug.h>
#include <kernel/mm/slab/kmem_cache.h>
#include <kernel/fs/libfs.h>
#include <kernel/fs/name_ops.h>
#include <kernel/fs/namei.h>
#include <kernel/locking/rcu_head.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/time/timekeeping.h>
#include <lib/string.h>

#include "shmem_internal.h"

namespace kernel {

namespace {

kmem_cache *shmem_inode_cache;

void
shmem_inode_construct(void *object)
{
	auto *rec = static_cast<shmem_inode_record *>(object);
	inode_init_once(&rec->vfs_inode);
	list_init(&rec->swap_link);
	memory_xattr_list_init(&rec->xattrs);
}

void
shmem_inode_free_rcu(rcu_head *head)
{
	inode *node = container_of(reinterpret_cast<list_link *>(head), inode, lru);
	list_init(&node->lru);
	kmem_cache_free(shmem_inode_cache, SHMEM_I(node));
}

void
dir_times_now(inode *dir)
{
	timespec now = current_fs_time(dir->sb);
	dir->mtime = now;
	dir->ctime = now;
}

// ---- Directory operations ----

int
shmem_mknod(inode *dir, dentry *d, u16 mode, u32 dev)
{
	inode *node = shmem_inode_new(dir->sb, dir, mode, dev, SHMEM_NORESERVE);
	if (!node)
		return -ENOSPC;
	dir->size += SHMEM_DIR_ENTRY_SIZE;
	dir_times_now(dir);
	d_instantiate(d, node);
	dget(d);	// the name stays cached until unlinked
	return 0;
}

int
shmem_create(inode *dir, dentry *d, u16 mode, bool)
{
	return shmem_mknod(dir, d, u16((mode & 07777) | S_IFREG), 0);
}

int
shmem_mkdir(inode *dir, dentry *d, u16 mode)
{
	int err = shmem_mknod(dir, d, u16((mode & 07777) | S_IFDIR), 0);
	if (!err)
		inc_nlink(dir);
	return err;
}

int
shmem_tmpfile(inode *dir, dentry *d, u16 mode)
{
	inode *node = shmem_inode_new(dir->sb, dir, mode, 0, SHMEM_NORESERVE);
	if (!node)
		return -ENOSPC;
	d_tmpfile(d, node);
	return 0;
}

int
shmem_link(dentry *old, inode *dir, dentry *d)
{
	// Each extra name of a limited mount costs a free inode, so that links cannot be used
	// to pin more dentries than the inode limit allows. The first name of an unnamed file
	// is not extra: its inode took one when it was made, and unlink gives back only what
	// names beyond the last one took.
	if (old->inode->nlink) {
		int err = shmem_inode_reserve(dir->sb);
		if (err)
			return err;
	}
	dir->size += SHMEM_DIR_ENTRY_SIZE;
	return simple_link(old, dir, d);
}

int
shmem_unlink(inode *dir, dentry *d)
{
	inode *node = d->inode;
	if (node->nlink > 1 && !S_ISDIR(node->i_mode))
		shmem_inode_unreserve(node->sb);
	dir->size -= SHMEM_DIR_ENTRY_SIZE;
	return simple_unlink(dir, d);
}

int
shmem_rmdir(inode *dir, dentry *d)
{
	if (!simple_empty(d))
		return -ENOTEMPTY;
	drop_nlink(d->inode);
	drop_nlink(dir);
	return shmem_unlink(dir, d);
}

// Leaves a whiteout (a character device 0:0) under the old name: hashed while the old entry
// is still there, so that the rename's move of the old entry uncovers it.
int
shmem_whiteout(inode *old_dir, dentry *old)
{
	dentry *whiteout = d_alloc(old->d_parent, &old->d_name);
	if (!whiteout)
		return -ENOMEM;
	int err = shmem_mknod(old_dir, whiteout, u16(S_IFCHR | 0), 0);
	if (!err)
		d_rehash(whiteout);
	dput(whiteout);
	return err;
}

int
shmem_exchange(inode *old_dir, dentry *old, inode *new_dir, dentry *d)
{
	bool old_is_dir = d_is_dir(old);
	bool new_is_dir = d_is_dir(d);
	if (old_dir != new_dir && old_is_dir != new_is_dir) {
		if (old_is_dir) {
			drop_nlink(old_dir);
			inc_nlink(new_dir);
		} else {
			drop_nlink(new_dir);
			inc_nlink(old_dir);
		}
	}
	timespec now = current_fs_time(old_dir->sb);
	old_dir->ctime = old_dir->mtime = now;
	new_dir->ctime = new_dir->mtime = now;
	old->inode->ctime = now;
	d->inode->ctime = now;
	return 0;
}

int
shmem_rename2(inode *old_dir, dentry *old, inode *new_dir, dentry *d, unsigned flags)
{
	if (flags & ~(RENAME_NOREPLACE | RENAME_EXCHANGE | RENAME_WHITEOUT))
		return -EINVAL;
	if (flags & RENAME_EXCHANGE)
		return shmem_exchange(old_dir, old, new_dir, d);
	inode *node = old->inode;
	bool they_are_dirs = d_is_dir(old);
	if (!simple_empty(d))
		return -ENOTEMPTY;
	if (flags & RENAME_WHITEOUT) {
		int err = shmem_whiteout(old_dir, old);
		if (err)
			return err;
	}
	if (d->inode) {
		(void)shmem_unlink(new_dir, d);
		if (they_are_dirs) {
			drop_nlink(d->inode);
			drop_nlink(old_dir);
		}
	} else if (they_are_dirs) {
		drop_nlink(old_dir);
		inc_nlink(new_dir);
	}
	old_dir->size -= SHMEM_DIR_ENTRY_SIZE;
	new_dir->size += SHMEM_DIR_ENTRY_SIZE;
	timespec now = current_fs_time(old_dir->sb);
	old_dir->ctime = old_dir->mtime = now;
	new_dir->ctime = new_dir->mtime = now;
	node->ctime = now;
	return 0;
}

// ---- Symlinks ----

void *
shmem_follow_short_symlink(dentry *d, path_walk_state *walk)
{
	walk->saved_links[walk->depth] = SHMEM_I(d->inode)->symlink;
	return nullptr;
}

int
shmem_symlink(inode *dir, dentry *d, const char *target)
{
	size_t len = strlen(target) + 1;
	if (len > SHMEM_PAGE_SIZE)
		return -ENAMETOOLONG;
	inode *node = shmem_inode_new(dir->sb, dir, u16(S_IFLNK | 0777), 0, SHMEM_NORESERVE);
	if (!node)
		return -ENOSPC;
	node->size = s64(len - 1);
	int err = 0;
	if (len <= SHMEM_SHORT_SYMLINK_LEN) {
		char *text = static_cast<char *>(kmalloc(len, GFP_KERNEL));
		if (text) {
			memcpy(text, target, len);
			SHMEM_I(node)->symlink = text;
			node->iops = &shmem_short_symlink_operations;
		} else {
			err = -ENOMEM;
		}
	} else {
		err = shmem_long_symlink_write(node, target, len);
	}
	if (err) {
		iput(node);
		return err;
	}
	dir->size += SHMEM_DIR_ENTRY_SIZE;
	dir_times_now(dir);
	d_instantiate(d, node);
	dget(d);
	return 0;
}

} // namespace

// ---- Superblock operations that act on inodes ----

inode *
shmem_alloc_inode(superblock *)
{
	auto *rec = static_cast<shmem_inode_record *>(kmem_cache_alloc(shmem_inode_cache,
								       GFP_KERNEL));
	return rec ? &rec->vfs_inode : nullptr;
}

// Lock-free path walks may still look at the inode: free it after a grace period.
void
shmem_destroy_inode(inode *node)
{
	if (S_ISLNK(node->i_mode)) {
		kfree(SHMEM_I(node)->symlink);
		SHMEM_I(node)->symlink = nullptr;
	}
	call_rcu(reinterpret_cast<rcu_head *>(&node->lru), shmem_inode_free_rcu);
}

void
shmem_evict(inode *node)
{
	shmem_inode_record *rec = SHMEM_I(node);
	if (node->mapping->a_ops == &shmem_mapping_operations) {
		if (S_ISREG(node->i_mode))
			shmem_size_uncharge(rec->flags, node->size);
		node->size = 0;
		shmem_range_remove(node, 0, -1, false);
		shmem_swaplist_leave(rec);
	}
	memory_xattr_list_free(&rec->xattrs);
	// Every page went with the range removal; blocks left over mean the counts drifted.
	static bool warned;
	if (node->blocks && !warned) {
		warned = true;
		warn_slowpath_null("mm/shmem", __LINE__);
	}
	shmem_inode_unreserve(node->sb);
	clear_inode(node);
}

const inode_operations shmem_dir_inode_operations = {
	.lookup = simple_lookup,
	.create = shmem_create,
	.link = shmem_link,
	.unlink = shmem_unlink,
	.symlink = shmem_symlink,
	.mkdir = shmem_mkdir,
	.rmdir = shmem_rmdir,
	.mknod = shmem_mknod,
	.rename2 = shmem_rename2,
	.setattr = shmem_set_attributes,
	.setxattr = shmem_setxattr,
	.getxattr = shmem_getxattr,
	.listxattr = shmem_listxattr,
	.removexattr = shmem_removexattr,
	.tmpfile = shmem_tmpfile,
};

const inode_operations shmem_special_inode_operations = {
	.setattr = shmem_set_attributes,
	.setxattr = shmem_setxattr,
	.getxattr = shmem_getxattr,
	.listxattr = shmem_listxattr,
	.removexattr = shmem_removexattr,
};

const inode_operations shmem_short_symlink_operations = {
	.follow_link = shmem_follow_short_symlink,
	.readlink = generic_readlink,
};

int
shmem_inode_cache_create()
{
	if (shmem_inode_cache)
		return 0;
	shmem_inode_cache = kmem_cache_create("shmem_inode_cache", sizeof(shmem_inode_record),
					      0, CACHE_FLAG_RECLAIMABLE, shmem_inode_construct);
	return shmem_inode_cache ? 0 : -ENOMEM;
}

int
shmem_inode_reserve(superblock *sb)
{
	shmem_mount_record *rec = shmem_sb(sb);
	if (!rec->inode_limit)
		return 0;
	if (!rec->free_inodes)
		return -ENOSPC;
	rec->free_inodes--;
	return 0;
}

void
shmem_inode_unreserve(superblock *sb)
{
	shmem_mount_record *rec = shmem_sb(sb);
	if (rec->inode_limit)
		rec->free_inodes++;
}

inode *
shmem_inode_new(superblock *sb, const inode *dir, u16 mode, u32 dev, u32 flags)
{
	if (shmem_inode_reserve(sb))
		return nullptr;
	inode *node = new_inode(sb);
	if (!node) {
		shmem_inode_unreserve(sb);
		return nullptr;
	}
	node->ino = get_next_ino();
	inode_init_owner(node, dir, mode);
	node->blocks = 0;
	timespec now = current_fs_time(sb);
	node->atime = node->mtime = node->ctime = now;
	node->generation = u32(get_seconds());

	shmem_inode_record *rec = SHMEM_I(node);
	rec->seals = F_SEAL_SEAL;
	rec->flags = flags & SHMEM_NORESERVE;
	rec->allocated_pages = 0;
	rec->swapped_pages = 0;
	rec->symlink = nullptr;
	list_init(&rec->swap_link);
	memory_xattr_list_init(&rec->xattrs);

	switch (mode & S_IFMT) {
	case S_IFREG:
		node->mapping->a_ops = &shmem_mapping_operations;
		node->mapping->flags = GFP_HIGHUSER_MOVABLE;
		node->iops = &shmem_file_inode_operations;
		node->fops = &shmem_file_operations;
		break;
	case S_IFDIR:
		inc_nlink(node);	// "."
		node->size = 2 * SHMEM_DIR_ENTRY_SIZE;
		node->iops = &shmem_dir_inode_operations;
		node->fops = &simple_dir_operations;
		break;
	case S_IFLNK:
		break;
	default:
		node->iops = &shmem_special_inode_operations;
		init_special_inode(node, mode, dev);
		break;
	}
	return node;
}

} // namespace kernel
