// The scheduling state every task carries for each class: the fair class's weighted
// virtual runtime, the real-time class's run list and slice, and the deadline class's
// reservation. The scheduler owns these fields; nothing else writes them.
#pragma once

#include <kernel/time/hrtimer.h>
#include <kernel/types.h>
#include <lib/list.h>
#include <lib/tree/rbtree.h>

namespace kernel {

struct fair_entity {
	u32 weight;
	u32 inv_weight;		// 2^32 / weight
	rbtree_node run_node;	// in the fair queue's tree while queued and not current
	u32 on_rq;
	u64 exec_start;		// task clock at the last accounting
	u64 sum_exec_runtime;	// ns
	u64 vruntime;
	u64 prev_sum_exec_runtime;	// sum_exec_runtime when last picked
};

struct rt_entity {
	list_link run_list;
	u32 timeout;		// watchdog ticks
	unsigned long watchdog_stamp;
	u32 time_slice;		// round-robin ticks left
};

struct deadline_entity {
	rbtree_node rb_node;
	u64 dl_runtime;		// reservation, ns
	u64 dl_deadline;	// relative deadline, ns
	u64 dl_period;		// ns
	u64 dl_bw;		// runtime / period, 20-bit fixed point
	s64 runtime;		// left in this period, ns
	u64 deadline;		// absolute, run-queue clock
	u32 flags;
	u32 dl_throttled;
	u32 dl_new;
	u32 dl_boosted;
	hrtimer dl_timer;	// replenishment
};

} // namespace kernel
