// Services of subsystems not linked into the kernel yet that softirqs, tasklets, interrupt
// work and the cross-calls use. Each is referenced weakly and stays null until its owner's
// definition is linked in; the callers say what they do without it.
#pragma once

#include <kernel/sched.h>

namespace kernel {

// The scheduler: waking ksoftirqd, the reschedule request that ends a softirq loop early,
// and giving way while a tasklet is being killed.
[[gnu::weak]] int wake_up_process(task_struct *task);
[[gnu::weak]] bool need_resched();
[[gnu::weak]] void yield();
[[gnu::weak]] int _cond_resched();
[[gnu::weak]] bool is_idle_task(task_struct *task);
// The tick's hook on interrupt entry from idle (does nothing in this build).
[[gnu::weak]] void tick_interrupt_entry_hook();
// "threadirqs": softirqs left at hard-interrupt exit go to ksoftirqd.
[[gnu::weak]] extern bool force_threads;

} // namespace kernel
