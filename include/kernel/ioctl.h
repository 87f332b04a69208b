// ioctl(2): the generic commands every file takes, then the file's own unlocked_ioctl; and
// the extent-map helpers file systems fill a FS_IOC_FIEMAP request with.
#pragma once

#include <kernel/types.h>
#include <kernel/uaccess/user_ptr.h>

namespace kernel {

struct buffer_head;
struct file;
struct inode;

// The state of one FS_IOC_FIEMAP request, handed to the inode's fiemap operation.
struct fiemap_request {
	u32 flags;		// request flags; on -EBADR the ones not supported
	u32 mapped;		// extents written (or counted) so far
	u32 max;		// capacity of the user array; 0 only counts
	uintptr_t extents;	// user address of the array
};

[[nodiscard]] long sys_ioctl(unsigned fd, unsigned cmd, unsigned long arg);
// The generic commands, else vfs_file_ioctl. Sleeps.
[[nodiscard]] long ioctl_dispatch(file *f, unsigned fd, unsigned cmd, unsigned long arg);
// The file's unlocked_ioctl: -ENOTTY without one or when it does not know the command.
[[nodiscard]] long vfs_file_ioctl(file *f, unsigned cmd, unsigned long arg);

// 0 when the request asks only for supported flags, else -EBADR with the offending ones
// (requested, and either unsupported or unknown) left in req->flags.
[[nodiscard]] int fiemap_check_flags(fiemap_request *req, u32 supported);
// Adds one extent: 0 to go on, 1 when the array is full or the extent was the last,
// -EFAULT when the user copy fails.
[[nodiscard]] int fiemap_fill_next_extent(fiemap_request *req, u64 logical, u64 physical,
					  u64 length, u32 flags);

// The extent map of a block-based file from its get_block (asked with create 0): 0 or an
// error. generic_block_fiemap holds the inode's i_mutex around it. Sleeps.
[[nodiscard]] int __generic_block_fiemap(inode *node, fiemap_request *req, u64 start,
	u64 length, int (*get_block)(inode *, u64, buffer_head *, int));
[[nodiscard]] int generic_block_fiemap(inode *node, fiemap_request *req, u64 start,
	u64 length, int (*get_block)(inode *, u64, buffer_head *, int));

} // namespace kernel
