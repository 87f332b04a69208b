// tmpfs and memfd from user space: the test program runs as a process of its own and must
// report every case passed.
#include <kernel/ktest.h>
#include <ktest/user_program_check.h>

extern "C" const kernel::u8 user_program_tmpfs[], user_program_tmpfs_end[];

namespace kernel {

KTEST(tmpfs, user_program_passes_every_case)
{
	(void)user_program_expect_passes(ktest_self, user_program_tmpfs,
					 user_program_tmpfs_end, 400);
}

} // namespace kernel
