// The record of a thread group's timers. Most processes never use a timer, so the record is
// made by the group's first timer call and hung from its signal state; it holds a reference
// on the leader's pid, the SIGALRM target, and lives until the group's last thread is gone.
//
// Locking: the signal state's pointer is set and cleared with interrupts disabled, because
// the tick and the hrtimer callbacks read it.
#include <kernel/irq/irqflags.h>
#include <kernel/mm/gfp.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/sched/pid.h>
#include <kernel/sched/sched.h>
#include <kernel/signal/signal_types.h>
#include <kernel/time/hrtimer.h>
#include <kernel/time/posix_timers.h>

#include "posix_timers/posix_clock_table.h"

namespace kernel {

process_timers *
process_timers_find(task_struct *task)
{
	return task && task->signal ? __atomic_load_n(&task->signal->timers, __ATOMIC_ACQUIRE)
				    : nullptr;
}

process_timers *
process_timers_get(task_struct *task)
{
	signal_state *sig = task ? task->signal : nullptr;
	if (!sig)
		return nullptr;
	if (process_timers *found = process_timers_find(task))
		return found;
	auto *t = static_cast<process_timers *>(kzalloc(sizeof(process_timers), GFP_KERNEL));
	if (!t)
		return nullptr;
	itimer_state_init(&t->itimers);
	posix_timer_set_init(&t->posix);
	for (list_link &l : t->cpu_timers)
		list_init(&l);
	task_struct *leader = task->leader ? task->leader : task;
	t->itimers.leader_pid = get_task_pid(leader, PIDTYPE_PID);

	// The allocation may have slept: another thread of the group may have made one.
	process_timers *installed;
	{
		irq_guard guard;
		installed = sig->timers;
		if (!installed)
			sig->timers = installed = t;
	}
	if (installed != t) {
		put_pid(t->itimers.leader_pid);
		kfree(t);
	}
	return installed;
}

void
process_timers_exit(signal_state *sig)
{
	process_timers *t;
	{
		irq_guard guard;
		t = sig->timers;
	}
	if (!t)
		return;
	hrtimer_cancel(&t->itimers.real_timer);
	t->itimers.it_real_incr = 0;
	posix_timers_delete_all(&t->posix);
	cpu_timers_detach_process(t);
	{
		irq_guard guard;
		sig->timers = nullptr;
	}
	put_pid(t->itimers.leader_pid);
	kfree(t);
}

} // namespace kernel
