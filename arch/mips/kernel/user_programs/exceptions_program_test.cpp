// Exceptions from user mode, from the outside: the exceptions program of usr/ runs as a
// process of its own and must report every case passed, and every misaligned access it
// says it made must have been counted as fixed up. A loop of getpid calls gives the cost of
// the cheapest round trip into the kernel as user mode sees it.
#include <asm/syscall.h>
#include <asm/traps.h>
#include <kernel/kbench.h>
#include <kernel/ktest.h>
#include <kernel/mm/mm.h>
#include <kernel/printk/printk.h>
#include <ktest/user_program_check.h>
#include <lib/text/vsprintf.h>
#include <uapi/unistd.h>

extern "C" const kernel::u8 user_program_exceptions[], user_program_exceptions_end[];
extern "C" const kernel::u8 user_program_getpid_loop[], user_program_getpid_loop_end[];

namespace kernel {

namespace {

constexpr u32 watchdog_ticks = 100;

} // namespace

KTEST(exceptions_program, exceptions_program_passes_every_case)
{
	const u32 committed = vm_memory_committed();
	const u32 unaligned_before = unaligned_instructions;
	const u32 mark = user_program_expect_passes(ktest_self, user_program_exceptions,
						    user_program_exceptions_end, watchdog_ticks);
	KTEST_EXPECT(ktest_logged_since(mark, "ok a_gap_fault_kills_a_process_without_a_handler"));
	char line[64];
	scnprintf(line, sizeof line, "made %u misaligned accesses the kernel fixed up",
		  unaligned_instructions - unaligned_before);
	KTEST_EXPECT(ktest_logged_since(mark, line));
	KTEST_EXPECT_EQ(vm_memory_committed(), committed);
}

// One getpid from user mode: the stub, the entry, the handler and the way back.
KBENCH(user_syscall_getpid, "call")
{
	user_program_bench_run(user_program_getpid_loop, user_program_getpid_loop_end, "user_syscall_getpid");
	return 1000;
}
} // namespace kernel
