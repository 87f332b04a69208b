// Clocks, sleeps and timers from user space: the timer program, run as a process of its own,
// must pass every case (resolutions, interrupted and restarted sleeps, interval timers and
// alarm, POSIX timers and their signals, the CPU-time clocks and timers).
#include <kernel/ktest.h>
#include <ktest/user_program_check.h>

extern "C" const kernel::u8 user_program_timers[], user_program_timers_end[];
extern "C" const kernel::u8 user_program_clock_adjust[], user_program_clock_adjust_end[];

namespace kernel {

KTEST(timers_user, timer_program_passes_every_case)
{
	(void)user_program_expect_passes(ktest_self, user_program_timers,
					 user_program_timers_end, 200);
}

KTEST(timers_user, clock_adjust_program_passes_every_case)
{
	(void)user_program_expect_passes(ktest_self, user_program_clock_adjust,
					 user_program_clock_adjust_end, 200);
}

} // namespace kernel
