// What the name-operation files share among themselves.
#pragma once

#include <kernel/types.h>

namespace kernel {

struct dentry;
struct inode;

// 0, or why the caller may not create child in dir (-EEXIST, -ENOENT, a permission error).
[[nodiscard]] int name_may_create(inode *dir, dentry *child);
// 0, or why the caller may not remove victim from dir.
[[nodiscard]] int name_may_delete(inode *dir, dentry *victim, bool is_dir);

} // namespace kernel
