// The file_pages program of usr/ as a user process: files of the root file system through
// the page cache, read, written and mapped the way programs do it.
#include <kernel/ktest.h>
#include <ktest/user_program_check.h>

extern "C" const kernel::u8 user_program_file_pages[], user_program_file_pages_end[];

namespace kernel {

KTEST(filemap, file_pages_program_passes_every_case)
{
	(void)user_program_expect_passes(ktest_self, user_program_file_pages,
					 user_program_file_pages_end, 200);
}

} // namespace kernel
