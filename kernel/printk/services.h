// Services of other subsystems that the log, the consoles and the panic path call.
#pragma once

#include <kernel/bootmem.h>
#include <kernel/cond_resched.h>
#include <kernel/debug_locks.h>
#include <kernel/delay.h>
#include <kernel/irq_work.h>
#include <kernel/jiffies.h>
#include <kernel/kmsg_dump.h>
#include <kernel/printk.h>
#include <kernel/random.h>
#include <kernel/ratelimit.h>
#include <kernel/reboot.h>
#include <kernel/task_state.h>
#include <kernel/sched_clock.h>
#include <kernel/task_ident.h>
#include <kernel/tty_console.h>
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
