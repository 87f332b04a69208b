// The scheduling-policy program of usr/ as a user process: it must report every case passed.
// It changes its own policy, nice value and identity, which stay its own.
#include <kernel/ktest.h>
#include <ktest/user_program_check.h>

extern "C" const kernel::u8 user_program_sched_policy[], user_program_sched_policy_end[];

namespace kernel {

KTEST(user_program, sched_policy_program_passes_every_case)
{
	const u32 mark = user_program_expect_passes(ktest_self, user_program_sched_policy,
						    user_program_sched_policy_end, 100);
	KTEST_EXPECT(ktest_logged_since(mark, "ok growing_to_0_96_is_ebusy"));
}

} // namespace kernel
