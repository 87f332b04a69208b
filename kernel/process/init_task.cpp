// The boot task "swapper": process 0, a kernel thread on the kernel's own address space,
// running on the static stack the entry code starts on. Its all_tasks_link heads the list of
// thread-group leaders; it becomes the idle task once the first threads exist.
#include <asm/thread_info.h>
#include <kernel/cred/cred.h>
#include <kernel/file/fdtable.h>
#include <kernel/file/fs_struct.h>
#include <kernel/mm/mm.h>
#include <kernel/sched/nsproxy.h>
#include <kernel/sched/pid.h>
#include <kernel/sched/sched.h>
#include <kernel/signal/signal.h>

namespace kernel {

namespace {

constexpr task_rlimit unlimited = {RLIM_INFINITY, RLIM_INFINITY};
constexpr int DEFAULT_PRIO = 120;	// nice 0
constexpr u32 TIMER_SLACK_NS = 50000;

#define SELF_LINK(field) {&init_task.field, &init_task.field}

} // namespace

// Limits as the first program inherits them: 8 MB of stack, no core files, 1024 open files
// (4096 at most), 64 KB of locked memory, 800 KB of message queues, no nice or real-time
// headroom without privilege, everything else unlimited until the task cache sizes the
// process and pending-signal limits.
task_struct init_task = {
	.run_state = TASK_RUNNING,
	.kernel_stack = &init_thread_union,
	.ref_count = 2,
	.task_flags = TF_KTHREAD,
	.prio = DEFAULT_PRIO,
	.normal_prio = DEFAULT_PRIO,
	.static_prio = DEFAULT_PRIO,
	.cpus_allowed = 1,
	.all_tasks_link = SELF_LINK(all_tasks_link),
	.mm = nullptr,
	.mm_in_use = &init_mm,
	.area_cache_seq = 0,
	.area_cache = {},
	.exit_notify_signal = 0,
	.personality = 0,
	.birth_parent = &init_task,
	.signal_parent = &init_task,
	.child_list = SELF_LINK(child_list),
	.sibling_link = SELF_LINK(sibling_link),
	.leader = &init_task,
	.tracees = SELF_LINK(tracees),
	.tracee_link = SELF_LINK(tracee_link),
	.pid_links = {{.node = {}, .id = &boot_pid},
		      {.node = {}, .id = &boot_pid},
		      {.node = {}, .id = &boot_pid}},
	.thread_link = SELF_LINK(thread_link),
	.group_thread_link = SELF_LINK(group_thread_link),
	.cpu_timers = {SELF_LINK(cpu_timers[0]), SELF_LINK(cpu_timers[1]),
		       SELF_LINK(cpu_timers[2])},
	.objective_cred = &boot_cred,
	.subjective_cred = &boot_cred,
	.comm = "swapper",
	.nsproxy = &init_nsproxy,
	.sysv_shm_list = SELF_LINK(sysv_shm_list),
	.fs = &init_fs,
	.files = &init_files,
	.signal = &init_signals,
	.sighand = &init_sighand,
	.pending = {.list = SELF_LINK(pending.list), .signal = {}},
	.pi_state_list = SELF_LINK(pi_state_list),
	.dirtied_pause = 32,
	.timer_slack_ns = TIMER_SLACK_NS,
	.default_timer_slack_ns = TIMER_SLACK_NS,
	.rlim = {unlimited, unlimited, unlimited, {8u << 20, RLIM_INFINITY}, {0, RLIM_INFINITY},
		 {1024, 4096}, unlimited, unlimited, unlimited, {65536, 65536}, unlimited,
		 unlimited, {819200, 819200}, {0, 0}, {0, 0}, unlimited},
};

} // namespace kernel
