// The callback lists of the one-processor RCU, shared by its source and its tests.
#pragma once

#include <kernel/locking/rcu_head.h>
#include <kernel/locking/rcupdate.h>
#include <kernel/types.h>

namespace kernel {

// Callbacks from head up to *donetail are ready; the rest wait for the next quiescent
// state. Both tails point at head when nothing is ready or queued.
struct rcu_callback_list {
	rcu_head *head;
	rcu_head **donetail;
	rcu_head **curtail;
};

extern rcu_callback_list rcu_sched_list;
extern rcu_callback_list rcu_bh_list;

// A quiescent state on one list: everything queued becomes ready; true when that changed
// anything. Interrupts disabled.
bool rcu_list_quiescent(rcu_callback_list *list);
// Runs the ready part of list in queue order.
void rcu_run_done_callbacks(rcu_callback_list *list);

} // namespace kernel
