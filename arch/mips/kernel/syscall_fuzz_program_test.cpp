// A bounded random run of system calls from user space: the program must end (every child
// by itself or by its watchdog) with the kernel still serving and no memory lost, and the
// kernel must have printed nothing that marks a fault of its own.
#include <kernel/ktest.h>

#include "user_program_runner.h"

extern "C" const kernel::u8 user_program_syscall_fuzz[], user_program_syscall_fuzz_end[];

namespace kernel {

KTEST(syscall_fuzz, random_calls_leave_the_kernel_serving)
{
	const u32 mark = ktest_log_mark();
	user_run run;
	KTEST_EXPECT_EQ(user_program_run(user_program_syscall_fuzz,
					 u32(user_program_syscall_fuzz_end - user_program_syscall_fuzz),
					 1500, &run),
			0);
	KTEST_EXPECT(run.exited);
	KTEST_EXPECT_EQ(run.status, 0);
	KTEST_EXPECT(ktest_logged_since(mark, " passed, 0 failed"));
	KTEST_EXPECT(!ktest_logged_since(mark, "Oops"));
	KTEST_EXPECT(!ktest_logged_since(mark, "WARNING"));
}

} // namespace kernel
