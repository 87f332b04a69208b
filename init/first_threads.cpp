// The rest of start-up: the init thread (process 1) and the kernel-thread daemon (process 2)
// are created, and the boot task becomes the idle task. The init thread runs the init
// functions level by level, each level's boot options applied first, and then goes on to
// the first program (first_program.cpp); the test image runs its suites just before that.
#include <kernel/workqueue/async.h>
#include <kernel/sched/completion.h>
#include <kernel/device/driver_model.h>
#include <kernel/sched/fork.h>
#include <kernel/init/init.h>
#include <kernel/init/init_options.h>
#include <kernel/init/initcall.h>
#include <kernel/sched/kthread.h>
#include <kernel/mm/mm_init.h>
#include <kernel/module/moduleparam.h>
#include <kernel/notifier.h>
#include <kernel/mm/page_alloc.h>
#include <kernel/sched/pid.h>
#include <kernel/printk/printk.h>
#include <kernel/random.h>
#include <kernel/locking/rcupdate.h>
#include <kernel/sched/sched.h>
#include <kernel/sched/sched_core.h>
#include <kernel/sched/sched_sleep.h>
#include <kernel/mm/shmem_fs.h>
#include <kernel/module/umh.h>
#include <kernel/file/file.h>
#include <lib/compiler.h>
#include <lib/string.h>

#include "first_program.h"

extern "C" char __init_begin[], __init_end[];

namespace kernel {

void boot_suites_run();
void init_memory_free();

completion kthreadd_started = {0, {{&kthreadd_started.wait.task_list, &kthreadd_started.wait.task_list}}};
pid *cad_pid;
int system_state;

namespace {

__init void
initcalls_run(initcall_t *from, initcall_t *to)
{
	for (initcall_t *fn = from; fn < to; fn++)
		(void)initcall_run_one(*fn);
}

// Each level's kernel parameters are applied from a fresh copy of the command line just
// before the level runs; everything else on the line is passed over.
__init void
initcall_levels_run()
{
	for (int level = 0; level < 8; level++) {
		if (cmdline_saved && cmdline_level_scratch) {
			strcpy(cmdline_level_scratch, cmdline_saved);
			(void)params_parse_string(initcall_level_titles[level], cmdline_level_scratch,
						  kernel_param_table(), kernel_param_count(), level,
						  level, option_string_repair);
		}
		initcalls_run(initcall_level_bounds[level], initcall_level_bounds[level + 1]);
	}
}

__init void
first_process_setup()
{
	wait_for_completion(&kthreadd_started);
	// Scheduling works now: allocations may sleep, start I/O and reclaim.
	alloc_flags_allowed_mask = GFP_ALLOWED_ALL;
	cad_pid = get_task_pid(get_current(), PIDTYPE_PID);

	initcalls_run(__initcall_start, initcall_level_bounds[0]);
	sched_granularity_init();

	(void)khelper_workqueue_init();
	shmem_boot_setup();
	driver_model_init();
	usermodehelper_set_depth(0);

	initcall_levels_run();
	(void)random_int_secret_setup();
}

int
first_process_main(void *)
{
	first_process_setup();
	async_synchronize_full();
	boot_suites_run();
	first_program_console_and_root();
	init_memory_free();
	system_state = SYSTEM_RUNNING;
	fput_deferred_flush();
	return first_program_run();
}

} // namespace

// Only the boot-only region itself: the read-only and initialised data behind it stay.
void
init_memory_free()
{
	(void)free_reserved_area(__init_begin, __init_end, 0xcc, "unused kernel");
}

[[noreturn]] void
boot_spawn_first_threads()
{
	(void)kthread_fork(first_process_main, nullptr, CLONE_FS);
	const long daemon = kthread_fork(kthreadd_main, nullptr, CLONE_FS | CLONE_FILES);
	if (daemon > 0) {
		rcu_read_lock();
		kthreadd_task = task_lookup_by_pid_in_ns(int(daemon), &init_pid_ns);
		rcu_read_unlock();
	}
	complete_all(&kthreadd_started);

	sched_boot_task_to_idle(&init_task);
	schedule_preempt_off();
	idle_loop_run();
}

} // namespace kernel
