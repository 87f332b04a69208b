// The scheduler's own view: the one run queue and the table of operations each scheduling
// class provides. The core walks the classes in precedence order (stop, deadline,
// real-time, fair, idle) and calls their slots with interrupts disabled, which is the run
// queue's lock on this single processor.
#pragma once

#include <kernel/sched/sched.h>
#include <kernel/types.h>
#include <uapi/sched.h>

#include "class/deadline_queue.h"
#include "class/fair_queue.h"
#include "class/rt_queue.h"

namespace kernel {

struct run_queue;
struct thread_info;

// Enqueue flags, dequeue flags and wake flags.
constexpr int ENQUEUE_WAKEUP = 1;
constexpr int ENQUEUE_HEAD = 2;
constexpr int ENQUEUE_REPLENISH = 8;
constexpr int DEQUEUE_SLEEP = 1;
constexpr int WF_SYNC = 1;
constexpr int WF_FORK = 2;

// What pick_next_task returns when the walk must start again from the stop class.
inline task_struct *const RETRY_TASK = reinterpret_cast<task_struct *>(~uintptr_t(0));

struct scheduling_class {
	const scheduling_class *next;
	void (*enqueue_task)(run_queue *rq, task_struct *p, int flags);
	void (*dequeue_task)(run_queue *rq, task_struct *p, int flags);
	void (*yield_task)(run_queue *rq);
	bool (*yield_to_task)(run_queue *rq, task_struct *p, bool preempt);
	void (*check_preempt_curr)(run_queue *rq, task_struct *p, int flags);
	task_struct *(*pick_next_task)(run_queue *rq, task_struct *prev);
	void (*put_prev_task)(run_queue *rq, task_struct *p);
	void (*set_curr_task)(run_queue *rq);
	void (*task_tick)(run_queue *rq, task_struct *p, int queued);
	void (*task_fork)(task_struct *p);
	void (*task_dead)(task_struct *p);
	void (*switched_from)(run_queue *rq, task_struct *p);
	void (*switched_to)(run_queue *rq, task_struct *p);
	void (*prio_changed)(run_queue *rq, task_struct *p, int oldprio);
	unsigned int (*get_rr_interval)(run_queue *rq, task_struct *p);
	void (*update_curr)(run_queue *rq);
};

extern const scheduling_class stop_class;
extern const scheduling_class deadline_class;
extern const scheduling_class rt_class;
extern const scheduling_class fair_class;
extern const scheduling_class idle_class;

struct run_queue {
	u32 nr_running;
	unsigned long cpu_load[5];
	unsigned long last_load_update_tick;
	s32 skip_clock_update;
	u32 load_weight;
	u32 load_inv_weight;
	u32 nr_load_updates;
	u64 nr_switches;
	fair_queue fair;
	rt_queue rt;
	deadline_queue dl;
	u32 nr_uninterruptible;
	task_struct *curr;
	task_struct *idle;
	task_struct *stop;
	mm_struct *prev_mm;		// released after the switch
	u64 clock;
	u64 clock_task;
	u32 nr_iowait;
	unsigned long calc_load_update;
	long calc_load_active;
};

// The one run queue.
extern run_queue runqueue;

// Weights of the fair class by static prio - 100 (nice -20 first) and their inverses
// 2^32 / weight; the idle policy has a weight of its own.
constexpr int NICE_0_LOAD = 1024;
constexpr u32 WEIGHT_IDLEPRIO = 3;
constexpr u32 WMULT_IDLEPRIO = 1431655765;
extern const u32 prio_to_weight[40];
extern const u32 prio_to_wmult[40];

constexpr int MAX_PRIO = 140;
constexpr int DEFAULT_PRIO = 120;

// Run-queue operations the classes use. All run with interrupts off.
// rq_clock_update reads the scheduler clock; the guarded form leaves the clock alone while
// a skip is pending (a reschedule already decided needs no second read).
void rq_clock_update(run_queue *rq);
void rq_clock_update_guarded(run_queue *rq);
void rq_enqueue_task(run_queue *rq, task_struct *p, int flags);
void rq_dequeue_task(run_queue *rq, task_struct *p, int flags);
void rq_activate_task(run_queue *rq, task_struct *p, int flags);
void rq_deactivate_task(run_queue *rq, task_struct *p, int flags);
void rq_resched_current(run_queue *rq);
void rq_check_preempt(run_queue *rq, task_struct *p, int wake_flags);
[[nodiscard]] run_queue *sched_lock_task_rq(task_struct *p, u32 *flags);
[[nodiscard]] bool task_is_current(const task_struct *p);

// The thread information at the base of a task's kernel stack, and its need-resched flag.
[[nodiscard]] thread_info *task_ti(task_struct *p);
[[nodiscard]] bool task_need_resched(task_struct *p);

// Loads a task's weight and inverse from its static prio and policy.
void task_load_weight_set(task_struct *p);
// The switch tail on the incoming side (interrupts off on entry, on at return).
void schedule_finish_switch(task_struct *prev);
// Makes p the idle task and the run queue's current one.
void sched_init_idle_task(task_struct *p);

// The fair class's tunables (ns): base values and the effective ones that start-up copies.
extern u32 sysctl_sched_latency;
extern u32 sysctl_sched_min_granularity;
extern u32 sysctl_sched_wakeup_granularity;
extern int sysctl_sched_child_runs_first;
void fair_queue_init(fair_queue *cfs);
void fair_tunables_apply();

// Start-up of the real-time and deadline classes, called by sched_core_init in this order:
// the global real-time budget from its sysctls, then the real-time sub-queue (empty, its
// allowed runtime taken from the budget), then the deadline sub-queue.
void rt_budget_init();
void rt_queue_init(rt_queue *rt);
void deadline_queue_init(deadline_queue *dl);

// Load history of the run queue, once per tick from sched_tick.
void rq_load_history_update(run_queue *rq);
// The global next load-average sample time (jiffies), and one sample of the three averages
// for the given number of active tasks.
void loadavg_next_sample_set(unsigned long when);
void loadavg_sample(unsigned long *averages, long active);
// The scheduler clock at a given jiffies_64 value.
[[nodiscard]] u64 sched_clock_at(u64 jiffies64);
// The clock the run queue reads: 0 until sched_clock_start.
[[nodiscard]] u64 rq_sched_clock();

} // namespace kernel
