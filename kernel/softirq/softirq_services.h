// What softirqs, tasklets, interrupt work and the cross-calls use of the scheduler and the
// tick: waking ksoftirqd, the reschedule request that ends a softirq loop early, giving way
// while a tasklet is being killed, and the tick's hook on interrupt entry from idle.
#pragma once

#include <kernel/sched/cond_resched.h>
#include <kernel/sched/sched.h>
#include <kernel/sched/sched_core.h>
#include <kernel/sched/sched_sleep.h>
#include <kernel/time/tick.h>

namespace kernel {

// "threadirqs" (kernel/irq): softirqs left at hard-interrupt exit go to ksoftirqd.
extern bool force_threads;

} // namespace kernel
