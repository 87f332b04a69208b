// Read-write semaphores with writer preference. Interrupts disabled are the internal lock.
// The count is 0 free, n > 0 readers, -1 one writer. A reader that finds the semaphore
// write-held or anybody waiting queues, so a waiting writer holds back every later reader.
// Readers are granted by the releasing task (their task pointer cleared, the hold already
// counted; a task reference keeps the record alive meanwhile); a writer is only woken and
// takes the semaphore itself once it runs and finds it free.
#include <kernel/irq/irqflags.h>
#include <kernel/locking/rwsem.h>
#include <kernel/sched/sched_sleep.h>

#include "waiters.h"

namespace kernel {

// The lock primitives below are where holding begins and ends, so the analysis, which takes
// their contracts from the header, does not look inside them.

namespace {

rwsem_wait_entry *
first_waiter(rw_semaphore *sem)
{
	return container_of(sem->waiters.next, rwsem_wait_entry, link);
}

void
wake_granted(task_struct *task, bool granted_read)
{
	locking::wake(task);
	if (granted_read)
		locking::task_put(task);
}

task_struct *
entry_task(rwsem_wait_entry *entry)
{
	return __atomic_load_n(&entry->task, __ATOMIC_SEQ_CST);
}

} // namespace

void
__init_rwsem(rw_semaphore *sem, const char *, void *)
{
	sem->count = 0;
	list_init(&sem->waiters);
}

void
down_read(rw_semaphore *sem)
{
	u32 flags = local_irq_save();
	if (sem->count >= 0 && list_empty(&sem->waiters)) {
		sem->count++;
		local_irq_restore(flags);
		capability_acquired_shared(sem);
		return;
	}
	task_struct *task = get_current();
	rwsem_wait_entry entry;
	entry.task = task;
	entry.kind = rwsem_waiter_kind::reader;
	set_current_state(TASK_UNINTERRUPTIBLE);
	list_add_tail(&entry.link, &sem->waiters);
	locking::task_get(task);
	local_irq_restore(flags);
	while (entry_task(&entry)) {
		schedule_preempt_off();
		set_current_state(TASK_UNINTERRUPTIBLE);
	}
	set_current_state(TASK_RUNNING);
	capability_acquired_shared(sem);
}

int
down_read_trylock(rw_semaphore *sem)
{
	irq_guard guard;
	if (sem->count < 0 || !list_empty(&sem->waiters))
		return 0;
	sem->count++;
	capability_acquired_shared(sem);
	return 1;
}

void
down_write(rw_semaphore *sem)
{
	u32 flags = local_irq_save();
	rwsem_wait_entry entry;
	entry.task = get_current();
	entry.kind = rwsem_waiter_kind::writer;
	list_add_tail(&entry.link, &sem->waiters);
	while (sem->count != 0) {
		set_current_state(TASK_UNINTERRUPTIBLE);
		local_irq_restore(flags);
		schedule_preempt_off();
		flags = local_irq_save();
	}
	sem->count = -1;
	list_del(&entry.link);
	local_irq_restore(flags);
	capability_acquired(sem);
}

int
down_write_trylock(rw_semaphore *sem)
{
	irq_guard guard;
	if (sem->count != 0)
		return 0;
	sem->count = -1;
	capability_acquired(sem);
	return 1;
}

void
up_read(rw_semaphore *sem)
{
	capability_released_shared(sem);
	irq_guard guard;
	if (--sem->count == 0 && !list_empty(&sem->waiters))
		locking::wake(entry_task(first_waiter(sem)));
}

void
up_write(rw_semaphore *sem)
{
	capability_released(sem);
	irq_guard guard;
	sem->count = 0;
	if (!list_empty(&sem->waiters))
		rwsem_wake_waiters(sem, true, wake_granted);
}

void
downgrade_write(rw_semaphore *sem)
{
	irq_guard guard;
	sem->count = 1;
	if (!list_empty(&sem->waiters))
		rwsem_wake_waiters(sem, false, wake_granted);
}

int
rwsem_is_locked(rw_semaphore *sem)
{
	irq_guard guard;
	return sem->count != 0;
}

void
rwsem_wake_waiters(rw_semaphore *sem, bool writers_allowed,
		   void (*wake)(task_struct *task, bool granted_read))
{
	rwsem_wait_entry *entry = first_waiter(sem);
	if (entry->kind == rwsem_waiter_kind::writer) {
		if (writers_allowed)
			wake(entry->task, false);
		return;
	}
	int granted = 0;
	while (&entry->link != &sem->waiters && entry->kind == rwsem_waiter_kind::reader) {
		rwsem_wait_entry *next = container_of(entry->link.next, rwsem_wait_entry, link);
		list_del(&entry->link);
		task_struct *task = entry->task;
		// From here on the reader may return and its entry be gone.
		__atomic_store_n(&entry->task, static_cast<task_struct *>(nullptr),
				 __ATOMIC_SEQ_CST);
		wake(task, true);
		granted++;
		entry = next;
	}
	sem->count += granted;
}

} // namespace kernel
