// File status: the attribute record file systems fill, the lookups behind the stat family,
// the accounting of an inode's used bytes, and the status and readlink system calls.
#pragma once

#include <kernel/types.h>
#include <kernel/uaccess/user_ptr.h>
#include <uapi/fs/fcntl.h>
#include <uapi/fs/stat.h>
#include <uapi/time.h>

namespace kernel {

struct inode;
struct path;

struct file_attrs {
	u64 ino;
	u32 dev;		// major in the top 12 bits, minor in the low 20
	u16 mode;
	u32 nlink;
	u32 uid;
	u32 gid;
	u32 rdev;
	s64 size;
	timespec atime;
	timespec mtime;
	timespec ctime;
	u32 blksize;
	u64 blocks;		// 512-byte units
};

void generic_fillattr(inode *node, file_attrs *attrs);
// The inode's getattr when it has one, else generic_fillattr: 0 or an error.
[[nodiscard]] int vfs_getattr(const path *p, file_attrs *attrs);
[[nodiscard]] int vfs_getattr_nosec(const path *p, file_attrs *attrs);
[[nodiscard]] int vfs_fstat(unsigned fd, file_attrs *attrs);
// flags: AT_SYMLINK_NOFOLLOW, AT_NO_AUTOMOUNT (ignored), AT_EMPTY_PATH; others -EINVAL.
[[nodiscard]] int vfs_fstatat(int dfd, user_ptr<const char> name, file_attrs *attrs, int flags);
[[nodiscard]] int vfs_stat(user_ptr<const char> name, file_attrs *attrs);
[[nodiscard]] int vfs_lstat(user_ptr<const char> name, file_attrs *attrs);

// The user records: 0, or -EOVERFLOW when a value does not fit the old record.
[[nodiscard]] int stat_fill_old(const file_attrs *attrs, user_stat *out);
void stat_fill64(const file_attrs *attrs, user_stat64 *out);

// Used bytes of an inode, kept as 512-byte blocks plus 0-511 bytes.
void inode_add_bytes(inode *node, s64 bytes);
void __inode_sub_bytes(inode *node, s64 bytes);
void inode_sub_bytes(inode *node, s64 bytes);
[[nodiscard]] s64 inode_get_bytes(inode *node);
void inode_set_bytes(inode *node, s64 bytes);

[[nodiscard]] long sys_stat(user_ptr<const char> name, user_ptr<user_stat> buf);
[[nodiscard]] long sys_lstat(user_ptr<const char> name, user_ptr<user_stat> buf);
[[nodiscard]] long sys_fstat(unsigned fd, user_ptr<user_stat> buf);
[[nodiscard]] long sys_stat64(user_ptr<const char> name, user_ptr<user_stat64> buf);
[[nodiscard]] long sys_lstat64(user_ptr<const char> name, user_ptr<user_stat64> buf);
[[nodiscard]] long sys_fstat64(unsigned fd, user_ptr<user_stat64> buf);
[[nodiscard]] long sys_fstatat64(int dfd, user_ptr<const char> name, user_ptr<user_stat64> buf,
				 int flags);
[[nodiscard]] long sys_readlinkat(int dfd, user_ptr<const char> name, user_ptr<char> buf, int size);
[[nodiscard]] long sys_readlink(user_ptr<const char> name, user_ptr<char> buf, int size);

} // namespace kernel
