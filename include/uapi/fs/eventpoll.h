// epoll as user space sees it: the control operations, the flag of epoll_create1, the
// event bits beyond poll's and the 16-byte event record of the o32 interface.
#pragma once

#include <kernel/types.h>

namespace kernel {

constexpr u32 EPOLLIN = 0x1;
constexpr u32 EPOLLPRI = 0x2;
constexpr u32 EPOLLOUT = 0x4;
constexpr u32 EPOLLERR = 0x8;
constexpr u32 EPOLLHUP = 0x10;
constexpr u32 EPOLLRDNORM = 0x40;
constexpr u32 EPOLLWAKEUP = 0x20000000;
constexpr u32 EPOLLONESHOT = 0x40000000;
constexpr u32 EPOLLET = 0x80000000;

constexpr u32 EPOLL_CLOEXEC = 0x80000;	// O_CLOEXEC

constexpr int EPOLL_CTL_ADD = 1;
constexpr int EPOLL_CTL_DEL = 2;
constexpr int EPOLL_CTL_MOD = 3;

// The data word is opaque to the kernel; o32 aligns it to 8, so 4 bytes of padding sit
// after the events.
struct epoll_event {
	u32 events;
	u32 pad;
	u64 data;
};
static_assert(sizeof(epoll_event) == 16 && __builtin_offsetof(epoll_event, data) == 8);

} // namespace kernel
