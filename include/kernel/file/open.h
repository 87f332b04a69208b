// Opening by name: the open flags turned into what the name walk and the open step need,
// and the open system calls.
#pragma once

#include <kernel/types.h>
#include <kernel/uaccess/user_ptr.h>

namespace kernel {

struct dentry;
struct file;
struct inode;
struct path_name;
struct vfsmount;

struct open_request {
	u32 open_flags;
	u16 mode;		// for a created file, with its type
	u32 access_mask;	// inode_permission bits for the opened inode
	u32 intent;		// walk flags of the last component
	u32 lookup_flags;	// walk flags of the whole name
};

// 0, or -EINVAL for a bad temporary-file combination.
[[nodiscard]] int open_request_build(u32 flags, u16 mode, open_request *req);
// The open road of the system calls: a descriptor or a negative error.
[[nodiscard]] long file_open_at(int dfd, user_ptr<const char> name, u32 flags, u16 mode);
// Kernel opens: an opened file or an error pointer. file_open_by_name starts at the
// current directory; file_open_root uses (d, mnt) as start and root (an empty name with
// O_DIRECTORY opens d itself, -ENOTDIR when it cannot be walked into).
[[nodiscard]] file *file_open_by_name(path_name *name, u32 flags, u16 mode);
[[nodiscard]] file *file_open_root(dentry *d, vfsmount *mnt, const char *name, u32 flags,
				   u16 mode);

// The open step by name (namei_open.cpp): an opened file or an error pointer.
[[nodiscard]] file *file_open_by_name_core(int dfd, path_name *name, const open_request *req);
[[nodiscard]] file *file_open_at_root(dentry *d, vfsmount *mnt, const char *name,
				      const open_request *req);

// An inode's writer count: get fails with -ETXTBSY while it is being executed (negative).
[[nodiscard]] int inode_write_access_get(inode *node);
void inode_write_access_put(inode *node);

[[nodiscard]] long sys_open(user_ptr<const char> name, u32 flags, u32 mode);
[[nodiscard]] long sys_openat(int dfd, user_ptr<const char> name, u32 flags, u32 mode);
[[nodiscard]] long sys_creat(user_ptr<const char> name, u32 mode);

} // namespace kernel
