// The socket calls of TCP as a program makes them, over lo: the test program runs every
// case (refusals, peeking, urgent data, resets, options, TCP_INFO) and must pass them all.
#include <kernel/ktest.h>
#include <ktest/user_program_check.h>

extern "C" const kernel::u8 user_program_tcp_calls[], user_program_tcp_calls_end[];

namespace kernel {

KTEST(tcp_calls, the_calls_program_passes_every_case)
{
	(void)user_program_expect_passes(ktest_self, user_program_tcp_calls,
					 user_program_tcp_calls_end, 3000);
}

} // namespace kernel
