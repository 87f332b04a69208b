// inotify as user space sees it: the event bits, the watch options, the flags of
// inotify_init1 and the record read(2) returns (16 bytes, then the padded name).
#pragma once

#include <kernel/types.h>

namespace kernel {

constexpr u32 IN_ACCESS = 0x1;
constexpr u32 IN_MODIFY = 0x2;
constexpr u32 IN_ATTRIB = 0x4;
constexpr u32 IN_CLOSE_WRITE = 0x8;
constexpr u32 IN_CLOSE_NOWRITE = 0x10;
constexpr u32 IN_CLOSE = IN_CLOSE_WRITE | IN_CLOSE_NOWRITE;
constexpr u32 IN_OPEN = 0x20;
constexpr u32 IN_MOVED_FROM = 0x40;
constexpr u32 IN_MOVED_TO = 0x80;
constexpr u32 IN_MOVE = IN_MOVED_FROM | IN_MOVED_TO;
constexpr u32 IN_CREATE = 0x100;
constexpr u32 IN_DELETE = 0x200;
constexpr u32 IN_DELETE_SELF = 0x400;
constexpr u32 IN_MOVE_SELF = 0x800;
constexpr u32 IN_ALL_EVENTS = 0xfff;
constexpr u32 IN_UNMOUNT = 0x2000;
constexpr u32 IN_Q_OVERFLOW = 0x4000;
constexpr u32 IN_IGNORED = 0x8000;
constexpr u32 IN_ONLYDIR = 0x01000000;
constexpr u32 IN_DONT_FOLLOW = 0x02000000;
constexpr u32 IN_EXCL_UNLINK = 0x04000000;
constexpr u32 IN_MASK_ADD = 0x20000000;
constexpr u32 IN_ISDIR = 0x40000000;
constexpr u32 IN_ONESHOT = 0x80000000;

constexpr u32 IN_NONBLOCK = 0x80;	// O_NONBLOCK
constexpr u32 IN_CLOEXEC = 0x80000;	// O_CLOEXEC

// One event; len bytes of name follow, zero-filled (0 without a name).
struct inotify_event {
	s32 wd;		// -1 for IN_Q_OVERFLOW
	u32 mask;
	u32 cookie;	// ties the two halves of a rename, else 0
	u32 len;
};
static_assert(sizeof(inotify_event) == 16 && __builtin_offsetof(inotify_event, len) == 12);

} // namespace kernel
