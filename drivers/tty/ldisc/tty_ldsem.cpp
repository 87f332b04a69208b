// The ldisc semaphore: a reader-writer lock whose uncontended paths are one atomic add on the
// count, with writer preference and timed waits. The count's low 16 bits are the active
// holders; every waiting party (and a writer) adds LDSEM_WAIT_BIAS, so a negative count
// sends newcomers to the slow path. The waiter lists are changed with interrupts disabled,
// which on this one processor is the lists' lock; waiter records live on the sleepers'
// stacks.
#include <kernel/irq/irqflags.h>
#include <kernel/sched/fork.h>
#include <kernel/sched/sched.h>
#include <kernel/sched/sched_sleep.h>
#include <kernel/sched/task_ident.h>
#include <kernel/time/timer.h>
#include <kernel/tty/tty_ldisc.h>

namespace kernel {

namespace {

int
count_add(ldisc_semaphore *sem, int delta)
{
	return atomic_add_return(delta, &sem->count);
}

// Replaces *c by c + delta when the count still holds *c; otherwise loads the count into *c.
bool
count_try_add(ldisc_semaphore *sem, int *c, int delta)
{
	int found = cmpxchg(&sem->count.counter, *c, *c + delta);
	if (found == *c) {
		*c += delta;
		return true;
	}
	*c = found;
	return false;
}

bool
active_alone(int c)
{
	return (c & LDSEM_ACTIVE_MASK) == LDSEM_ACTIVE_BIAS;
}

// Grants every queued reader at once: each turns its wait bias into an active hold. When
// that would not leave the count positive (a writer holds it), the grant is taken back.
void
wake_readers_locked(ldisc_semaphore *sem)
{
	assert_irqs_disabled();
	int adjust = int(sem->wait_readers) * (LDSEM_ACTIVE_BIAS - LDSEM_WAIT_BIAS);
	int c = count_add(sem, adjust);
	while (c <= 0) {
		if (count_try_add(sem, &c, -adjust))
			return;
	}
	list_link *pos = sem->read_wait.next;
	while (pos != &sem->read_wait) {
		auto *waiter = container_of(pos, ldsem_waiter, link);
		pos = pos->next;	// the record is gone once its task runs
		task_struct *task = waiter->task;
		__atomic_store_n(&waiter->task, nullptr, __ATOMIC_RELEASE);
		wake_up_process(task);
		put_task_struct(task);
	}
	list_init(&sem->read_wait);
	sem->wait_readers = 0;
}

// The first waiting writer competes for the lock itself once woken.
void
wake_writer_locked(ldisc_semaphore *sem)
{
	assert_irqs_disabled();
	auto *waiter = container_of(sem->write_wait.next, ldsem_waiter, link);
	wake_up_process(waiter->task);
}

void
wake_locked(ldisc_semaphore *sem)
{
	if (!list_empty(&sem->write_wait))
		wake_writer_locked(sem);
	else if (!list_empty(&sem->read_wait))
		wake_readers_locked(sem);
}

void
wake(ldisc_semaphore *sem)
{
	irq_guard guard;
	wake_locked(sem);
}

// c: the count after the fast path's read bias.
int
read_lock_slow(ldisc_semaphore *sem, int c, long timeout)
{
	ldsem_waiter waiter;
	task_struct *self = get_current();
	{
		irq_guard guard;
		// Trade the active hold for a wait bias, unless a writer let go meanwhile.
		while (!count_try_add(sem, &c, -LDSEM_READ_BIAS + LDSEM_WAIT_BIAS)) {
			if (c > 0)
				return 1;
		}
		list_add_tail(&waiter.link, &sem->read_wait);
		sem->wait_readers++;
		waiter.task = self;
		get_task_struct(self);
		// Nobody is active to release the lock: hand it on now (perhaps to us).
		if ((c & LDSEM_ACTIVE_MASK) == 0)
			wake_locked(sem);
	}
	for (;;) {
		set_current_state(TASK_UNINTERRUPTIBLE);
		if (!__atomic_load_n(&waiter.task, __ATOMIC_ACQUIRE) || !timeout)
			break;
		timeout = schedule_timeout(timeout);
	}
	__set_current_state(TASK_RUNNING);
	if (!timeout) {
		irq_guard guard;
		if (waiter.task) {
			count_add(sem, -LDSEM_WAIT_BIAS);
			list_del(&waiter.link);
			sem->wait_readers--;
			put_task_struct(self);
			return 0;
		}
	}
	return 1;
}

// Takes the active hold of a woken writer when nobody else is active. Interrupts disabled.
bool
writer_trylock_locked(ldisc_semaphore *sem)
{
	assert_irqs_disabled();
	int c = count_add(sem, LDSEM_ACTIVE_BIAS);
	for (;;) {
		if (active_alone(c))
			return true;
		if (count_try_add(sem, &c, -LDSEM_ACTIVE_BIAS))
			return false;
	}
}

// c: the count after the fast path's write bias.
int
write_lock_slow(ldisc_semaphore *sem, int c, long timeout)
{
	ldsem_waiter waiter;
	irq_guard guard;
	// Keep the wait bias, give up the active hold, unless the holders left meanwhile.
	while (!count_try_add(sem, &c, -LDSEM_ACTIVE_BIAS)) {
		if (active_alone(c))
			return 1;
	}
	waiter.task = get_current();
	list_add_tail(&waiter.link, &sem->write_wait);
	set_current_state(TASK_UNINTERRUPTIBLE);
	bool locked = false;
	while (timeout) {
		local_irq_enable();
		timeout = schedule_timeout(timeout);
		local_irq_disable();
		set_current_state(TASK_UNINTERRUPTIBLE);
		locked = writer_trylock_locked(sem);
		if (locked)
			break;
	}
	if (!locked)
		count_add(sem, -LDSEM_WAIT_BIAS);
	list_del(&waiter.link);
	// Readers that queued behind a writer that gave up must not sleep on while the
	// semaphore is only read-held: hand it to them now.
	if (!locked && list_empty(&sem->write_wait))
		wake_readers_locked(sem);
	__set_current_state(TASK_RUNNING);
	return locked ? 1 : 0;
}

} // namespace

void
ldisc_sem_init(ldisc_semaphore *sem)
{
	atomic_set(&sem->count, 0);
	sem->wait_readers = 0;
	list_init(&sem->read_wait);
	list_init(&sem->write_wait);
}

int
ldisc_sem_read_lock(ldisc_semaphore *sem, long timeout)
{
	int c = count_add(sem, LDSEM_READ_BIAS);
	if (c > 0)
		return 1;
	return read_lock_slow(sem, c, timeout);
}

int
ldisc_sem_read_trylock(ldisc_semaphore *sem)
{
	int c = atomic_read(&sem->count);
	while (c >= 0) {
		if (count_try_add(sem, &c, LDSEM_READ_BIAS))
			return 1;
	}
	return 0;
}

void
ldisc_sem_read_unlock(ldisc_semaphore *sem)
{
	int c = count_add(sem, -LDSEM_READ_BIAS);
	if (c < 0 && (c & LDSEM_ACTIVE_MASK) == 0)
		wake(sem);
}

int
ldisc_sem_write_lock(ldisc_semaphore *sem, long timeout)
{
	int c = count_add(sem, LDSEM_WRITE_BIAS);
	if (active_alone(c))
		return 1;
	return write_lock_slow(sem, c, timeout);
}

void
ldisc_sem_write_unlock(ldisc_semaphore *sem)
{
	int c = count_add(sem, -LDSEM_WRITE_BIAS);
	if (c < 0)
		wake(sem);
}

} // namespace kernel
