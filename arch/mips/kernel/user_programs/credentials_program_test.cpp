// The credentials and ptrace programs of usr/ as user processes: each must report every
// case passed. The credentials program changes the identity it runs with, so the test
// task's credentials are put back after it.
#include <kernel/cred/cred.h>
#include <kernel/ktest.h>
#include <kernel/sched/sched.h>
#include <ktest/user_program_check.h>

extern "C" const kernel::u8 user_program_credentials[], user_program_credentials_end[];
extern "C" const kernel::u8 user_program_ptrace[], user_program_ptrace_end[];

namespace kernel {

KTEST(user_program, credentials_program_passes_every_case)
{
	const cred *saved = get_cred(current_cred());
	const u32 mark = ktest_log_mark();
	user_run run = {};
	const int result = user_program_run(user_program_credentials,
					    u32(user_program_credentials_end - user_program_credentials),
					    50, &run);
	(void)commit_creds(const_cast<cred *>(saved));
	KTEST_EXPECT_EQ(result, 0);
	KTEST_EXPECT(run.exited);
	KTEST_EXPECT_EQ(run.status, 0);
	KTEST_EXPECT(ktest_logged_since(mark, " passed, 0 failed"));
	KTEST_EXPECT(ktest_logged_since(mark, "ok getgroups_returns_them_sorted"));
}

KTEST(user_program, ptrace_program_passes_every_case)
{
	const u32 mark = user_program_expect_passes(ktest_self, user_program_ptrace,
						    user_program_ptrace_end, 200);
	KTEST_EXPECT(ktest_logged_since(mark, "ok the_stopped_call_is_exit"));
}

} // namespace kernel
