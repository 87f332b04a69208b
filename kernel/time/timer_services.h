// Services of other subsystems that the timer code calls: the scheduler, CPU-time
// accounting, RCU, interrupt work, softirqs, the tick layer, timekeeping, the timer files,
// the work queue, user copies and the random pool, through their headers.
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
#include <kernel/timerfd.h>
#include <kernel/timex.h>
#include <kernel/types.h>
#include <kernel/uaccess.h>
#include <kernel/user_ptr.h>
#include <kernel/work_queue.h>
