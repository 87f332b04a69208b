// Task creation from the outside: the fork and clone program of usr/ runs as a process of
// its own and must report every case passed, leaving no commit charge behind.
#include <kernel/ktest.h>
#include <kernel/mm/mm.h>
#include <kernel/sched/sched.h>
#include <ktest/user_program_runner.h>

extern "C" const kernel::u8 user_program_fork_clone[], user_program_fork_clone_end[];

namespace kernel {

KTEST(fork_program, fork_and_clone_program_passes_every_case)
{
	const u32 mark = ktest_log_mark();
	const u32 committed = vm_memory_committed();
	user_run run;
	constexpr u32 watchdog_ticks = 200;
	KTEST_EXPECT_EQ(user_program_run(user_program_fork_clone,
					 u32(user_program_fork_clone_end - user_program_fork_clone),
					 watchdog_ticks, &run),
			0);
	KTEST_EXPECT(run.exited);
	KTEST_EXPECT_EQ(run.status, 0);
	KTEST_EXPECT(ktest_logged_since(mark, " passed, 0 failed"));
	KTEST_EXPECT(ktest_logged_since(mark, "ok parent_keeps_its_heap_word"));
	KTEST_EXPECT_EQ(vm_memory_committed(), committed);
}

} // namespace kernel
