// Opening by name: the open flags turned into what the name walk and the open step need,
// and the open system calls.
#pragma once

#include <kernel/types.h>
#include <kernel/user_ptr.h>

namespace kernel {

struct file;
struct path_name;

struct open_request {
	u32 open_flags;
	u16 mode;		// for a created file, with its type
	u32 access_mask;	// inode_permission bits for the opened inode
	u32 intent;		// walk flags of the last component
	u32 lookup_flags;	// walk flags of the whole name
};

// 0, or -EINVAL for a bad temporary-file combination.
[[nodiscard]] int open_request_build(u32 flags, u16 mode, open_request *req);
[[nodiscard]] long file_open_at(int dfd, user_ptr<const char> name, u32 flags, u16 mode);
[[nodiscard]] file *file_open_by_name(path_name *name, u32 flags, u16 mode);

long sys_open(user_ptr<const char> name, u32 flags, u32 mode);
long sys_openat(int dfd, user_ptr<const char> name, u32 flags, u32 mode);
long sys_creat(user_ptr<const char> name, u32 mode);

} // namespace kernel
