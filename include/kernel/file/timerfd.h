// Timer files: timers read through a file descriptor, their expirations counted.
#pragma once

#include <kernel/types.h>
#include <kernel/uaccess/user_ptr.h>
#include <uapi/time.h>

namespace kernel {

// Tells the timer files that the wall clock was set, so that those cancelled by a clock
// change wake their readers. Any context.
void timerfd_clock_set_notice();

[[nodiscard]] long sys_timerfd_create(int clockid, u32 flags);
[[nodiscard]] long sys_timerfd_settime(int fd, int flags, user_ptr<const itimerspec> new_value,
				       user_ptr<itimerspec> old_value);
[[nodiscard]] long sys_timerfd_gettime(int fd, user_ptr<itimerspec> out);

} // namespace kernel
