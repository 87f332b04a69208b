// Services of other subsystems that the log, the consoles and the panic path call while
// those subsystems may not be linked into the kernel yet. Each is referenced weakly: until
// its owner links the definition the reference is null, and the wrappers below say what the
// log does without it. None of them pretends the service ran.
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

[[gnu::weak]] u64 sched_clock();
[[gnu::weak]] extern volatile unsigned long jiffies;
[[gnu::weak]] task_struct *get_current();
[[gnu::weak]] int __task_pid_nr_ns(task_struct *task, pid_kind kind, pid_namespace *ns);
[[gnu::weak]] const char *task_comm(task_struct *task);
[[gnu::weak]] thread_info *task_thread_info(task_struct *task);
[[gnu::weak]] thread_info *current_thread_info();
[[gnu::weak]] void worker_print_info(const char *log_lvl, task_struct *task);
[[gnu::weak]] new_utsname *init_utsname();
[[gnu::weak]] bool irq_work_queue(irq_work *work);
[[gnu::weak]] int ___ratelimit(rate_limit_state *rs, const char *func);
[[gnu::weak]] void __udelay(unsigned long usecs);
[[gnu::weak]] int debug_locks_off();
[[gnu::weak]] void *bootmem_alloc_try(size_t size, size_t align, uintptr_t goal);
[[gnu::weak]] int _cond_resched();
[[gnu::weak]] void tty_console_active_notify();
[[gnu::weak]] void kmsg_dumpers_run(kmsg_dump_reason reason);
[[gnu::weak]] void get_random_bytes(void *buf, size_t count);
[[gnu::weak]] void emergency_restart();
[[gnu::weak]] void dump_stack();
// The syslog side's log readers; without it no reader can wait.
[[gnu::weak]] bool log_wait_active();
[[gnu::weak]] void log_wait_wake();
// The module loader's "Modules linked in:" line.
[[gnu::weak]] void modules_list_print();

// Time stamp for a record: 0 until the scheduler clock exists (it reads 0 before the tick
// runs anyway).
inline u64
log_clock_now()
{
	return sched_clock ? sched_clock() : 0;
}

// The tick count; 0 while there is no tick.
inline unsigned long
ticks_now()
{
	return &jiffies ? jiffies : 0;
}

// The running task, or null before tasks exist.
inline task_struct *
current_task()
{
	return get_current ? get_current() : nullptr;
}

// Busy waits in 1 ms steps; without the architecture's delay loop there is nothing to wait
// with, and the wait is skipped.
inline void
busy_wait_ms(unsigned long ms)
{
	if (!__udelay)
		return;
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
