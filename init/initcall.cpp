// Init functions: the level tables the start-up walk runs, and the call of one function with
// the repair of what it left unbalanced.
#include <kernel/printk/bug.h>
#include <kernel/init/initcall.h>
#include <kernel/irq/irqflags.h>
#include <kernel/module/moduleparam.h>
#include <kernel/sched/preempt.h>
#include <kernel/printk/printk.h>
#include <kernel/time/ktime.h>
#include <kernel/sched/task_ident.h>
#include <lib/string.h>

extern "C" kernel::initcall_t __initcall0_start[], __initcall1_start[], __initcall2_start[],
	__initcall3_start[], __initcall4_start[], __initcall5_start[], __initcall6_start[],
	__initcall7_start[], __initcall_end[];

namespace kernel {

initcall_t *const initcall_level_bounds[9] = {
	__initcall0_start, __initcall1_start, __initcall2_start, __initcall3_start,
	__initcall4_start, __initcall5_start, __initcall6_start, __initcall7_start,
	__initcall_end,
};

const char *const initcall_level_titles[8] = {
	"early", "core", "postcore", "arch", "subsys", "fs", "device", "late",
};

bool initcall_debug;
kernel_param_register(initcall_debug, "initcall_debug", &param_ops_bool, 0644, &initcall_debug);

namespace {

int
caller_pid()
{
	return __task_pid_nr_ns(get_current(), PIDTYPE_PID, nullptr);
}

s64
monotonic_ns()
{
	return ktime_get();
}

int
initcall_call_timed(initcall_t fn)
{
	printk(KERN_DEBUG "calling  %pF @ %i\n", reinterpret_cast<void *>(fn), caller_pid());
	s64 start = monotonic_ns();
	int result = fn();
	s64 elapsed = monotonic_ns() - start;
	printk(KERN_DEBUG "initcall %pF returned %d after %lld usecs\n",
	       reinterpret_cast<void *>(fn), result, (long long)(elapsed >> 10));
	return result;
}

} // namespace

int
initcall_run_one(initcall_t fn)
{
	u32 count = preempt_count();
	int result = initcall_debug ? initcall_call_timed(fn) : fn();

	char message[64] = "";
	if (preempt_count() != count) {
		strlcpy(message, "preemption imbalance ", sizeof message);
		preempt_count_set(count);
	}
	if (irqs_disabled()) {
		strlcat(message, "disabled interrupts ", sizeof message);
		local_irq_enable();
	}
	if (message[0])
		warn_slowpath_fmt("init/main", 828, "initcall %pF returned with %s\n",
				  reinterpret_cast<void *>(fn), message);
	return result;
}

} // namespace kernel
