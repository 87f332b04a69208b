// The futex program of usr/ as a user process with threads of its own: it must report every
// case passed, and its threads must all be gone when it is.
#include <kernel/ktest.h>
#include <kernel/mm.h>

#include "user_program_runner.h"

extern "C" const kernel::u8 user_program_futex[], user_program_futex_end[];

namespace kernel {

KTEST(user_program, futex_program_passes_every_case)
{
	const u32 mark = ktest_log_mark();
	const u32 committed = vm_memory_committed();
	user_run run = {};
	KTEST_EXPECT_EQ(user_program_run(user_program_futex,
					 u32(user_program_futex_end - user_program_futex), 300, &run),
			0);
	KTEST_EXPECT(run.exited);
	KTEST_EXPECT_EQ(run.status, 0);
	KTEST_EXPECT(ktest_logged_since(mark, " passed, 0 failed"));
	KTEST_EXPECT(ktest_logged_since(mark, "ok boosted_owner_unlocks_before_the_medium_thread_runs"));
	KTEST_EXPECT_EQ(vm_memory_committed(), committed);
}

} // namespace kernel
