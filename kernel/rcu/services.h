// Services of subsystems not linked into the kernel yet that RCU and SRCU use. Each is
// referenced weakly and stays null until its owner's definition is linked in.
#pragma once

#include <kernel/completion.h>
#include <kernel/work_queue.h>

namespace kernel {

// The scheduler: a voluntary reschedule, and sleeping on a completion.
[[gnu::weak]] int _cond_resched();
[[gnu::weak]] void complete(completion *x);
[[gnu::weak]] void wait_for_completion(completion *x);
// The work queues: SRCU's work runs on "events_power_efficient".
[[gnu::weak]] extern workqueue_struct *system_power_efficient_wq;
[[gnu::weak]] bool queue_work(workqueue_struct *wq, work_struct *work);
[[gnu::weak]] bool cancel_work_sync(work_struct *work);

} // namespace kernel
