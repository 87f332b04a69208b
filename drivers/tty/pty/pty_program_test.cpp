// The pseudo_terminals program of usr/ as a user process: a pair opened through a /dev/ptmx
// node of its own, data both ways, the master ioctls and the master's close.
#include <kernel/ktest.h>
#include <ktest/user_program_check.h>

extern "C" const kernel::u8 user_program_pseudo_terminals[], user_program_pseudo_terminals_end[];

namespace kernel {

KTEST(pty, pseudo_terminals_program_passes_every_case)
{
	(void)user_program_expect_passes(ktest_self, user_program_pseudo_terminals,
					 user_program_pseudo_terminals_end, 500);
}

} // namespace kernel
