// The scheduling-policy program of usr/ as a user process: it must report every case passed.
// It changes its own policy, nice value and identity, which stay its own.
#include <kernel/ktest.h>

#include "user_program_runner.h"

extern "C" const kernel::u8 user_program_sched_policy[], user_program_sched_policy_end[];

namespace kernel {

KTEST(user_program, sched_policy_program_passes_every_case)
{
	const u32 mark = ktest_log_mark();
	user_run run = {};
	KTEST_EXPECT_EQ(user_program_run(user_program_sched_policy,
					 u32(user_program_sched_policy_end - user_program_sched_policy),
					 100, &run),
			0);
	KTEST_EXPECT(run.exited);
	KTEST_EXPECT_EQ(run.status, 0);
	KTEST_EXPECT(ktest_logged_since(mark, " passed, 0 failed"));
	KTEST_EXPECT(ktest_logged_since(mark, "ok growing_to_0_96_is_ebusy"));
}

} // namespace kernel
