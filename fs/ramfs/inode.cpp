// ramfs: the dentry cache is the directory index and the page cache the only storage, so
// the file system is little more than inode creation and the simple library. Every name
// stays pinned in the dentry cache from creation to unlink; unmount drops the pins.
#include <kernel/errno.h>
#include <kernel/file/read_write.h>
#include <kernel/fs/attr.h>
#include <kernel/fs/dcache/dcache.h>
#include <kernel/fs/fs.h>
#include <kernel/fs/inode.h>
#include <kernel/fs/libfs.h>
#include <kernel/fs/libfs_pages.h>
#include <kernel/fs/page_symlink.h>
#include <kernel/fs/splice.h>
#include <kernel/fs/super.h>
#include <kernel/fstypes/ramfs.h>
#include <kernel/init/initcall.h>
#include <kernel/mm/gfp.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/pagecache/pagemap.h>
#include <lib/compiler.h>
#include <lib/err.h>
#include <lib/string.h>

namespace kernel {

namespace {

constexpr u16 RAMFS_DEFAULT_MODE = 0755;
// The largest size the page cache can index: 4096 << 31, minus 1.
constexpr s64 RAMFS_MAX_FILE_SIZE = 0x7ffffffffffll;

// File data lives only in the page cache: pages read as zeroes until written, and written
// pages stay dirty, so nothing ever writes them back or reclaims them.
const mapping_operations ramfs_aops = {
	.readpage = simple_readpage,
	.write_begin = simple_write_begin,
	.write_end = simple_write_end,
};
const inode_operations ramfs_file_inode_operations = {
	.setattr = simple_setattr,
};
const file_operations ramfs_file_operations = {
	.llseek = generic_file_llseek,
	.read_iter = generic_file_read_iter,
	.write_iter = generic_file_write_iter,
	.mmap = generic_file_mmap,
	.fsync = noop_fsync,
	.splice_write = iter_file_splice_write,
	.splice_read = generic_file_splice_read,
};
const inode_operations &ramfs_symlink_inode_operations = page_symlink_inode_operations;

void
dir_times_now(inode *dir)
{
	timespec now = current_fs_time(dir->sb);
	dir->mtime = now;
	dir->ctime = now;
}

int ramfs_create(inode *dir, dentry *d, u16 mode, bool excl);
int ramfs_symlink(inode *dir, dentry *d, const char *target);
int ramfs_mkdir(inode *dir, dentry *d, u16 mode);
int ramfs_mknod(inode *dir, dentry *d, u16 mode, u32 dev);

const inode_operations ramfs_dir_inode_operations = {
	.lookup = simple_lookup,
	.create = ramfs_create,
	.link = simple_link,
	.unlink = simple_unlink,
	.symlink = ramfs_symlink,
	.mkdir = ramfs_mkdir,
	.rmdir = simple_rmdir,
	.mknod = ramfs_mknod,
	.rename = simple_rename,
};

const superblock_operations ramfs_ops = {
	.drop_inode = generic_delete_inode,
	.statfs = simple_statfs,
};

int
ramfs_mknod(inode *dir, dentry *d, u16 mode, u32 dev)
{
	inode *node = ramfs_inode_create(dir->sb, dir, mode, dev);
	if (!node)
		return -ENOSPC;
	d_instantiate(d, node);
	dget(d);	// the name stays cached until unlinked
	dir_times_now(dir);
	return 0;
}

int
ramfs_mkdir(inode *dir, dentry *d, u16 mode)
{
	int err = ramfs_mknod(dir, d, mode | S_IFDIR, 0);
	if (!err)
		inc_nlink(dir);
	return err;
}

int
ramfs_create(inode *dir, dentry *d, u16 mode, bool)
{
	return ramfs_mknod(dir, d, mode | S_IFREG, 0);
}

int
ramfs_symlink(inode *dir, dentry *d, const char *target)
{
	inode *node = ramfs_inode_create(dir->sb, dir, S_IFLNK | 0777, 0);
	if (!node)
		return -ENOSPC;
	int err = page_symlink(node, target, int(strlen(target)) + 1);
	if (err) {
		iput(node);
		return err;
	}
	d_instantiate(d, node);
	dget(d);
	dir_times_now(dir);
	return 0;
}

// "mode=%o" sets the root's mode; empty and unknown options are skipped.
int
ramfs_parse_options(const char *data, ramfs_mount_opts *opts)
{
	opts->mode = RAMFS_DEFAULT_MODE;
	if (!data)
		return 0;
	const char *p = data;
	while (*p) {
		const char *end = strchr(p, ',');
		size_t len = end ? size_t(end - p) : strlen(p);
		if (len > 5 && !strncmp(p, "mode=", 5)) {
			u32 value = 0;
			for (size_t i = 5; i < len; i++) {
				if (p[i] < '0' || p[i] > '7')
					return -EINVAL;
				value = value * 8 + u32(p[i] - '0');
			}
			opts->mode = u16(value & 07777);
		} else if (len == 5 && !strncmp(p, "mode=", 5)) {
			return -EINVAL;
		}
		p += len;
		if (*p == ',')
			p++;
	}
	return 0;
}

dentry *
ramfs_mount(fs_type *type, int flags, const char *, void *data)
{
	return mount_nodev(type, flags, data, ramfs_superblock_fill);
}

void
ramfs_kill_sb(superblock *sb)
{
	kfree(sb->fs_info);
	kill_litter_super(sb);
}

fs_type ramfs_fs_type = {
	.name = "ramfs",
	.fs_flags = 0,
	.mount = ramfs_mount,
	.kill_sb = ramfs_kill_sb,
	.owner = nullptr,
	.next = nullptr,
	.supers = {},
};

} // namespace

inode *
ramfs_inode_create(superblock *sb, const inode *dir, u16 mode, u32 dev)
{
	inode *node = new_inode(sb);
	if (!node)
		return nullptr;
	node->ino = get_next_ino();
	inode_init_owner(node, dir, mode);
	node->mapping->a_ops = &ramfs_aops;
	node->mapping->flags = GFP_HIGHUSER_MOVABLE;
	timespec now = current_fs_time(sb);
	node->atime = node->mtime = node->ctime = now;
	switch (mode & S_IFMT) {
	case S_IFREG:
		node->iops = &ramfs_file_inode_operations;
		node->fops = &ramfs_file_operations;
		break;
	case S_IFDIR:
		node->iops = &ramfs_dir_inode_operations;
		node->fops = &simple_dir_operations;
		// "." and the parent's entry.
		inc_nlink(node);
		break;
	case S_IFLNK:
		node->iops = &ramfs_symlink_inode_operations;
		break;
	default:
		init_special_inode(node, mode, dev);
		break;
	}
	return node;
}

int
ramfs_superblock_fill(superblock *sb, void *data, int)
{
	const char *options = static_cast<const char *>(data);
	if (options) {
		sb->options = kstrdup(options, GFP_KERNEL);
		if (!sb->options)
			return -ENOMEM;
	}
	auto *fsi = static_cast<ramfs_info *>(kzalloc(sizeof(ramfs_info), GFP_KERNEL));
	sb->fs_info = fsi;
	if (!fsi)
		return -ENOMEM;
	int err = ramfs_parse_options(options, &fsi->mount_opts);
	if (err)
		return err;

	sb->s_maxbytes = RAMFS_MAX_FILE_SIZE;
	sb->blocksize = 4096;
	sb->blocksize_bits = 12;
	sb->magic = RAMFS_MAGIC;
	sb->sops = &ramfs_ops;
	sb->time_gran = 1;

	inode *root = ramfs_inode_create(sb, nullptr, S_IFDIR | fsi->mount_opts.mode, 0);
	sb->root = d_make_root(root);
	return sb->root ? 0 : -ENOMEM;
}

__init int
ramfs_register_type()
{
	static bool done;
	if (done)
		return 0;
	// Only a registration that worked counts as done, so a failed one can be tried again
	// instead of being reported as success later.
	int err = register_filesystem(&ramfs_fs_type);
	if (!err)
		done = true;
	return err;
}

namespace {

__init int
ramfs_setup()
{
	return ramfs_register_type();
}

} // namespace

fs_initcall(ramfs_setup);

} // namespace kernel
