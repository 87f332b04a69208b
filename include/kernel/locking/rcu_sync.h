// Waiting for RCU readers: the caller sleeps until every read-side section that was running
// when it called has ended. Objects unlinked before the call may then be freed or reused.
#pragma once

#include <kernel/locking/rcu_head.h>

namespace kernel {

// synchronize_sched and synchronize_rcu are the library's environment (lib/env.h). On one
// processor a caller outside every read-side section is a quiescent state already, so each
// is only a voluntary reschedule point.
// Returns once a callback queued through call (call_rcu_sched, call_rcu_bh) has run, so
// every callback queued through it before has run too. Process context; may sleep.
void wait_rcu_gp(void (*call)(rcu_head *head, rcu_callback_fn func));
// Returns once every callback queued so far, of both flavours, has run.
void rcu_barrier();

} // namespace kernel
