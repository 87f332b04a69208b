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

void
sleep_ms(long ms)
{
	const kernel::timespec ts = {kernel::s32(ms / 1000), kernel::s32((ms % 1000) * 1000000)};
	(void)sys_nanosleep(&ts, 0);
}

} // namespace usr
