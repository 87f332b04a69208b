// Clock ids made from file descriptors ((~fd << 3) | 3) name a clock device that a driver
// registered. The id's descriptor must be open on such a device; no descriptor table
// exists yet, so no id resolves and every operation is refused as for an unknown
// descriptor. There is no sleep on these clocks.
#include <kernel/errno.h>

#include "posix_timers/posix_clock_table.h"

namespace kernel {

namespace {

int
fd_clock_getres(s32, timespec *)
{
	return -EINVAL;
}

int
fd_clock_set(s32, const timespec *)
{
	return -EINVAL;
}

int
fd_clock_get(s32, timespec *)
{
	return -EINVAL;
}

int
fd_clock_adjust(s32, timex *)
{
	return -EINVAL;
}

int
fd_clock_timer_create(posix_timer *)
{
	return -EINVAL;
}

int
fd_clock_timer_set(posix_timer *, int, const itimerspec *, itimerspec *)
{
	return -EINVAL;
}

int
fd_clock_timer_delete(posix_timer *)
{
	return -EINVAL;
}

void
fd_clock_timer_get(posix_timer *, itimerspec *)
{
}

} // namespace

const posix_clock_entry fd_clock_entry = {
	.getres = fd_clock_getres,
	.set = fd_clock_set,
	.get = fd_clock_get,
	.adjust = fd_clock_adjust,
	.timer_create = fd_clock_timer_create,
	.nanosleep = nullptr,
	.nanosleep_restart = nullptr,
	.timer_set = fd_clock_timer_set,
	.timer_delete = fd_clock_timer_delete,
	.timer_get = fd_clock_timer_get,
};

} // namespace kernel
