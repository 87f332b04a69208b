// Services devpts uses that are not built yet: file-change notification. Weak: tested for
// null before the call.
#pragma once

#include <kernel/types.h>

namespace kernel {

struct inode;

constexpr u32 DEVPTS_FS_CREATE = 0x00000100;
constexpr int DEVPTS_FSNOTIFY_EVENT_INODE = 2;

[[gnu::weak]] int fsnotify(inode *to_tell, u32 mask, const void *data, int data_is,
			   const char *name, u32 cookie);

} // namespace kernel
