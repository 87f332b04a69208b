// Operations on names: the checked lower layer that file-system users call directly (the
// directory's i_mutex is held by the caller), the rename lock order, creating a name from
// a path, the readlink helpers, and the name system calls.
#pragma once

#include <kernel/fs/fs.h>
#include <kernel/types.h>
#include <kernel/uaccess/user_ptr.h>
#include <uapi/fs/fcntl.h>

namespace kernel {

struct dentry;
struct inode;

// Superblock flag: the file system applies default ACLs itself, so no umask here.
constexpr u32 SB_POSIXACL = 0x10000;
// File-system type flag: its rename moves the dentries itself.
constexpr int FS_RENAME_DOES_D_MOVE = 0x8000;

// Lower layer: 0 or a negative error. A delegated-inode slot may be null (no lease can
// block yet: the slot is never filled).
[[nodiscard]] int vfs_create(inode *dir, dentry *d, u16 mode, bool exclusive);
[[nodiscard]] int vfs_mkdir(inode *dir, dentry *d, u16 mode);
[[nodiscard]] int vfs_mknod(inode *dir, dentry *d, u16 mode, u32 dev);
[[nodiscard]] int vfs_symlink(inode *dir, dentry *d, const char *target);
[[nodiscard]] int vfs_whiteout(inode *dir, dentry *d);
[[nodiscard]] int vfs_link(dentry *old, inode *dir, dentry *d, inode **delegated);
[[nodiscard]] int vfs_unlink(inode *dir, dentry *d, inode **delegated);
[[nodiscard]] int vfs_rmdir(inode *dir, dentry *d);
[[nodiscard]] int vfs_rename(inode *old_dir, dentry *old, inode *new_dir, dentry *d,
			     inode **delegated, unsigned flags);

// Locks two parent directories in the fixed order; returns the trap (the child of the
// common ancestor on the way to the other) or null.
[[nodiscard]] dentry *lock_rename(dentry *p1, dentry *p2);
void unlock_rename(dentry *p1, dentry *p2);
void dentry_unhash(dentry *d);

// A negative dentry for a new name, with the parent locked, mount write access held and
// the parent in *parent; or an error pointer. done_path_create undoes all of it.
[[nodiscard]] dentry *kern_path_create(int dfd, const char *name, path *parent,
				       unsigned flags);
[[nodiscard]] dentry *user_path_create(int dfd, user_ptr<const char> name, path *parent,
				       unsigned flags);
void done_path_create(path *parent, dentry *d);

// Copies a link body (or returns its error): bytes copied, cut to length, no NUL added.
[[nodiscard]] int readlink_copy(user_ptr<char> buffer, int length, const char *link);
[[nodiscard]] int generic_readlink(dentry *d, char *user_buffer, int length);

// The system calls.
[[nodiscard]] long sys_mknodat(int dfd, user_ptr<const char> name, u32 mode, u32 dev);
[[nodiscard]] long sys_mknod(user_ptr<const char> name, u32 mode, u32 dev);
[[nodiscard]] long sys_mkdirat(int dfd, user_ptr<const char> name, u32 mode);
[[nodiscard]] long sys_mkdir(user_ptr<const char> name, u32 mode);
[[nodiscard]] long sys_rmdir(user_ptr<const char> name);
[[nodiscard]] long sys_unlinkat(int dfd, user_ptr<const char> name, int flags);
[[nodiscard]] long sys_unlink(user_ptr<const char> name);
[[nodiscard]] long sys_symlinkat(user_ptr<const char> target, int newdfd,
				 user_ptr<const char> name);
[[nodiscard]] long sys_symlink(user_ptr<const char> target, user_ptr<const char> name);
[[nodiscard]] long sys_linkat(int olddfd, user_ptr<const char> old, int newdfd,
			      user_ptr<const char> name, int flags);
[[nodiscard]] long sys_link(user_ptr<const char> old, user_ptr<const char> name);
[[nodiscard]] long sys_renameat2(int olddfd, user_ptr<const char> old, int newdfd,
				 user_ptr<const char> name, unsigned flags);
[[nodiscard]] long sys_renameat(int olddfd, user_ptr<const char> old, int newdfd,
				user_ptr<const char> name);
[[nodiscard]] long sys_rename(user_ptr<const char> old, user_ptr<const char> name);

} // namespace kernel
