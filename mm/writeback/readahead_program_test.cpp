// The readahead_calls program of usr/ as a user process: readahead(2) on files of the root
// file system and its errors.
#include <kernel/ktest.h>

#include "../../arch/mips/kernel/user_program_runner.h"

extern "C" const kernel::u8 user_program_readahead_calls[], user_program_readahead_calls_end[];

namespace kernel {

KTEST(readahead, readahead_calls_program_passes_every_case)
{
	const u32 mark = ktest_log_mark();
	user_run run = {};
	const int result = user_program_run(user_program_readahead_calls,
					    u32(user_program_readahead_calls_end - user_program_readahead_calls),
					    200, &run);
	KTEST_EXPECT_EQ(result, 0);
	KTEST_EXPECT(run.exited);
	KTEST_EXPECT_EQ(run.status, 0);
	KTEST_EXPECT(ktest_logged_since(mark, " passed, 0 failed"));
}

} // namespace kernel
