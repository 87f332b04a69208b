// The first-program candidates as the init thread tries them: a missing file is passed over
// silently, one that exists but cannot run is reported, and neither touches the caller.
#include <kernel/errno.h>
#include <kernel/init/init_options.h>
#include <kernel/ktest.h>
#include <ktest/exec_test_fixture.h>

#include "first_program.h"

namespace kernel {

KTEST(first_program, a_missing_candidate_is_silent_and_a_broken_one_is_reported)
{
	exec_fixture fx;
	KTEST_ASSERT(fx.ready());
	KTEST_EXPECT_EQ(fx.put("/broken_init", "not a program\n", 14, 0755), 0);
	const char *saved = init_argv[0];

	u32 mark = ktest_log_mark();
	KTEST_EXPECT_EQ(first_program_try("/sbin/missing_init"), -ENOENT);
	KTEST_EXPECT(!ktest_logged_since(mark, "Starting init:"));

	mark = ktest_log_mark();
	KTEST_EXPECT_EQ(first_program_try("/broken_init"), -ENOEXEC);
	KTEST_EXPECT(ktest_logged_since(
		mark, "Starting init: /broken_init exists but couldn't execute it (error -8)"));
	// The program's name is its first argument.
	KTEST_EXPECT_STREQ(init_argv[0], "/broken_init");
	init_argv[0] = saved;
}

} // namespace kernel
