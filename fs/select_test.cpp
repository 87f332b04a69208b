// select and poll from the outside: the poll_select program runs as a process of its own
// and must report every case passed.
#include <kernel/ktest.h>

#include "../arch/mips/kernel/user_program_runner.h"

extern "C" const kernel::u8 user_program_poll_select[], user_program_poll_select_end[];

namespace kernel {

KTEST(select, the_poll_select_program_passes)
{
	const u32 mark = ktest_log_mark();
	user_run run;
	KTEST_EXPECT_EQ(user_program_run(user_program_poll_select,
					 u32(user_program_poll_select_end - user_program_poll_select),
					 400, &run),
			0);
	KTEST_EXPECT(run.exited);
	KTEST_EXPECT_EQ(run.status, 0);
	KTEST_EXPECT(ktest_logged_since(mark, " passed, 0 failed"));
}

} // namespace kernel
