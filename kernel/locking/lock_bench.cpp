// The cost of the uncontended lock and release of each sleeping lock: the fast paths every
// subsystem takes on a lock nobody else holds.
#include <kernel/kbench.h>
#include <kernel/mutex.h>
#include <kernel/rtmutex.h>
#include <kernel/rwsem.h>
#include <kernel/semaphore.h>

namespace kernel {

namespace {

constexpr u32 pairs = 1000;

} // namespace

KBENCH(mutex_lock_unlock_uncontended, "pair")
{
	mutex m = MUTEX_INITIALIZER(m);
	for (u32 i = 0; i < pairs; i++) {
		mutex_lock(&m);
		mutex_unlock(&m);
	}
	return pairs;
}

KBENCH(rwsem_read_lock_unlock_uncontended, "pair")
{
	rw_semaphore sem = RWSEM_INITIALIZER(sem);
	for (u32 i = 0; i < pairs; i++) {
		down_read(&sem);
		up_read(&sem);
	}
	return pairs;
}

KBENCH(semaphore_down_up_uncontended, "pair")
{
	semaphore sem = SEMAPHORE_INITIALIZER(sem, 1);
	for (u32 i = 0; i < pairs; i++) {
		down(&sem);
		up(&sem);
	}
	return pairs;
}

KBENCH(rt_mutex_lock_unlock_uncontended, "pair")
{
	rt_mutex lock;
	__rt_mutex_init(&lock, "bench");
	for (u32 i = 0; i < pairs; i++) {
		rt_mutex_lock(&lock);
		rt_mutex_unlock(&lock);
	}
	return pairs;
}

} // namespace kernel
