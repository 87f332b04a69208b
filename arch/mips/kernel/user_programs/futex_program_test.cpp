// The futex program of usr/ as a user process with threads of its own: it must report every
// case passed, and its threads must all be gone when it is.
#include <kernel/ktest.h>
#include <kernel/mm/mm.h>
#include <ktest/user_program_check.h>

extern "C" const kernel::u8 user_program_futex[], user_program_futex_end[];

namespace kernel {

KTEST(user_program, futex_program_passes_every_case)
{
	const u32 committed = vm_memory_committed();
	const u32 mark = user_program_expect_passes(ktest_self, user_program_futex,
						    user_program_futex_end, 300);
	KTEST_EXPECT(ktest_logged_since(mark, "ok boosted_owner_unlocks_before_the_medium_thread_runs"));
	KTEST_EXPECT_EQ(vm_memory_committed(), committed);
}

} // namespace kernel
