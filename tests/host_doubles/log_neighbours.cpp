// What the log takes from its neighbours: the dumpers and the stack dump are recorded, the
// lock-debugging switch is a knob, and there is no log reader, no interrupt work, no tty,
// no work-queue worker and no thread record to report.
#include "host_doubles.h"

#include <kernel/irq/irq_work.h>
#include <kernel/locking/debug_locks.h>
#include <kernel/printk/kmsg_dump.h>
#include <kernel/printk/printk.h>
#include <kernel/sched/task_state.h>
#include <kernel/tty/tty_console.h>
#include <kernel/workqueue/workqueue.h>

#include "log_ring.h"

namespace kernel {

void
kmsg_dumpers_run(kmsg_dump_reason reason)
{
	host_double::dump_reasons.push_back(reason);
}

void
dump_stack()
{
	host_double::dump_stack_calls++;
	printk(KERN_WARNING "Call Trace:\n");
}

int
debug_locks_off()
{
	bool was = host_double::debug_locks;
	host_double::debug_locks = false;
	return was;
}

bool log_wait_active() { return false; }
void log_wait_wake() {}
// Left queued: the next console_unlock prints what is pending anyway.
bool irq_work_queue(irq_work *) { return false; }
void tty_console_active_notify() {}
void worker_print_info(const char *, task_struct *) {}

} // namespace kernel
