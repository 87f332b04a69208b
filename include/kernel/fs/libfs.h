// The simple file-system library: ready-made pieces for in-memory and pseudo file systems.
// Directories are listed straight from their dentry children with a cursor; the dentry
// cache is the only index of names (every name not cached does not exist); files of
// in-memory trees stay cached because creation takes an extra dentry reference that
// unlink drops (kill_litter_super drops the rest at unmount). Also: superblock set-up from
// a table of files, pseudo mounts, buffer copies for virtual files, one-shot transaction
// files, single-value attribute files, file-handle decoding, and anonymous inodes.
#pragma once

#include <kernel/fs/fs.h>
#include <kernel/locking/mutex.h>
#include <kernel/types.h>
#include <kernel/uaccess/user_ptr.h>

namespace kernel {

struct dentry;
struct dentry_operations;
struct inode;
struct inode_operations;
struct superblock;
struct superblock_operations;
struct fs_type;
struct fs_stats;
struct file_attrs;
struct vfsmount;

// One file of simple_fill_super's table; an empty name ends it, a null name skips a slot.
// The index becomes the inode number (0 and 1 are not used: the root is 1).
struct simple_file_entry {
	const char *name;
	const file_operations *ops;
	u16 mode;
};

extern const file_operations simple_dir_operations;
extern const inode_operations simple_dir_inode_operations;
extern const dentry_operations simple_dentry_operations;
extern const superblock_operations simple_super_ops;

// Directories. The caller holds the directory's i_mutex around readdir and lseek.
[[nodiscard]] int dcache_dir_open(inode *node, file *f);
int dcache_dir_close(inode *node, file *f);
[[nodiscard]] s64 dcache_dir_lseek(file *f, s64 offset, int whence);
[[nodiscard]] int dcache_readdir(file *f, dir_context *ctx);
[[nodiscard]] ssize_t generic_read_dir(file *f, user_ptr<char> buf, size_t count, s64 *pos);

// Names.
[[nodiscard]] dentry *simple_lookup(inode *dir, dentry *d, unsigned flags);
[[nodiscard]] int simple_empty(dentry *d);
[[nodiscard]] int simple_link(dentry *old, inode *dir, dentry *d);
int simple_unlink(inode *dir, dentry *d);
[[nodiscard]] int simple_rmdir(inode *dir, dentry *d);
[[nodiscard]] int simple_rename(inode *old_dir, dentry *old, inode *new_dir, dentry *d);
int always_delete_dentry(const dentry *d);
[[nodiscard]] int simple_open(inode *node, file *f);
int noop_fsync(file *f, s64 start, s64 end, int datasync);
[[nodiscard]] int simple_nosetlease(file *f, long type, void **lease, void **priv);
[[nodiscard]] int simple_statfs(dentry *d, fs_stats *stats);
// generic_fillattr with the blocks the page cache holds. 0.
int simple_getattr(vfsmount *mnt, dentry *d, file_attrs *attrs);
// Syncs the file's pages in [start, end], its buffers and (unless datasync and only its
// times changed) its inode: 0 or the first error. Sleeps. generic_file_fsync also flushes
// the device's write cache.
[[nodiscard]] int __generic_file_fsync(file *f, s64 start, s64 end, int datasync);
[[nodiscard]] int generic_file_fsync(file *f, s64 start, s64 end, int datasync);

// Superblocks.
[[nodiscard]] int simple_fill_super(superblock *sb, u32 magic, const simple_file_entry *files);
// An internal superblock (not user-mountable) whose root is named name; the root dentry
// with a reference, or an error pointer. s_umount stays held for writing.
[[nodiscard]] dentry *mount_pseudo(fs_type *type, const char *name,
				   const superblock_operations *sops,
				   const dentry_operations *dops, u32 magic);

// The internal mount of a pseudo file system, made by the first pin: 0 with *mount held
// (one more in *count), or the mount's error. Sleeps. simple_release_fs drops a pin; the
// last forgets the mount.
[[nodiscard]] int simple_pin_fs(fs_type *type, vfsmount **mount, int *count);
void simple_release_fs(vfsmount **mount, int *count);

// Buffers: bytes copied (position advanced) or a negative error.
[[nodiscard]] ssize_t simple_read_from_buffer(user_ptr<void> to, size_t count, s64 *ppos,
					      const void *from, size_t available);
[[nodiscard]] ssize_t simple_write_to_buffer(void *to, size_t available, s64 *ppos,
					     user_ptr<const void> from, size_t count);
[[nodiscard]] ssize_t memory_read_from_buffer(void *to, size_t count, s64 *ppos,
					      const void *from, size_t available);

// Transaction files: one write per open, whose answer is then read back.
constexpr size_t SIMPLE_TRANSACTION_LIMIT = 4096 - sizeof(u32);
[[nodiscard]] char *simple_transaction_get(file *f, user_ptr<const char> buf, size_t size);
void simple_transaction_set(file *f, size_t n);
[[nodiscard]] ssize_t simple_transaction_read(file *f, user_ptr<char> buf, size_t size,
					      s64 *pos);
int simple_transaction_release(inode *node, file *f);

// Attribute files: one 64-bit value shown with fmt and parsed on write.
using simple_attr_get_fn = int (*)(void *data, u64 *value);
using simple_attr_set_fn = int (*)(void *data, u64 value);
[[nodiscard]] int simple_attr_open(inode *node, file *f, simple_attr_get_fn get,
				   simple_attr_set_fn set, const char *fmt);
int simple_attr_release(inode *node, file *f);
[[nodiscard]] ssize_t simple_attr_read(file *f, user_ptr<char> buf, size_t len, s64 *ppos);
[[nodiscard]] ssize_t simple_attr_write(file *f, user_ptr<const char> buf, size_t len,
					s64 *ppos);

// File handles: dentry, null or an error pointer.
using fh_inode_getter = inode *(*)(superblock *sb, u64 ino, u32 generation);
[[nodiscard]] dentry *generic_fh_to_dentry(superblock *sb, const u32 *handle, int words,
					   int type, fh_inode_getter get);
[[nodiscard]] dentry *generic_fh_to_parent(superblock *sb, const u32 *handle, int words,
					   int type, fh_inode_getter get);
// 0, -EINVAL (block size outside 512-4096) or -EFBIG (too many blocks).
[[nodiscard]] int generic_check_addressable(unsigned blocksize_bits, u64 num_blocks);

// Anonymous inodes: a private inode with no file type (or an error pointer).
[[nodiscard]] inode *alloc_anon_inode(superblock *sb);
// The shared inode event files are opened on, and its superblock's root (null before the
// "fs" init level or when its set-up failed).
extern inode *anon_inode_inode;
extern dentry *anon_inode_root;
// A file named name on the shared anonymous inode, with fops and private data priv; flags
// give the access mode, O_NONBLOCK and the no-notify bit. Error pointers: -ENODEV when the
// shared inode failed at boot, -ENOENT when fops' module is going, -ENOMEM, -ENFILE.
[[nodiscard]] file *anon_inode_getfile(const char *name, const file_operations *fops,
				       void *priv, u32 flags);
// The same installed in a new descriptor (O_CLOEXEC honoured): the descriptor or an error.
[[nodiscard]] int anon_inode_getfd(const char *name, const file_operations *fops, void *priv,
				   u32 flags);

} // namespace kernel
