// Voluntary preemption points: the kernel is not preemptible, so long loops give the
// processor up here when the tick or a wake-up asked for a reschedule.
#pragma once

#include <kernel/irq/bottom_half.h>
#include <kernel/sched/task_state.h>
#include <lib/env.h>

namespace kernel {

// Whether the current task was asked to give up the processor.
[[nodiscard]] bool need_resched();
// _cond_resched is the library's environment (lib/env.h).
// The same with a spinning lock held (there is no lock type of its own on one processor,
// where the lock is interrupt masking): the lock stays held.
int __cond_resched_lock(void *lock);
// With bottom halves disabled (else fatal): re-enables them around the reschedule when the
// caller's own disable is all that is nested.
int __cond_resched_softirq() REQUIRES(bh_off);

// Lets the other runnable tasks go first.
void yield();
// Gives the rest of the slice to task (same class): 1 when it yielded, 0 when it did not,
// -ESRCH when the caller is the only runnable task.
int yield_to(task_struct *task, bool preempt);

} // namespace kernel
