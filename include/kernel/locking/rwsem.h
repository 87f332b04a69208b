// Reader-writer semaphores: many readers or one writer. Waiters queue in arrival order; a
// queued writer makes every later reader queue behind it (writer preference), and a release
// grants the leading readers together. The record is initialised statically with
// RWSEM_INITIALIZER or by init_rwsem.
#pragma once

#include <lib/lock_checks.h>
#include <kernel/locking/thread_safety.h>
#include <lib/list.h>

namespace kernel {

struct task_struct;

struct CAPABILITY("rw_semaphore") rw_semaphore {
	int count;		// activity: > 0 readers, -1 a writer, 0 free
	list_link waiters;	// rwsem_wait_entry.link, in arrival order
};
using rwsem = rw_semaphore;

#define RWSEM_INITIALIZER(name) {0, {&(name).waiters, &(name).waiters}}

enum class rwsem_waiter_kind : int { writer = 0, reader = 1 };

struct rwsem_wait_entry {
	list_link link;
	task_struct *task;	// a reader's is cleared by the task that grants it the lock
	rwsem_waiter_kind kind;
};

void __init_rwsem(rw_semaphore *sem, const char *name, void *key);
inline void init_rwsem(rw_semaphore *sem) { __init_rwsem(sem, nullptr, nullptr); }

// Each may sleep (process context only) until granted.
void down_read(rw_semaphore *sem) ACQUIRE_SHARED(sem);
void down_write(rw_semaphore *sem) ACQUIRE(sem);
// 1 when taken, 0 otherwise; never sleep.
[[nodiscard]] int down_read_trylock(rw_semaphore *sem) TRY_ACQUIRE_SHARED(1, sem);
[[nodiscard]] int down_write_trylock(rw_semaphore *sem) TRY_ACQUIRE(1, sem);
void up_read(rw_semaphore *sem) RELEASE_SHARED(sem);
void up_write(rw_semaphore *sem) RELEASE(sem);
// Turns the caller's write hold into a read hold and lets the leading readers in. The
// analysis of this compiler cannot say "exclusive becomes shared", so a caller that
// downgrades is unchecked.
void downgrade_write(rw_semaphore *sem);
// 1 while any reader or the writer holds it.
[[nodiscard]] int rwsem_is_locked(rw_semaphore *sem);

// For functions that run under sem, read or write: reports when nobody holds it; the
// write form also when only readers do.
inline void
lock_assert_held(const rw_semaphore *sem) ASSERT_SHARED_CAPABILITY(sem)
{
	if (__atomic_load_n(&sem->count, __ATOMIC_RELAXED) == 0) [[unlikely]]
		lock_report_not_held("rw_semaphore", sem);
}

inline void
lock_assert_write_held(const rw_semaphore *sem) ASSERT_CAPABILITY(sem)
{
	if (__atomic_load_n(&sem->count, __ATOMIC_RELAXED) != -1) [[unlikely]]
		lock_report_not_held("rw_semaphore (write)", sem);
}

// A read hold for the guard's scope.
class SCOPED_CAPABILITY rwsem_read_guard {
public:
	explicit rwsem_read_guard(rw_semaphore *sem) ACQUIRE_SHARED(sem) : sem_(sem) { down_read(sem_); }
	~rwsem_read_guard() RELEASE() { up_read(sem_); }
	rwsem_read_guard(const rwsem_read_guard &) = delete;
	rwsem_read_guard &operator=(const rwsem_read_guard &) = delete;

private:
	rw_semaphore *sem_;
};

// The write hold for the guard's scope.
class SCOPED_CAPABILITY rwsem_write_guard {
public:
	explicit rwsem_write_guard(rw_semaphore *sem) ACQUIRE(sem) : sem_(sem) { down_write(sem_); }
	~rwsem_write_guard() RELEASE() { up_write(sem_); }
	rwsem_write_guard(const rwsem_write_guard &) = delete;
	rwsem_write_guard &operator=(const rwsem_write_guard &) = delete;

private:
	rw_semaphore *sem_;
};

// The grant rule on its own (interrupts disabled): a leading writer is woken when writers are
// allowed and takes the semaphore itself; otherwise every reader up to the first writer is
// unlinked, granted (task cleared, activity counted) and handed to wake.
void rwsem_wake_waiters(rw_semaphore *sem, bool writers_allowed,
			void (*wake)(task_struct *task, bool granted_read));

} // namespace kernel
