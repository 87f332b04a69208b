// Services of other subsystems that the log, the consoles and the panic path call.
#pragma once

#include <kernel/mm/bootmem.h>
#include <kernel/sched/cond_resched.h>
#include <kernel/locking/debug_locks.h>
#include <kernel/time/delay.h>
#include <kernel/irq/irq_work.h>
#include <kernel/time/jiffies.h>
#include <kernel/printk/kmsg_dump.h>
#include <kernel/printk/printk.h>
#include <kernel/random.h>
#include <kernel/printk/ratelimit.h>
#include <kernel/reboot.h>
#include <kernel/sched/task_state.h>
#include <kernel/sched/sched_clock.h>
#include <kernel/sched/task_ident.h>
#include <kernel/tty/tty_console.h>
#include <kernel/types.h>
#include <kernel/utsname.h>
#include <kernel/workqueue.h>

#include "log_ring.h"

namespace kernel {

// Busy waits in 1 ms steps.
inline void
busy_wait_ms(unsigned long ms)
{
	while (ms--)
		__udelay(1000);
}

inline void
reschedule_point()
{
	_cond_resched();
}

} // namespace kernel
