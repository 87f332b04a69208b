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

} // namespace kernel
