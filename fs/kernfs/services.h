// Services kernfs uses that are not built yet: the file-change notification of inotify
// and its kin. Weak: tested for null before the call.
#pragma once

#include <kernel/types.h>

namespace kernel {

struct inode;

// Event bits and the kind of data handed with them.
constexpr u32 FS_MODIFY = 0x00000002;
constexpr u32 FS_EVENT_ON_CHILD = 0x08000000;
constexpr int FSNOTIFY_EVENT_INODE = 2;

[[gnu::weak]] int fsnotify(inode *to_tell, u32 mask, const void *data, int data_is,
			   const char *name, u32 cookie);

} // namespace kernel
