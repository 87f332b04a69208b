// Benchmarks measured from user mode: the loop program brackets the part to count with two
// calls of an unused system-call slot (argument 0 starts the count, 1 ends it), so that its
// loading, start-up and exit stay out of the figure.
#include <asm/syscall.h>
#include <kernel/kbench.h>
#include <kernel/printk/printk.h>
#include <ktest/user_program_runner.h>
#include <uapi/unistd.h>

namespace kernel {

namespace {

long
bench_mark(u32 which)
{
	if (which == 0)
		kbench_setup_done();
	else
		kbench_teardown_begins();
	return 0;
}

} // namespace

void
user_program_bench_run(const u8 *start, const u8 *end, const char *name)
{
	syscall_slot_borrow slot(__NR_unused_4018, reinterpret_cast<syscall_handler>(&bench_mark));
	user_run run;
	if (user_program_run(start, u32(end - start), 400, &run) || !run.exited || run.status)
		printk(KERN_ERR "%s: the loop program did not run\n", name);
}

} // namespace kernel
