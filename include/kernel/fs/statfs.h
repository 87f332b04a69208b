// File-system statistics: asking a superblock how full it is, by path, descriptor or device,
// and the statfs and ustat system calls.
#pragma once

#include <kernel/fs/fs_stats.h>
#include <kernel/types.h>
#include <kernel/uaccess/user_ptr.h>
#include <uapi/fs/stat.h>

namespace kernel {

struct dentry;
struct path;

// -ENOSYS without a statfs operation; frsize defaults to bsize.
[[nodiscard]] int dentry_statfs(dentry *d, fs_stats *stats);
// dentry_statfs plus the flags of the path's mount and superblock.
[[nodiscard]] int vfs_statfs(const path *p, fs_stats *stats);
[[nodiscard]] int statfs_by_user_name(user_ptr<const char> name, fs_stats *stats);
[[nodiscard]] int statfs_by_descriptor(unsigned fd, fs_stats *stats);
// dev in the internal encoding; -EINVAL when no superblock has it.
[[nodiscard]] int device_statfs(u32 dev, fs_stats *stats);

// The user records: 0, or -EOVERFLOW when a count does not fit the 32-bit record.
[[nodiscard]] int statfs_fill(const fs_stats *stats, user_statfs *out);
void statfs_fill64(const fs_stats *stats, user_statfs64 *out);

[[nodiscard]] long sys_statfs(user_ptr<const char> name, user_ptr<user_statfs> buf);
[[nodiscard]] long sys_fstatfs(unsigned fd, user_ptr<user_statfs> buf);
[[nodiscard]] long sys_statfs64(user_ptr<const char> name, u32 size, user_ptr<user_statfs64> buf);
[[nodiscard]] long sys_fstatfs64(unsigned fd, u32 size, user_ptr<user_statfs64> buf);
[[nodiscard]] long sys_ustat(u32 dev, user_ptr<user_ustat> buf);

} // namespace kernel
