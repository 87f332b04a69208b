// The test program's own process.
#include <kernel/types.h>
#include <uapi/time.h>
#include <usr/print.h>
#include <usr/process.h>
#include <usr/syscalls.h>

namespace usr {

long
fork_child()
{
	print_flush();
	return sys_fork();
}

long
wait_status(long child)
{
	int status = 0;
	if (sys_wait4(child, &status, 0, 0) != child)
		return -1;
	return (status & 0x7f) ? -1 : (status >> 8) & 0xff;
}

void
sleep_ms(long ms)
{
	const kernel::timespec ts = {kernel::s32(ms / 1000), kernel::s32((ms % 1000) * 1000000)};
	(void)sys_nanosleep(&ts, 0);
}

long
monotonic_ms()
{
	kernel::timespec ts = {};
	(void)sys_clock_gettime(kernel::CLOCK_MONOTONIC, &ts);
	return long(ts.tv_sec) * 1000 + long(ts.tv_nsec) / 1000000;
}

} // namespace usr
