// Counting semaphores: a number of units handed out to callers; waiters queue in arrival order
// on their own stacks, and a released unit goes straight to the first of them.
#pragma once

#include <lib/lock_checks.h>
#include <kernel/types.h>
#include <lib/list.h>

namespace kernel {

struct task_struct;

struct semaphore {
	u32 count;		// free units
	list_link waiters;	// semaphore_wait_entry.link
};

#define SEMAPHORE_INITIALIZER(name, n) {n, {&(name).waiters, &(name).waiters}}

struct semaphore_wait_entry {
	list_link link;
	task_struct *task;
	bool granted;		// set by the releaser that handed this waiter a unit
};

inline void
sema_init(semaphore *sem, u32 count)
{
	sem->count = count;
	list_init(&sem->waiters);
}

// Take a unit, sleeping while none is free (process context): uninterruptibly; 0 or -EINTR
// on a signal; 0 or -EINTR on a fatal signal; 0 or -ETIME when jiffies pass first.
void down(semaphore *sem);
[[nodiscard]] int down_interruptible(semaphore *sem);
[[nodiscard]] int down_killable(semaphore *sem);
[[nodiscard]] int down_timeout(semaphore *sem, long jiffies);
// 0 when a unit was taken, 1 when none was free (the opposite sense of mutex_trylock).
[[nodiscard]] int down_trylock(semaphore *sem);
// Releases a unit. Any context.
void up(semaphore *sem);

// For functions that run under a semaphore used as a lock (one unit): reports when a unit is
// free, so nobody holds it.
inline void
lock_assert_held(const semaphore *sem)
{
	if (sem->count != 0) [[unlikely]]
		lock_report_not_held("semaphore", sem);
}

// One unit held for the guard's scope (taken uninterruptibly).
class semaphore_guard {
public:
	explicit semaphore_guard(semaphore *sem) : sem_(sem) { down(sem_); }
	~semaphore_guard() { up(sem_); }
	semaphore_guard(const semaphore_guard &) = delete;
	semaphore_guard &operator=(const semaphore_guard &) = delete;

private:
	semaphore *sem_;
};

// The release's hand-over on its own: unlinks the first waiter, marks it granted and returns
// its task (to be woken). Interrupts disabled; the list must not be empty.
task_struct *semaphore_grant(semaphore *sem);

} // namespace kernel
