// Extended attributes: named values beside an inode's data, reached through the inode's
// xattr operations after the permission checks of their name space ("trusted." needs
// CAP_SYS_ADMIN, "user." only regular files and directories), and the system calls.
#pragma once

#include <kernel/types.h>
#include <kernel/uaccess/user_ptr.h>
#include <uapi/fs/xattr.h>

namespace kernel {

struct dentry;
struct inode;

// Size 0 asks for the value's size; -ERANGE when the buffer is too small, -ENODATA when
// absent, -EOPNOTSUPP when the file system keeps no attributes.
[[nodiscard]] long vfs_getxattr(dentry *d, const char *name, void *value, size_t size);
// The names, each ended by a NUL; size 0 asks for the list's length; 0 when the file
// system keeps no attributes.
[[nodiscard]] long vfs_listxattr(dentry *d, char *list, size_t size);
// Both take d's inode mutex themselves.
[[nodiscard]] int vfs_setxattr(dentry *d, const char *name, const void *value, size_t size,
			       int flags);
[[nodiscard]] int vfs_removexattr(dentry *d, const char *name);
// A security module's label of node: -EOPNOTSUPP, as no module keeps labels.
[[nodiscard]] long xattr_getsecurity(inode *node, const char *name, void *buffer, size_t size);

// One name space of a file system's attributes, found by prefix in the superblock's
// null-ended xattr_handlers list; its operations see the name without the prefix.
struct xattr_prefix_handler {
	const char *prefix;
	int flags;
	// The bytes the entry for name takes in a listing; written only when they fit. A null
	// name (from generic_listxattr) stands for every name of the space on d. May be null.
	size_t (*list)(dentry *d, char *list, size_t list_size, const char *name,
		       size_t name_len, int flags);
	int (*get)(dentry *d, const char *name, void *buffer, size_t size, int flags);
	// A null value removes the attribute.
	int (*set)(dentry *d, const char *name, const void *value, size_t size, int xattr_flags,
		   int flags);
};

// Inode xattr operations that dispatch to the superblock's handlers.
[[nodiscard]] long generic_getxattr(dentry *d, const char *name, void *buffer, size_t size);
[[nodiscard]] int generic_setxattr(dentry *d, const char *name, const void *value, size_t size,
				   int flags);
[[nodiscard]] int generic_removexattr(dentry *d, const char *name);
// Each handler's names in table order; -ERANGE once a handler's names pass the space left.
[[nodiscard]] long generic_listxattr(dentry *d, char *list, size_t size);

[[nodiscard]] long sys_setxattr(user_ptr<const char> name, user_ptr<const char> key,
				user_ptr<const void> value, size_t size, int flags);
[[nodiscard]] long sys_lsetxattr(user_ptr<const char> name, user_ptr<const char> key,
				 user_ptr<const void> value, size_t size, int flags);
[[nodiscard]] long sys_getxattr(user_ptr<const char> name, user_ptr<const char> key,
				user_ptr<void> value, size_t size);
[[nodiscard]] long sys_lgetxattr(user_ptr<const char> name, user_ptr<const char> key,
				 user_ptr<void> value, size_t size);
[[nodiscard]] long sys_listxattr(user_ptr<const char> name, user_ptr<char> list, size_t size);
[[nodiscard]] long sys_llistxattr(user_ptr<const char> name, user_ptr<char> list, size_t size);
[[nodiscard]] long sys_removexattr(user_ptr<const char> name, user_ptr<const char> key);
[[nodiscard]] long sys_lremovexattr(user_ptr<const char> name, user_ptr<const char> key);
[[nodiscard]] long sys_fsetxattr(int fd, user_ptr<const char> key, user_ptr<const void> value,
				 size_t size, int flags);
[[nodiscard]] long sys_fgetxattr(int fd, user_ptr<const char> key, user_ptr<void> value,
				 size_t size);
[[nodiscard]] long sys_flistxattr(int fd, user_ptr<char> list, size_t size);
[[nodiscard]] long sys_fremovexattr(int fd, user_ptr<const char> key);

} // namespace kernel
