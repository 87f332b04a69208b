// Poll event bits (MIPS numbering) and the pollfd record as user space passes them.
#pragma once

#include <kernel/types.h>

namespace kernel {

constexpr u32 POLLIN = 0x1;
constexpr u32 POLLPRI = 0x2;
constexpr u32 POLLOUT = 0x4;
constexpr u32 POLLWRNORM = POLLOUT;
constexpr u32 POLLERR = 0x8;
constexpr u32 POLLHUP = 0x10;
constexpr u32 POLLNVAL = 0x20;
constexpr u32 POLLRDNORM = 0x40;
constexpr u32 POLLRDBAND = 0x80;
constexpr u32 POLLWRBAND = 0x100;
constexpr u32 POLLMSG = 0x400;
constexpr u32 POLLRDHUP = 0x2000;
constexpr u32 POLLFREE = 0x4000;		// kernel-internal: the wait queue goes away
constexpr u32 POLL_BUSY_LOOP = 0x8000;		// kernel-internal: the file may busy-poll

struct pollfd {
	s32 fd;
	s16 events;
	s16 revents;
};
static_assert(sizeof(pollfd) == 8 && __builtin_offsetof(pollfd, revents) == 6);

} // namespace kernel
