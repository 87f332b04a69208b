// Services debugfs uses that are not built yet: the file-change notification of inotify and
// its kin. Weak: tested for null before the call.
#pragma once

#include <kernel/types.h>

namespace kernel {

struct inode;

// Event bits and the kind of data handed with them.
constexpr u32 FS_MOVED_FROM = 0x00000040;
constexpr u32 FS_MOVED_TO = 0x00000080;
constexpr u32 FS_CREATE = 0x00000100;
constexpr u32 FS_MOVE_SELF = 0x00000800;
constexpr u32 FS_ISDIR = 0x40000000;
constexpr int FSNOTIFY_EVENT_INODE = 2;

[[gnu::weak]] int fsnotify(inode *to_tell, u32 mask, const void *data, int data_is,
			   const char *name, u32 cookie);
[[gnu::weak]] u32 fsnotify_get_cookie();

} // namespace kernel
