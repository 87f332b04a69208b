// Deferred freeing under RCU: the callback runs once every reader that might still see the
// object has left its read-side section.
#pragma once

namespace kernel {

struct rcu_head {
	rcu_head *next;
	void (*func)(rcu_head *head);
};

// Queues func(head) for after the next grace period. Any context; never sleeps.
void call_rcu(rcu_head *head, void (*func)(rcu_head *head));
// The same after the next RCU-sched grace period (every section with preemption or
// interrupts off has ended).
void call_rcu_sched(rcu_head *head, void (*func)(rcu_head *head));

} // namespace kernel
