// File locks from the outside: the locks program runs as a process of its own and must
// report every case passed.
#include <kernel/ktest.h>
#include <ktest/user_program_check.h>

extern "C" const kernel::u8 user_program_locks[], user_program_locks_end[];

namespace kernel {

KTEST(locks, the_locks_program_passes)
{
	(void)user_program_expect_passes(ktest_self, user_program_locks, user_program_locks_end,
					 1200);
}

} // namespace kernel
