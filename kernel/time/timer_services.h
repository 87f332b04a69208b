// Services of other subsystems that the timer code calls. The scheduler, CPU-time
// accounting, RCU, interrupt work, softirqs, the tick layer, timekeeping, the work queue and
// user copies and the random pool are always linked and called through their headers. The
// timer files are not built yet: they are referenced weakly and tested for null, and the
// callers say what the timers do without them. None pretends the service ran.
#pragma once

#include <kernel/irq_work.h>
#include <kernel/ktime.h>
#include <kernel/printk.h>
#include <kernel/random.h>
#include <kernel/rcu_head.h>
#include <kernel/rcupdate.h>
#include <kernel/sched.h>
#include <kernel/sched_core.h>
#include <kernel/sched_sleep.h>
#include <kernel/signal_pending.h>
#include <kernel/softirq.h>
#include <kernel/tick.h>
#include <kernel/timekeeping.h>
#include <kernel/timex.h>
#include <kernel/types.h>
#include <kernel/uaccess.h>
#include <kernel/user_ptr.h>
#include <kernel/work_queue.h>

namespace kernel {

// The timer files, told when the wall clock was set.
[[gnu::weak]] void timerfd_clock_set_notice();

} // namespace kernel
