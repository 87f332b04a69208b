// The killer met by a real program: oom_hog takes memory until memory runs out, and with
// "panic_on_oom" the kernel stops instead of killing it. The suite acts only when it alone
// is named on the boot arguments ("ktest=oom_panic"), for the boot test that expects the
// panic.
#include <kernel/ktest.h>
#include <kernel/mm/mm.h>
#include <kernel/mm/reclaim/oom.h>
#include <ktest/user_program_runner.h>

extern "C" const kernel::u8 user_program_oom_hog[], user_program_oom_hog_end[];

namespace kernel {

namespace {

// Ticks of 2 million instructions each: far more than the hog needs to fill memory.
constexpr u32 watchdog_ticks = 2000;

} // namespace

KTEST(oom_panic, panic_on_oom_stops_the_kernel_instead_of_killing)
{
	if (!ktest_named_alone("oom_panic"))
		return;
	// The hog meets the killer at its faults, not at a refused mapping; the run never
	// returns, so neither switch is put back.
	sysctl_overcommit_memory = 1;
	sysctl_panic_on_oom = 1;
	user_run run = {};
	const int err = user_program_run(user_program_oom_hog,
					 u32(user_program_oom_hog_end - user_program_oom_hog),
					 watchdog_ticks, &run);
	ktest_fail(ktest_self, __FILE__, __LINE__,
		   "the hog ended without a panic: error %d, exited %d, status 0x%x", err,
		   int(run.exited), unsigned(run.status));
}

} // namespace kernel
