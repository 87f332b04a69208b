// The cost of the uncontended lock and release of each sleeping lock: the fast paths every
// subsystem takes on a lock nobody else holds; and of a unit handed to a sleeper and back,
// the slow paths with their two context switches.
#include <kernel/kbench.h>
#include <kernel/locking/mutex.h>
#include <kernel/locking/rtmutex.h>
#include <kernel/locking/rwsem.h>
#include <kernel/locking/semaphore.h>
#include <ktest/test_thread.h>

namespace kernel {

namespace {

constexpr u32 pairs = 1000;
constexpr u32 round_trips = 200;

struct ping_pong {
	semaphore ping;
	semaphore pong;
	volatile bool stop;
};

void
pong_player(void *arg)
{
	auto *p = static_cast<ping_pong *>(arg);
	for (;;) {
		down(&p->ping);
		if (p->stop)
			return;
		up(&p->pong);
	}
}

} // namespace

// Each round: a unit granted to the sleeping partner, a sleep until it grants one back.
KBENCH(semaphore_handoff_round_trip, "round trip")
{
	static ping_pong p;
	sema_init(&p.ping, 0);
	sema_init(&p.pong, 0);
	p.stop = false;
	test_thread *partner = test_thread_create(pong_player, &p, 0);
	if (!partner)
		return 0;
	test_thread_start(partner);
	up(&p.ping);
	down(&p.pong);
	kbench_setup_done();
	for (u32 i = 0; i < round_trips; i++) {
		up(&p.ping);
		down(&p.pong);
	}
	kbench_teardown_begins();
	p.stop = true;
	up(&p.ping);
	test_thread_finish(partner);
	return round_trips;
}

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
