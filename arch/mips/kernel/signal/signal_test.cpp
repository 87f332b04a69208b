// Signals from user space: the signal program must pass every case (handlers, frames,
// restarts, the alternate stack, fault information, job control), a fatal fault is reported
// when print-fatal-signals asks for it, and a loop of signals to itself gives the cost of
// one delivery and return as the program sees it.
#include <asm/syscall.h>
#include <kernel/kbench.h>
#include <kernel/ktest.h>
#include <kernel/printk/printk.h>
#include <kernel/signal/signal.h>
#include <ktest/user_program_runner.h>
#include <uapi/unistd.h>

extern "C" const kernel::u8 user_program_signals[], user_program_signals_end[];
extern "C" const kernel::u8 user_program_signal_loop[], user_program_signal_loop_end[];
extern "C" const kernel::u8 user_program_unmapped_fault[], user_program_unmapped_fault_end[];

using namespace kernel;

namespace {

constexpr u32 watchdog_ticks = 200;

u32
image_size(const u8 *start, const u8 *end)
{
	return u32(end - start);
}
} // namespace

KTEST(signal_user, signal_program_passes_every_case)
{
	const u32 mark = ktest_log_mark();
	user_run run;
	KTEST_EXPECT_EQ(user_program_run(user_program_signals,
					 image_size(user_program_signals, user_program_signals_end),
					 watchdog_ticks, &run),
			0);
	KTEST_EXPECT(run.exited);
	KTEST_EXPECT_EQ(run.status, 0);
	KTEST_EXPECT(ktest_logged_since(mark, " passed, 0 failed"));
	KTEST_EXPECT(ktest_logged_since(mark, "ok sa_restart_restarts_the_wait"));
	KTEST_EXPECT(ktest_logged_since(mark, "ok a_forked_child_returns_from_both_frame_kinds"));
}

// One kill of itself with a handler that returns: the call, the frame, the handler, the
// trampoline and sigreturn.
KBENCH(user_signal_delivery, "signal")
{
	user_program_bench_run(user_program_signal_loop, user_program_signal_loop_end, "user_signal_delivery");
	return 1000;
}

// With print-fatal-signals on, a process killed by a dumping signal is reported with the
// signal and its registers.
KTEST(signal_user, print_fatal_signals_reports_a_dumping_signal)
{
	const int saved = print_fatal_signals;
	print_fatal_signals = 1;
	const u32 mark = ktest_log_mark();
	user_run run;
	KTEST_EXPECT_EQ(user_program_run(user_program_unmapped_fault,
					 image_size(user_program_unmapped_fault,
						    user_program_unmapped_fault_end),
					 watchdog_ticks, &run),
			0);
	print_fatal_signals = saved;
	KTEST_EXPECT(run.exited);
	KTEST_EXPECT_EQ(run.status, SIGSEGV);
	KTEST_EXPECT(ktest_logged_since(mark, "potentially unexpected fatal signal 11."));
	KTEST_EXPECT(ktest_logged_since(mark, "epc   :"));
}
