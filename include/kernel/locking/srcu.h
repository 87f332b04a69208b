// Sleepable RCU: readers of a domain may sleep inside their section, so each domain counts
// its readers per index and the writer side waits for the count of the index that new
// readers no longer use to drain.
#pragma once

#include <kernel/locking/rcu_head.h>
#include <kernel/types.h>
#include <kernel/workqueue/work_queue.h>

namespace kernel {

// One processor's counters: lock counts and sequence counts, one per index.
struct srcu_counters {
	u32 lock_count[2];
	u32 seq[2];
};
static_assert(sizeof(srcu_counters) == 16);

struct srcu_batch {
	rcu_head *head;
	rcu_head **tail;
};

struct srcu_struct {
	u32 completed;			// bit 0: the index new readers take
	srcu_counters *counters;	// per processor
	bool running;			// the work or a synchronous waiter drives the batches
	srcu_batch queue;		// new callbacks
	srcu_batch check0;		// waiting for the first zero check
	srcu_batch check1;		// waiting for the second zero check
	srcu_batch done;		// ready to run
	delayed_work work;		// process_srcu, on "events_power_efficient"
};

// 0 or -ENOMEM.
[[nodiscard]] int init_srcu_struct(srcu_struct *sp);
// Frees the counters; warns and keeps them when readers are still inside.
void cleanup_srcu_struct(srcu_struct *sp);
// Enter a read-side section; the index goes to the matching unlock. Any context.
[[nodiscard]] int __srcu_read_lock(srcu_struct *sp);
void __srcu_read_unlock(srcu_struct *sp, int idx);
u32 srcu_batches_completed(srcu_struct *sp);
// Queues func(head) for after the domain's next grace period. Never sleeps.
void call_srcu(srcu_struct *sp, rcu_head *head, rcu_callback_fn func);
// Return once every reader that was inside when called has left. Process context; sleep.
void synchronize_srcu(srcu_struct *sp);
void synchronize_srcu_expedited(srcu_struct *sp);
void srcu_barrier(srcu_struct *sp);
// The domain's work function.
void process_srcu(work_struct *work);

} // namespace kernel
