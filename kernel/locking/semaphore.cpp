// Counting semaphores. Interrupts disabled are the internal lock (one processor), which also
// lets up() be called from interrupt context. While anyone waits, a released unit goes
// straight to the first waiter, so the count stays 0 and a newcomer cannot take the unit the
// waiter was promised.
#include <kernel/errno.h>
#include <kernel/irq/irqflags.h>
#include <kernel/locking/semaphore.h>
#include <kernel/sched/sched_sleep.h>
#include <kernel/time/timer.h>

#include "waiters.h"

namespace kernel {

namespace {

constexpr long wait_forever = 0x7fffffff;

// Interrupts are disabled on entry and on return; they are enabled only while asleep.
int
semaphore_wait(semaphore *sem, long state, long timeout)
{
	semaphore_wait_entry entry;
	entry.task = get_current();
	entry.granted = false;
	list_add_tail(&entry.link, &sem->waiters);
	for (;;) {
		if (locking::wait_interrupted(state)) {
			list_del(&entry.link);
			return -EINTR;
		}
		if (timeout <= 0) {
			list_del(&entry.link);
			return -ETIME;
		}
		set_current_state(state);
		local_irq_enable();
		timeout = schedule_timeout(timeout);
		local_irq_disable();
		if (entry.granted)
			return 0;
	}
}

int
down_common(semaphore *sem, long state, long timeout)
{
	irq_guard guard;
	if (sem->count > 0) {
		sem->count--;
		return 0;
	}
	return semaphore_wait(sem, state, timeout);
}

} // namespace

void
down(semaphore *sem)
{
	(void)down_common(sem, TASK_UNINTERRUPTIBLE, wait_forever);
}

int
down_interruptible(semaphore *sem)
{
	return down_common(sem, TASK_INTERRUPTIBLE, wait_forever);
}

int
down_killable(semaphore *sem)
{
	return down_common(sem, TASK_KILLABLE, wait_forever);
}

int
down_timeout(semaphore *sem, long jiffies)
{
	return down_common(sem, TASK_UNINTERRUPTIBLE, jiffies);
}

int
down_trylock(semaphore *sem)
{
	irq_guard guard;
	if (sem->count == 0)
		return 1;
	sem->count--;
	return 0;
}

task_struct *
semaphore_grant(semaphore *sem)
{
	auto *entry = container_of(sem->waiters.next, semaphore_wait_entry, link);
	list_del(&entry->link);
	task_struct *task = entry->task;
	entry->granted = true;
	return task;
}

void
up(semaphore *sem)
{
	irq_guard guard;
	if (list_empty(&sem->waiters))
		sem->count++;
	else
		locking::wake(semaphore_grant(sem));
}

} // namespace kernel
