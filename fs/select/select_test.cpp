// select and poll from the outside: the poll_select program runs as a process of its own
// and must report every case passed.
#include <kernel/ktest.h>
#include <ktest/user_program_check.h>

extern "C" const kernel::u8 user_program_poll_select[], user_program_poll_select_end[];

namespace kernel {

KTEST(select, the_poll_select_program_passes)
{
	(void)user_program_expect_passes(ktest_self, user_program_poll_select,
					 user_program_poll_select_end, 400);
}

} // namespace kernel
