// The real-time class's part of the run queue, and the global real-time bandwidth that
// throttles the real-time and deadline classes together.
#pragma once

#include <kernel/time/hrtimer.h>
#include <kernel/types.h>
#include <kernel/uaccess/user_ptr.h>
#include <lib/list.h>

namespace kernel {

constexpr int MAX_RT_PRIO = 100;
constexpr u64 RUNTIME_INF = ~0ull;	// an unlimited budget
constexpr int RR_TIMESLICE = 10;	// jiffies: 100 ms

struct rt_queue {
	list_link queue[MAX_RT_PRIO];	// rt_entity.run_list, FIFO per prio
	// Bit i set while list i is non-empty; bit MAX_RT_PRIO is always set so that the
	// search for the first set bit needs no bound.
	u32 bitmap[(MAX_RT_PRIO + 32) / 32];
	u32 rt_nr_running;
	u32 rt_queued;		// 1 while counted in the run queue's runnable count
	u32 rt_throttled;
	u64 rt_time;		// runtime used in this period, ns
	u64 rt_runtime;		// allowed per period, ns (RUNTIME_INF: unlimited)
};

struct rt_budget {
	ktime_t rt_period;	// ns
	u64 rt_runtime;		// ns per period, RUNTIME_INF = unlimited
	hrtimer rt_period_timer;	// refills the budget once per period
};

// The one budget, and the sysctls it comes from.
extern rt_budget sched_rt_budget;
extern int sysctl_sched_rt_period;	// µs
extern int sysctl_sched_rt_runtime;	// µs, negative: no throttling
extern int sched_rr_timeslice;		// jiffies

// Whether real-time throttling is on (a non-negative runtime sysctl).
inline bool
rt_bandwidth_enabled()
{
	return sysctl_sched_rt_runtime >= 0;
}

struct sysctl_table;
// The handlers of "sched_rt_period_us" and "sched_rt_runtime_us" (one for both: they are
// validated together) and of "sched_rr_timeslice_ms". May sleep.
int sched_rt_sysctl_handler(const sysctl_table *table, int write, user_ptr<void> buffer,
			    size_t *lenp, s64 *ppos);
int sched_rr_sysctl_handler(const sysctl_table *table, int write, user_ptr<void> buffer,
			    size_t *lenp, s64 *ppos);

// A runtime sysctl value (µs, negative: unlimited) in nanoseconds.
[[nodiscard]] u64 rt_sysctl_runtime_ns(int runtime_us);
// Charges deadline runtime to the real-time budget, so that both classes together keep the
// throttling limit. Interrupts off.
void rt_deadline_runtime_charge(s64 delta);

} // namespace kernel
