// bpf(2) from user space: the calls of a program without map or program types.
#include <kernel/ktest.h>
#include <ktest/user_program_check.h>

extern "C" const kernel::u8 user_program_bpf_calls[], user_program_bpf_calls_end[];

namespace kernel {

KTEST(bpf, user_program_passes_every_case)
{
	(void)user_program_expect_passes(ktest_self, user_program_bpf_calls,
					 user_program_bpf_calls_end, 1500);
}

} // namespace kernel
