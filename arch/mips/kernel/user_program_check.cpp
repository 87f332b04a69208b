// The usual check of a linked-in test program.
#include "user_program_check.h"

#include "user_program_runner.h"

namespace kernel {

u32
user_program_expect_passes(ktest_result *ktest_self, const u8 *start, const u8 *end,
			   u32 watchdog_ticks)
{
	const u32 mark = ktest_log_mark();
	user_run run = {};
	KTEST_EXPECT_EQ(user_program_run(start, u32(end - start), watchdog_ticks, &run), 0);
	KTEST_EXPECT(run.exited);
	KTEST_EXPECT_EQ(run.status, 0);
	KTEST_EXPECT(ktest_logged_since(mark, " passed, 0 failed"));
	return mark;
}

} // namespace kernel
