// The scheduler's own view: the one run queue and the table of operations each scheduling
// class provides. The core walks the classes in precedence order (stop, deadline,
// real-time, fair, idle) and calls their slots with interrupts disabled, which is the run
// queue's lock on this single processor.
#pragma once

#include <kernel/sched.h>
#include <kernel/types.h>

#include "deadline_queue.h"
#include "fair_queue.h"
#include "rt_queue.h"

namespace kernel {

struct run_queue;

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

} // namespace kernel
