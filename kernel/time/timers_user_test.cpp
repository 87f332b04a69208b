// Clocks, sleeps and timers from user space: the timer program, run as a process of its own,
// must pass every case (resolutions, interrupted and restarted sleeps, interval timers and
// alarm, POSIX timers and their signals, the CPU-time clocks and timers).
#include <kernel/ktest.h>

#include "../../arch/mips/kernel/user_program_runner.h"

extern "C" const kernel::u8 user_program_timers[], user_program_timers_end[];
extern "C" const kernel::u8 user_program_clock_adjust[], user_program_clock_adjust_end[];

namespace kernel {

KTEST(timers_user, timer_program_passes_every_case)
{
	const u32 mark = ktest_log_mark();
	user_run run;
	KTEST_EXPECT_EQ(user_program_run(user_program_timers,
					 u32(user_program_timers_end - user_program_timers), 200,
					 &run),
			0);
	KTEST_EXPECT(run.exited);
	KTEST_EXPECT_EQ(run.status, 0);
	KTEST_EXPECT(ktest_logged_since(mark, " passed, 0 failed"));
}

KTEST(timers_user, clock_adjust_program_passes_every_case)
{
	const u32 mark = ktest_log_mark();
	user_run run;
	KTEST_EXPECT_EQ(user_program_run(user_program_clock_adjust,
					 u32(user_program_clock_adjust_end - user_program_clock_adjust),
					 200, &run),
			0);
	KTEST_EXPECT(run.exited);
	KTEST_EXPECT_EQ(run.status, 0);
	KTEST_EXPECT(ktest_logged_since(mark, " passed, 0 failed"));
}

} // namespace kernel
