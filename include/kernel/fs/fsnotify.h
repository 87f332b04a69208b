// File-change notification: the file systems report what happened to an inode, and the
// watchers of inotify and its kin hear of it.
#pragma once

#include <kernel/types.h>

namespace kernel {

struct inode;

// Event bits.
constexpr u32 FS_MODIFY = 0x00000002;
constexpr u32 FS_MOVED_FROM = 0x00000040;
constexpr u32 FS_MOVED_TO = 0x00000080;
constexpr u32 FS_CREATE = 0x00000100;
constexpr u32 FS_MOVE_SELF = 0x00000800;
constexpr u32 FS_EVENT_ON_CHILD = 0x08000000;
constexpr u32 FS_ISDIR = 0x40000000;

// What the data handed with an event is.
constexpr int FSNOTIFY_EVENT_INODE = 2;

// Tells to_tell's watchers of the event mask on data (a data_is kind), named name within
// to_tell for a child's event; cookie ties the two halves of a rename. 0 or a negative
// error. May sleep.
int fsnotify(inode *to_tell, u32 mask, const void *data, int data_is, const char *name,
	     u32 cookie);
// A fresh cookie for the pair of events of one rename.
u32 fsnotify_get_cookie();

} // namespace kernel
