// Services of other subsystems that the timer code calls: the scheduler, CPU-time
// accounting, RCU, interrupt work, softirqs, the tick layer, timekeeping, the timer files,
// the work queue, user copies and the random pool, through their headers.
#pragma once

#include <kernel/file/timerfd.h>
#include <kernel/irq/irq_work.h>
#include <kernel/irq/softirq.h>
#include <kernel/locking/rcu_head.h>
#include <kernel/locking/rcupdate.h>
#include <kernel/printk/printk.h>
#include <kernel/random.h>
#include <kernel/sched/sched.h>
#include <kernel/sched/sched_core.h>
#include <kernel/sched/sched_sleep.h>
#include <kernel/signal/signal_pending.h>
#include <kernel/time/ktime.h>
#include <kernel/time/tick.h>
#include <kernel/time/timekeeping.h>
#include <kernel/time/timex.h>
#include <kernel/types.h>
#include <kernel/uaccess.h>
#include <kernel/user_ptr.h>
#include <kernel/work_queue.h>
