// Services of other subsystems that the log, the consoles and the panic path call. The
// clock, the tick count, the task names and numbers, the rate limiter, the delay loop, the
// boot allocator and the stack dump come through their headers. The rest are referenced
// weakly: until their owner links the definition the reference is null, and the callers
// say what the log does without it. None of them pretends the service ran. Some of these
// (the thread records, the work-queue report, the system name, interrupt work, the
// preemption point, the emergency restart) are in the kernel image, but the host tests of
// the log link the log without them and exercise what it does then, so they stay weak.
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

[[gnu::weak]] thread_info *task_thread_info(task_struct *task);
[[gnu::weak]] thread_info *current_thread_info();
[[gnu::weak]] void worker_print_info(const char *log_lvl, task_struct *task);
[[gnu::weak]] new_utsname *init_utsname();
[[gnu::weak]] bool irq_work_queue(irq_work *work);
[[gnu::weak]] int debug_locks_off();
[[gnu::weak]] int _cond_resched();
[[gnu::weak]] void tty_console_active_notify();
[[gnu::weak]] void kmsg_dumpers_run(kmsg_dump_reason reason);
[[gnu::weak]] void emergency_restart();
// The syslog side's log readers; without it no reader can wait.
[[gnu::weak]] bool log_wait_active();
[[gnu::weak]] void log_wait_wake();
// The module loader's "Modules linked in:" line.
[[gnu::weak]] void modules_list_print();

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
	if (_cond_resched)
		_cond_resched();
}

} // namespace kernel
