// A bounded random run of system calls from user space: the program must end (every child
// by itself or by its watchdog) with the kernel still serving and no memory lost, and the
// kernel must have printed nothing that marks a fault of its own.
#include <kernel/ktest.h>
#include <ktest/user_program_check.h>

extern "C" const kernel::u8 user_program_syscall_fuzz[], user_program_syscall_fuzz_end[];

namespace kernel {

KTEST(syscall_fuzz, random_calls_leave_the_kernel_serving)
{
	const u32 mark = user_program_expect_passes(ktest_self, user_program_syscall_fuzz,
						    user_program_syscall_fuzz_end, 1500);
	KTEST_EXPECT(!ktest_logged_since(mark, "Oops"));
	KTEST_EXPECT(!ktest_logged_since(mark, "WARNING"));
}

} // namespace kernel
