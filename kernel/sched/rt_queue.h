// The real-time class's part of the run queue, and the global real-time bandwidth.
#pragma once

#include <kernel/hrtimer.h>
#include <kernel/types.h>
#include <lib/list.h>

namespace kernel {

constexpr int MAX_RT_PRIO = 100;

struct rt_queue {
	list_link queue[MAX_RT_PRIO];	// rt_entity.run_list, FIFO per prio
	u32 bitmap[(MAX_RT_PRIO + 31) / 32];	// prios with a non-empty list
	u32 rt_nr_running;
	u32 rt_queued;		// 1 while counted in the run queue's runnable count
	u32 rt_throttled;
	u64 rt_time;		// runtime used in this period, ns
	u64 rt_runtime;		// allowed per period, ns (all ones: unlimited)
};

struct rt_budget {
	u64 rt_period;		// ns
	u64 rt_runtime;		// ns per period, all ones = unlimited
	hrtimer rt_period_timer;
};

} // namespace kernel
