// Stopping the other users of an address space while its core is written. The dumper
// marks the space (mm_struct::core_state) and kills the other threads under mmap_sem held
// for writing; each of them, in its exit path, links itself into the state's list and
// sleeps there, so that its registers stay as they were for the notes. The dumper sleeps
// until the count of threads still to come reaches zero, and wakes them all at the end.
//
// Locks: mmap_sem (write) while the dump starts; interrupts off (the signal lock) around
// the count, the list and the group-exit state.
#include <kernel/errno.h>
#include <kernel/fs/coredump.h>
#include <kernel/irq/irqflags.h>
#include <kernel/locking/rwsem.h>
#include <kernel/mm/mm.h>
#include <kernel/sched/sched.h>
#include <kernel/sched/sched_sleep.h>
#include <kernel/signal/signal.h>
#include <kernel/signal/signal_pending.h>

#include "coredump_internal.h"

namespace kernel {

int
core_wait_start(core_state *state, int signr)
{
	task_struct *task = get_current();
	mm_struct *mm = task->mm;
	state->waiting = 0;
	state->dumper = {task, nullptr};
	state->waiter = task;
	int count;
	{
		rwsem_write_guard guard(&mm->mmap_sem);
		if (mm->core_state)
			return -EBUSY;
		count = zap_threads_for_dump(task, signr);
		if (count < 0)
			return count;
		mm->core_state = state;
		irq_guard irqs;
		state->waiting += count;
	}
	for (;;) {
		set_current_state(TASK_UNINTERRUPTIBLE);
		if (__atomic_load_n(&state->waiting, __ATOMIC_ACQUIRE) <= 0)
			break;
		schedule();
	}
	__set_current_state(TASK_RUNNING);
	return 0;
}

void
coredump_exit_wait(mm_struct *mm)
{
	core_state *state = static_cast<core_state *>(mm->core_state);
	core_thread self = {get_current(), nullptr};
	{
		irq_guard irqs;
		self.next = state->dumper.next;
		state->dumper.next = &self;
		if (--state->waiting == 0)
			(void)wake_up_process(state->waiter);
	}
	for (;;) {
		set_current_state(TASK_UNINTERRUPTIBLE);
		if (!__atomic_load_n(&self.task, __ATOMIC_ACQUIRE))
			break;
		schedule();
	}
	__set_current_state(TASK_RUNNING);
}

void
core_wait_finish(core_state *state, bool dumped)
{
	task_struct *task = get_current();
	signal_state *s = task->signal;
	irq_guard irqs;
	if (dumped && !fatal_signal_pending(task))
		s->group_exit_code |= 0x80;
	s->group_exit_task = nullptr;
	s->flags = SIGNAL_GROUP_EXIT;
	for (core_thread *t = state->dumper.next; t;) {
		core_thread *next = t->next;
		task_struct *sleeper = t->task;
		__atomic_store_n(&t->task, nullptr, __ATOMIC_RELEASE);
		(void)wake_up_process(sleeper);
		t = next;
	}
	task->mm->core_state = nullptr;
}

} // namespace kernel
