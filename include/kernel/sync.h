// Syncing: one file, one range, one file system, and the emergency sync.
#pragma once

#include <kernel/types.h>

namespace kernel {

struct file;
struct superblock;

[[nodiscard]] int vfs_fsync_range(file *f, s64 start, s64 end, int datasync);
[[nodiscard]] int vfs_fsync(file *f, int datasync);
// The caller holds the superblock's s_umount.
[[nodiscard]] int sync_filesystem(superblock *sb);
// Queues the emergency sync on the system work queue; nothing happens when no memory is left.
void sync_all_emergency();

[[nodiscard]] long sys_sync();
[[nodiscard]] long sys_syncfs(unsigned fd);
[[nodiscard]] long sys_fsync(unsigned fd);
[[nodiscard]] long sys_fdatasync(unsigned fd);
[[nodiscard]] long sys_sync_file_range(unsigned fd, u32 pad, u32 offset_low, u32 offset_high,
				       u32 length_low, u32 length_high, u32 flags);

} // namespace kernel
