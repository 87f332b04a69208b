// The file_pages program of usr/ as a user process: files of the root file system through
// the page cache, read, written and mapped the way programs do it.
#include <kernel/ktest.h>

#include "../../arch/mips/kernel/user_program_runner.h"

extern "C" const kernel::u8 user_program_file_pages[], user_program_file_pages_end[];

namespace kernel {

KTEST(filemap, file_pages_program_passes_every_case)
{
	const u32 mark = ktest_log_mark();
	user_run run = {};
	const int result = user_program_run(user_program_file_pages,
					    u32(user_program_file_pages_end - user_program_file_pages),
					    200, &run);
	KTEST_EXPECT_EQ(result, 0);
	KTEST_EXPECT(run.exited);
	KTEST_EXPECT_EQ(run.status, 0);
	KTEST_EXPECT(ktest_logged_since(mark, " passed, 0 failed"));
}

} // namespace kernel
