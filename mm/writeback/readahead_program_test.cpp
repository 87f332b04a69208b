// The readahead_calls program of usr/ as a user process: readahead(2) on files of the root
// file system and its errors.
#include <kernel/ktest.h>
#include <ktest/user_program_check.h>

extern "C" const kernel::u8 user_program_readahead_calls[], user_program_readahead_calls_end[];

namespace kernel {

KTEST(readahead, readahead_calls_program_passes_every_case)
{
	(void)user_program_expect_passes(ktest_self, user_program_readahead_calls,
					 user_program_readahead_calls_end, 200);
}

} // namespace kernel
