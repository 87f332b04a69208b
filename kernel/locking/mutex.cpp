// Mutexes and their wound/wait variant. The count is changed only by indivisible operations
// (ll/sc on this core): 1 free, 0 held, negative held with waiters the release must wake. The
// wait list is changed only by tasks in the slow path and by the releasing task; one
// processor and no kernel preemption make that safe without a further lock, and interrupt
// handlers never touch mutexes. The release frees the count before it wakes the first
// waiter, which then competes for the mutex like anyone else (no hand-over).
#include <kernel/errno.h>
#include <kernel/irq/irqflags.h>
#include <kernel/locking/mutex.h>
#include <kernel/sched/sched_sleep.h>

#include "waiters.h"

namespace kernel {

// The lock primitives below are where holding begins and ends, so the analysis, which takes
// their contracts from the header, does not look inside them.

namespace {

int
count_xchg(mutex *lock, int value)
{
	return __atomic_exchange_n(&lock->count, value, __ATOMIC_SEQ_CST);
}

int
count_add(mutex *lock, int value)
{
	return __atomic_add_fetch(&lock->count, value, __ATOMIC_SEQ_CST);
}

int
count_read(mutex *lock)
{
	return __atomic_load_n(&lock->count, __ATOMIC_SEQ_CST);
}

void
wake_all_waiters(mutex *lock)
{
	for (list_link *l = lock->waiters.next; l != &lock->waiters; l = l->next)
		locking::wake(container_of(l, mutex_wait_entry, link)->task);
}

void
ww_record(ww_mutex *ww, ww_ctx *ctx)
{
	ctx->acquired++;
	ww->ctx = ctx;
}

// The slow path: queue in arrival order and sleep until the mutex can be taken.
int
mutex_wait_for(mutex *lock, long state, ww_mutex *ww, ww_ctx *ctx)
{
	if (count_read(lock) == 1 && count_xchg(lock, 0) == 1) {
		if (ctx)
			ww_record(ww, ctx);
		return 0;
	}
	mutex_wait_entry entry;
	mutex_wait_enqueue(lock, &entry, get_current());
	for (;;) {
		if (mutex_wait_try_take(lock, &entry))
			break;
		if (locking::wait_interrupted(state)) {
			list_del(&entry.link);
			return -EINTR;
		}
		if (ctx && ctx->acquired > 0 && ww->ctx &&
		    ww_mutex_must_back_off(ctx, ww->ctx)) {
			list_del(&entry.link);
			return -EDEADLK;
		}
		set_current_state(state);
		schedule_preempt_off();
	}
	set_current_state(TASK_RUNNING);
	if (ctx) {
		ww_record(ww, ctx);
		wake_all_waiters(lock);
	}
	return 0;
}

int
mutex_lock_common(mutex *lock, long state)
{
	if (count_add(lock, -1) >= 0)
		return 0;
	return mutex_wait_for(lock, state, nullptr, nullptr);
}

} // namespace

void
__mutex_init(mutex *lock, const char *, void *)
{
	lock->count = 1;
	list_init(&lock->waiters);
}

void
mutex_wait_enqueue(mutex *lock, mutex_wait_entry *entry, task_struct *task)
{
	entry->task = task;
	list_add_tail(&entry->link, &lock->waiters);
}

bool
mutex_wait_try_take(mutex *lock, mutex_wait_entry *entry)
{
	// -1 keeps the next release on the slow path: others may still wait.
	if (count_read(lock) < 0 || count_xchg(lock, -1) != 1)
		return false;
	list_del(&entry->link);
	// Nobody left: the next release may take the fast path.
	if (list_empty(&lock->waiters))
		count_xchg(lock, 0);
	return true;
}

task_struct *
mutex_wake_first(mutex *lock)
{
	count_xchg(lock, 1);
	if (list_empty(&lock->waiters))
		return nullptr;
	return container_of(lock->waiters.next, mutex_wait_entry, link)->task;
}

void
mutex_lock(mutex *lock)
{
	(void)mutex_lock_common(lock, TASK_UNINTERRUPTIBLE);
	capability_acquired(lock);
}

int
mutex_lock_interruptible(mutex *lock)
{
	const int err = mutex_lock_common(lock, TASK_INTERRUPTIBLE);
	if (!err)
		capability_acquired(lock);
	return err;
}

int
mutex_lock_killable(mutex *lock)
{
	const int err = mutex_lock_common(lock, TASK_KILLABLE);
	if (!err)
		capability_acquired(lock);
	return err;
}

int
mutex_trylock(mutex *lock)
{
	int expected = 1;
	if (!__atomic_compare_exchange_n(&lock->count, &expected, 0, false, __ATOMIC_SEQ_CST,
					 __ATOMIC_RELAXED))
		return 0;
	capability_acquired(lock);
	return 1;
}

void
mutex_unlock(mutex *lock)
{
	capability_released(lock);
	if (count_add(lock, 1) > 0)
		return;
	locking::wake(mutex_wake_first(lock));
}

int
atomic_dec_and_mutex_lock(atomic_t *counter, mutex *lock)
{
	for (int v = atomic_read(counter); v != 1;) {
		if (__atomic_compare_exchange_n(&counter->counter, &v, v - 1, false,
						__ATOMIC_SEQ_CST, __ATOMIC_RELAXED))
			return 0;
	}
	mutex_lock(lock);
	if (atomic_dec_and_test(counter))
		return 1;
	mutex_unlock(lock);
	return 0;
}

bool
ww_mutex_must_back_off(const ww_ctx *ctx, const ww_ctx *holder)
{
	// The younger (or equally old) context yields; a tie goes by address.
	s32 age = s32(ctx->stamp - holder->stamp);
	return age >= 0 && (ctx->stamp != holder->stamp || ctx > holder);
}

namespace {

int
ww_lock_common(ww_mutex *lock, ww_ctx *ctx, long state)
{
	if (ctx && lock->ctx == ctx)
		return -EALREADY;
	int count = count_add(&lock->base, -1);
	if (count < 0)
		return mutex_wait_for(&lock->base, state, lock, ctx);
	if (ctx) {
		ww_record(lock, ctx);
		// A racing task went to the slow path: let every waiter re-check its age
		// against the new holder.
		if (count_read(&lock->base) != 0)
			wake_all_waiters(&lock->base);
	}
	return 0;
}

} // namespace

int
__ww_mutex_lock(ww_mutex *lock, ww_ctx *ctx)
{
	return ww_lock_common(lock, ctx, TASK_UNINTERRUPTIBLE);
}

int
__ww_mutex_lock_interruptible(ww_mutex *lock, ww_ctx *ctx)
{
	return ww_lock_common(lock, ctx, TASK_INTERRUPTIBLE);
}

void
ww_mutex_unlock(ww_mutex *lock) NO_THREAD_SAFETY_ANALYSIS
{
	if (lock->ctx) {
		if (lock->ctx->acquired > 0)
			lock->ctx->acquired--;
		lock->ctx = nullptr;
	}
	mutex_unlock(&lock->base);
}

} // namespace kernel
