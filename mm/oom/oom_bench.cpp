// The cost of one kill: from the killer's entry, which the allocation that failed reaches at
// once while reclaim frees nothing, through the report, the choice and SIGKILL, to the
// victim's exit and its parent's wait. oom_hog takes memory until it is killed. The report
// goes out on the serial console, which costs most of it; the second figure keeps it in
// the log only.
#include <kernel/kbench.h>
#include <kernel/mm/mm.h>
#include <kernel/mm/reclaim/oom.h>
#include <kernel/notifier.h>
#include <kernel/printk/printk.h>
#include <ktest/user_program_runner.h>

extern "C" const kernel::u8 user_program_oom_hog[], user_program_oom_hog_end[];

namespace kernel {

namespace {

constexpr u32 watchdog_ticks = 2000;

bool kill_started;

// The first call of the chain opens the measured stretch.
int
kill_start_mark(notifier_block *, unsigned long, void *)
{
	if (!kill_started) {
		kill_started = true;
		kbench_setup_done();
	}
	return NOTIFY_DONE;
}

u32
kill_measure(const char *name)
{
	notifier_block mark = {kill_start_mark, nullptr, 0};
	if (register_oom_notifier(&mark))
		return 0;
	// The hog meets the killer at its faults, not at a refused mapping.
	const int overcommit = sysctl_overcommit_memory;
	sysctl_overcommit_memory = 1;
	kill_started = false;
	user_run run;
	const int err = user_program_run(user_program_oom_hog,
					 u32(user_program_oom_hog_end - user_program_oom_hog),
					 watchdog_ticks, &run);
	kbench_teardown_begins();
	sysctl_overcommit_memory = overcommit;
	(void)unregister_oom_notifier(&mark);
	if (err || !kill_started || !run.exited || (run.status & 0x7f) != 9)
		printk(KERN_ERR "%s: the hog was not killed\n", name);
	return 1;
}

} // namespace

KBENCH(oom_failed_allocation_to_victim_exit, "kill")
{
	return kill_measure("oom_failed_allocation_to_victim_exit");
}

KBENCH(oom_failed_allocation_to_victim_exit_log_only, "kill")
{
	const int level = console_loglevel;
	console_loglevel = 1;
	const u32 kills = kill_measure("oom_failed_allocation_to_victim_exit_log_only");
	console_loglevel = level;
	return kills;
}

} // namespace kernel
