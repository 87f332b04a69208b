// Deferred freeing under RCU: the callback runs once every reader that might still see the
// object has left its read-side section. A function value below 4096 is no function but the
// offset of the record inside its object: the object is then freed with kfree.
#pragma once

#include <lib/env.h>

namespace kernel {

// rcu_head and call_rcu are the library's environment (lib/env.h). Ordinary RCU and
// RCU-sched share one list on this kernel.
// The same after the next RCU-sched grace period (every section with preemption or
// interrupts off has ended).
void call_rcu_sched(rcu_head *head, rcu_callback_fn func);
// The same after the next bottom-half grace period (every softirq pass has ended).
void call_rcu_bh(rcu_head *head, rcu_callback_fn func);

// The function value that frees the object holding head at offset bytes with kfree.
inline rcu_callback_fn
rcu_free_offset(unsigned long offset)
{
	return reinterpret_cast<rcu_callback_fn>(offset);
}

} // namespace kernel
