// Softirqs: ten numbered deferred halves of interrupt work that run when a hard interrupt
// returns, when bottom halves are enabled again, or in "ksoftirqd/%u" when they keep coming
// back; and hard-interrupt entry and exit, which keep the context fields of preempt_count.
// Tasklets (kernel/tasklet.h) run on two of them.
#pragma once

#include <kernel/types.h>

namespace kernel {

struct task_struct;

enum softirq_nr : unsigned {
	HI_SOFTIRQ = 0,
	TIMER_SOFTIRQ = 1,
	NET_TX_SOFTIRQ = 2,
	NET_RX_SOFTIRQ = 3,
	BLOCK_SOFTIRQ = 4,
	BLOCK_IOPOLL_SOFTIRQ = 5,
	TASKLET_SOFTIRQ = 6,
	SCHED_SOFTIRQ = 7,
	HRTIMER_SOFTIRQ = 8,
	RCU_SOFTIRQ = 9,
	NR_SOFTIRQS = 10,
};

// One entry of the vector; the handler is called with its own entry.
struct softirq_action {
	void (*action)(softirq_action *self);
};

// The names used in messages ("HI", "TIMER", ...).
extern const char *const softirq_names[NR_SOFTIRQS];
// How often each softirq has run, for the statistics files.
extern u32 softirq_run_counts[NR_SOFTIRQS];
// The per-CPU thread that takes over recurring softirqs; null until it exists.
extern task_struct *ksoftirqd_task;

// Installs handler as softirq nr. Start-up only.
void softirq_set_handler(unsigned nr, void (*handler)(softirq_action *self));
// Marks nr pending; interrupts must be disabled.
void softirq_mark_pending(unsigned nr);
// Marks nr pending and, outside interrupt context, wakes ksoftirqd; interrupts disabled.
void softirq_raise_irqoff(unsigned nr);
// The same from any context.
void softirq_raise(unsigned nr);
// The pending bits (bit n: softirq n).
u32 softirq_pending();
// Runs pending softirqs: at most 10 passes and 2 ms, then the rest goes to ksoftirqd. Called
// with interrupts disabled, outside interrupt context; returns with them disabled.
void softirq_handle_pending();
// Runs pending softirqs with interrupts disabled around it; the caller is not in interrupt
// context.
void softirq_run_pending();
// The same, but does nothing in interrupt context.
void softirq_try_run_pending();

// Entry and exit of every hard interrupt (the board dispatcher calls them around the
// handler); the exit runs pending softirqs when it leaves interrupt context.
void hardirq_enter();
void hardirq_exit();

// Sets up the tasklet softirqs. Called once from the start-up sequence.
void tasklet_softirq_init();
// The test and the work of the per-CPU thread "ksoftirqd/%u".
bool ksoftirqd_has_work(unsigned cpu);
void ksoftirqd_work(unsigned cpu);

} // namespace kernel
