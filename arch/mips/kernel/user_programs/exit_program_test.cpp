// Exit, wait and the process-attribute calls from the outside: the test programs of usr/
// run as processes of their own and must report every case passed; the cost of one short
// child (fork, exit, wait) is counted from user mode; and process 1's exit stops the system,
// in a suite of its own that acts only when it alone is named on the boot arguments
// ("ktest=exit_kills_init"), for the boot test that expects the panic.
#include <asm/syscall.h>
#include <kernel/init/init.h>
#include <kernel/kbench.h>
#include <kernel/ktest.h>
#include <kernel/mm/mm.h>
#include <kernel/printk/printk.h>
#include <kernel/sched/exit.h>
#include <kernel/sched/sched.h>
#include <ktest/user_program_check.h>
#include <lib/string.h>
#include <uapi/unistd.h>

extern "C" const kernel::u8 user_program_wait_exit[], user_program_wait_exit_end[];
extern "C" const kernel::u8 user_program_process_attributes[],
	user_program_process_attributes_end[];
extern "C" const kernel::u8 user_program_fork_loop[], user_program_fork_loop_end[];

namespace kernel {

namespace {

// Ticks of 2 million instructions each: far more than the programs need.
constexpr u32 watchdog_ticks = 200;

} // namespace

KTEST(exit, wait_program_passes_every_case)
{
	const u32 committed = vm_memory_committed();
	const u32 mark = user_program_expect_passes(ktest_self, user_program_wait_exit,
						    user_program_wait_exit_end, watchdog_ticks);
	KTEST_EXPECT(ktest_logged_since(mark, "ok the_orphan_is_our_child_now"));
	// The orphan without a subreaper reports from process 1's side, where the runner reaped it.
	KTEST_EXPECT(ktest_logged_since(mark, "ok an_orphan_is_adopted_by_process_1"));
	// Every process of the run was reaped, and its memory went with it.
	KTEST_EXPECT_EQ(vm_memory_committed(), committed);
}

KTEST(exit, attribute_program_passes_every_case)
{
	(void)user_program_expect_passes(ktest_self, user_program_process_attributes,
					 user_program_process_attributes_end, watchdog_ticks);
}

KTEST(exit_kills_init, process_1_exit_panics)
{
	if (!ktest_named_alone("exit_kills_init"))
		return;
	do_exit(wait_status_exited(1));
}

// One short-lived child as user mode sees it: fork, the child's first run and exit, the
// parent's wait and the release of the child.
KBENCH(fork_exit_wait, "child")
{
	user_program_bench_run(user_program_fork_loop, user_program_fork_loop_end, "fork_exit_wait");
	return 100;
}
} // namespace kernel
