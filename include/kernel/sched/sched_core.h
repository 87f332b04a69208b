// The scheduler core's services for the rest of the kernel: the start of a new task, the
// tick, priorities and nice values, the idle task and loop, start-up, the run-queue counts,
// the load average and the CPU-time accounting. Sleeping and waking are in sched_sleep.h,
// the voluntary preemption points in cond_resched.h.
#pragma once

#include <kernel/sched/task_state.h>
#include <kernel/types.h>

namespace kernel {

// The start of a new task, called by fork in this order. sched_fork_setup: 0, or -EAGAIN
// for a deadline parent (deadline tasks cannot fork). sched_wake_new_task queues the child.
// sched_fork_tail is the child's first code after its first switch (prev: the task that ran
// before it); it also stores the child's thread id where the child asked for it.
[[nodiscard]] int sched_fork_setup(unsigned long clone_flags, task_struct *p);
void sched_wake_new_task(task_struct *p);
void sched_fork_tail(task_struct *prev);

// The scheduler's part of every tick (hard-interrupt context).
void sched_tick();

// The task's total runtime (ns), brought up to date for the running task.
[[nodiscard]] u64 task_runtime_ns(task_struct *p);

// Nice values and priorities.
void set_user_nice(task_struct *p, long nice);
[[nodiscard]] bool task_can_nice(const task_struct *p, int nice);
[[nodiscard]] int task_nice(const task_struct *p);
void sched_pi_setprio(task_struct *p, int prio);
[[nodiscard]] int task_user_prio(const task_struct *p);

// Start-up: the run queue with the boot task current (before interrupts are enabled); the
// fair class's granularity for one processor (by the init thread).
void sched_core_init();
void sched_granularity_init();

// The idle task: the boot task moves into the idle class and then runs the idle loop for
// ever.
void sched_boot_task_to_idle(task_struct *p);
[[noreturn]] void idle_loop_run();
[[nodiscard]] bool is_idle_task(task_struct *p);
// Empty architecture hooks of the idle loop.
void idle_hook_prepare();
void idle_hook_enter();
void idle_hook_exit();

// Read-only counts of the run queue.
[[nodiscard]] u32 rq_nr_running();
[[nodiscard]] u64 rq_nr_switches();
[[nodiscard]] u32 rq_nr_iowait();
[[nodiscard]] bool single_task_running();

// Reports "BUG: scheduling while atomic" for the task.
void sched_atomic_bug_report(task_struct *p);

// Load averages: fixed point with 11 fraction bits (2048 = 1.0) for 1, 5 and 15 minutes,
// sampled every 501 ticks.
constexpr unsigned FSHIFT = 11;
constexpr unsigned long FIXED_1 = 1ul << FSHIFT;
constexpr unsigned long LOAD_FREQ = 501;	// 5 s + 1 tick
constexpr unsigned long EXP_1 = 1884;
constexpr unsigned long EXP_5 = 2014;
constexpr unsigned long EXP_15 = 2037;
extern unsigned long avenrun[3];
// Stores (average + offset) << shift for each of the three.
void loadavg_read(unsigned long *loads, unsigned long offset, int shift);
// Called on every tick by the jiffies advance.
void loadavg_update();

// Per-processor CPU time in ticks (10 ms), in the order of the per-processor statistics.
enum cpu_time_slot : unsigned {
	CPUTIME_USER,
	CPUTIME_NICE,
	CPUTIME_SYSTEM,
	CPUTIME_SOFTIRQ,
	CPUTIME_IRQ,
	CPUTIME_IDLE,
	CPUTIME_IOWAIT,
	CPUTIME_STEAL,
	CPUTIME_GUEST,
	CPUTIME_GUEST_NICE,
	NR_CPUTIME_SLOTS,
};
struct cpu_time_stats {
	u64 slot[NR_CPUTIME_SLOTS];
};
extern cpu_time_stats cpu_time;

// One tick for the task the tick interrupted (user_tick: it was in user mode): the
// processor's slot counts one, the task's user or system total 10 ms.
void cputime_account_tick(task_struct *p, int user_tick);

// The reported user and system ticks of precise runtime_ns, split in the proportion of the
// tick counts utime and stime. The stored pair *reported_user/*reported_system never
// decreases; the results are the stored pair afterwards.
void cputime_scale_to_runtime(u64 utime, u64 stime, u64 runtime_ns, u64 *reported_user,
			      u64 *reported_system);
// The same for a task's own totals and runtime, with its stored pair; in nanoseconds (whole
// ticks), as the task record keeps them.
void task_cputime_scaled(task_struct *p, u64 *out_user, u64 *out_system);

// A thread group's user and system totals and runtime (ns): the exited threads' and every
// live thread's, a running thread's runtime brought up to date.
struct task_cputime {
	u64 utime;
	u64 stime;
	u64 sum_exec_runtime;
};
void group_cputime_sum(task_struct *p, task_cputime *out);
// The reported user and system times of a thread group (ns), scaled the same way against
// the group's stored pair.
void group_cputime_scaled(task_struct *p, u64 *out_user, u64 *out_system);

} // namespace kernel
