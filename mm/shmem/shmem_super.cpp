// tmpfs superblocks: the "tmpfs" type, the per-mount record with its limits, statfs,
// remount and the shown options, the internal instance that kernel users' unlinked files
// live on (System V shared memory, shared anonymous mappings, memfd), and start-up.
#include <kernel/pagecache/backing_dev.h>
#include <kernel/fs/dcache/dcache.h>
#include <lib/err.h>
#include <kernel/errno.h>
#include <kernel/cred/cred.h>
#include <kernel/file/file.h>
#include <kernel/fs/fs_stats.h>
#include <kernel/mm/mm.h>
#include <kernel/fs/mount.h>
#include <kernel/fs/namei.h>
#include <kernel/printk/printk.h>
#include <kernel/sched/sched.h>
#include <kernel/fs/seq_file.h>
#include <kernel/mm/slab/slab.h>
#include <lib/string.h>
#include <uapi/fs/fcntl.h>

#include "shmem_internal.h"

namespace kernel {

namespace {

// The largest size the page cache can index: 4096 << 31, minus 1.
constexpr s64 SHMEM_MAX_FILE_SIZE = 0x7ffffffffffll;
constexpr u32 SHMEM_NAME_MAX = 255;

// The internal mount, or the error its mount gave; null before start-up.
vfsmount *shm_mnt;

// What stands behind tmpfs pages: no readahead, no dirty accounting and no writeback
// (reclaim alone moves them, to swap).
backing_dev_info shmem_backing_dev_info = {
	.ra_pages = 0,
	.capabilities = BDI_CAP_NO_ACCT_AND_WRITEBACK | BDI_CAP_SWAP_BACKED,
	.name = "tmpfs",
};

int
shmem_statfs_fill(dentry *d, fs_stats *stats)
{
	shmem_mount_record *rec = shmem_sb(d->sb);
	stats->type = TMPFS_MAGIC;
	stats->bsize = SHMEM_PAGE_SIZE;
	stats->frsize = SHMEM_PAGE_SIZE;
	stats->namelen = SHMEM_NAME_MAX;
	if (rec->block_limit) {
		stats->blocks = rec->block_limit;
		stats->bfree = stats->bavail = rec->block_limit - rec->used_blocks;
	}
	if (rec->inode_limit) {
		stats->files = rec->inode_limit;
		stats->ffree = rec->free_inodes;
	}
	return 0;
}

int
shmem_remount(superblock *sb, int *, char *data)
{
	shmem_mount_record *rec = shmem_sb(sb);
	shmem_mount_record copy = *rec;
	int err = shmem_options_parse(data, &copy, true);
	if (err)
		return err;
	const unsigned long inodes_used = rec->inode_limit - rec->free_inodes;
	// A limit is never set where there was none: the counts it would check were not kept.
	if (copy.block_limit && (!rec->block_limit || copy.used_blocks > copy.block_limit))
		return -EINVAL;
	if (copy.inode_limit && (!rec->inode_limit || copy.inode_limit < inodes_used))
		return -EINVAL;
	rec->block_limit = copy.block_limit;
	rec->inode_limit = copy.inode_limit;
	rec->free_inodes = copy.inode_limit ? copy.inode_limit - inodes_used : 0;
	return 0;
}

int
shmem_options_show(seq_file *m, dentry *root)
{
	char text[128];
	size_t len = shmem_options_text(shmem_sb(root->sb), text, sizeof(text));
	text[len < sizeof(text) ? len : sizeof(text) - 1] = '\0';
	return seq_puts(m, text);
}

dentry *
shmem_mount(fs_type *type, int flags, const char *, void *data)
{
	return mount_nodev(type, flags, data, shmem_superblock_fill);
}

// The record goes after the inodes, whose eviction gives blocks and inodes back to it.
void
shmem_kill_sb(superblock *sb)
{
	kill_litter_super(sb);
	kfree(sb->fs_info);
	sb->fs_info = nullptr;
}

fs_type shmem_fs_type = {
	.name = "tmpfs",
	.fs_flags = 0,
	.mount = shmem_mount,
	.kill_sb = shmem_kill_sb,
	.owner = nullptr,
	.next = nullptr,
	.supers = {},
};

long
file_setup_error()
{
	if (!shm_mnt)
		return -ENODEV;
	return IS_ERR(shm_mnt) ? PTR_ERR(shm_mnt) : 0;
}

} // namespace

const superblock_operations shmem_super_operations = {
	.alloc_inode = shmem_alloc_inode,
	.destroy_inode = shmem_destroy_inode,
	.drop_inode = generic_delete_inode,
	.evict_inode = shmem_evict,
	.statfs = shmem_statfs_fill,
	.remount_fs = shmem_remount,
	.show_options = shmem_options_show,
};

int
shmem_superblock_fill(superblock *sb, void *data, int)
{
	auto *rec = static_cast<shmem_mount_record *>(kzalloc(sizeof(shmem_mount_record),
							      GFP_KERNEL));
	sb->fs_info = rec;
	if (!rec)
		return -ENOMEM;
	const cred *c = current_cred();
	rec->mode = SHMEM_DEFAULT_MODE;
	rec->uid = c->fs_uid;
	rec->gid = c->fs_gid;
	if (sb->flags & SB_KERNMOUNT) {
		// The kernel's own instance: no limits, and no user may mount it.
		sb->flags |= SB_NOUSER;
	} else {
		shmem_options_default(rec);
		if (data) {
			char *options = kstrdup(static_cast<const char *>(data), GFP_KERNEL);
			if (!options)
				return -ENOMEM;
			int err = shmem_options_parse(options, rec, false);
			kfree(options);
			if (err)
				return err;
		}
	}
	rec->free_inodes = rec->inode_limit;

	sb->s_maxbytes = SHMEM_MAX_FILE_SIZE;
	sb->blocksize = SHMEM_PAGE_SIZE;
	sb->blocksize_bits = SHMEM_PAGE_SHIFT;
	sb->magic = TMPFS_MAGIC;
	sb->sops = &shmem_super_operations;
	sb->bdi = &shmem_backing_dev_info;
	sb->time_gran = 1;
	// Writes by anyone need not look for set-user-ID bits to clear.
	sb->flags |= SB_NOSEC;

	inode *root = shmem_inode_new(sb, nullptr, u16(S_IFDIR | rec->mode), 0, SHMEM_NORESERVE);
	if (!root)
		return -ENOMEM;
	root->uid = rec->uid;
	root->gid = rec->gid;
	sb->root = d_make_root(root);
	return sb->root ? 0 : -ENOMEM;
}

void
shmem_boot_setup()
{
	static bool done;
	if (done)
		return;
	done = true;
	int err = bdi_init(&shmem_backing_dev_info);
	if (!err)
		err = shmem_inode_cache_create();
	if (!err)
		err = register_filesystem(&shmem_fs_type);
	if (err) {
		printk(KERN_ERR "Could not register tmpfs\n");
		shm_mnt = ERR_PTR<vfsmount>(err);
		return;
	}
	shm_mnt = vfs_kern_mount(&shmem_fs_type, int(SB_KERNMOUNT), shmem_fs_type.name, nullptr);
	if (IS_ERR(shm_mnt))
		printk(KERN_ERR "Could not kern_mount tmpfs\n");
}

bool
shmem_is_mapping(const address_space *mapping)
{
	return mapping && mapping->a_ops == &shmem_mapping_operations;
}

file *
shmem_file_setup(const char *name, s64 size, u32 flags)
{
	if (long err = file_setup_error())
		return ERR_PTR<file>(err);
	if (size < 0 || size > SHMEM_MAX_FILE_SIZE)
		return ERR_PTR<file>(-EINVAL);
	if (shmem_size_charge(flags, size))
		return ERR_PTR<file>(-ENOMEM);

	superblock *sb = shm_mnt->sb;
	hashed_name qname = {0, u32(strlen(name)), name};
	path p = {nullptr, d_alloc_pseudo(sb, &qname)};
	if (!p.dentry) {
		shmem_size_uncharge(flags, size);
		return ERR_PTR<file>(-ENOMEM);
	}
	p.mnt = mntget(shm_mnt);
	inode *node = shmem_inode_new(sb, nullptr, u16(S_IFREG | 0777), 0, flags);
	if (!node) {
		path_put(&p);
		shmem_size_uncharge(flags, size);
		return ERR_PTR<file>(-ENOSPC);
	}
	d_instantiate(p.dentry, node);
	node->size = size;	// from here on the inode's eviction gives the charge back
	clear_nlink(node);	// nothing names it
	file *f = alloc_file(&p, mode_read | mode_write, &shmem_file_operations);
	if (IS_ERR(f)) {
		path_put(&p);
		return f;
	}
	f->flags = O_RDWR;
	return f;
}

} // namespace kernel
