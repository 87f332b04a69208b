// timerfd's creation and setting flags as MIPS user space passes them; the setting itself
// is an itimerspec (uapi/time.h).
#pragma once

#include <kernel/types.h>

namespace kernel {

constexpr u32 TFD_NONBLOCK = 0x80;	// O_NONBLOCK
constexpr u32 TFD_CLOEXEC = 0x80000;	// O_CLOEXEC
constexpr u32 TFD_TIMER_ABSTIME = 0x1;
constexpr u32 TFD_TIMER_CANCEL_ON_SET = 0x2;

} // namespace kernel
