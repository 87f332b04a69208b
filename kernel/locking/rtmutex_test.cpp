// Priority-inheriting mutexes on explicit task records (they stand for tasks that would
// sleep; nobody is woken): a boost travels down a chain of blocked owners and ends at
// unlock, a cycle and a chain beyond max_lock_depth are refused with -EDEADLK, an equal
// priority loses to a queued waiter, and a self-deadlock leaves the other waiters alone.
#include <kernel/errno.h>
#include <kernel/ktest.h>
#include <kernel/locking/rtmutex.h>

namespace kernel {

namespace {

rt_pi_task
pi_task(int prio)
{
	rt_pi_task pi;
	rt_pi_task_init(&pi, nullptr, prio);
	return pi;
}

rt_mutex
owned_by(rt_pi_task *owner)
{
	rt_mutex lock;
	rt_mutex_init_owned(&lock, owner);
	return lock;
}

} // namespace

KTEST(locking, a_boost_travels_down_the_chain_and_ends_at_unlock)
{
	rt_pi_task *a = rt_pi_current();	// this context, the owner at the chain's end
	int saved_prio = a->prio, saved_normal = a->normal_prio;
	a->prio = a->normal_prio = 120;
	rt_pi_task b = pi_task(110), c = pi_task(10);

	rt_mutex l1;
	__rt_mutex_init(&l1, "l1");
	rt_mutex_lock(&l1);
	KTEST_EXPECT(rt_mutex_owner(&l1) == a);
	rt_mutex l2 = owned_by(&b);

	// As the slow path does: a failed attempt (which sets the has-waiters flag), then
	// the queueing.
	rt_mutex_wait_entry eb, ec;
	KTEST_EXPECT(!rt_mutex_try_take(&l1, &b, nullptr));
	KTEST_EXPECT_EQ(rt_mutex_block_on(&l1, &eb, &b, rt_mutex_walk::minimal), 0);
	KTEST_EXPECT_EQ(a->prio, 110);
	KTEST_EXPECT(!rt_mutex_try_take(&l2, &c, nullptr));
	KTEST_EXPECT_EQ(rt_mutex_block_on(&l2, &ec, &c, rt_mutex_walk::minimal), 0);
	KTEST_EXPECT_EQ(b.prio, 10);
	KTEST_EXPECT_EQ(a->prio, 10);
	KTEST_EXPECT_EQ(eb.prio, 10);		// requeued on l1 with the boosted priority
	KTEST_EXPECT_EQ(rt_mutex_effective_prio(a, 120), 10);
	KTEST_EXPECT(rt_mutex_next_owner_task(&l1) == &b);

	// The release hands l1 to nobody in particular; the owner drops back.
	rt_mutex_unlock(&l1);
	KTEST_EXPECT_EQ(a->prio, 120);
	KTEST_EXPECT_EQ(l1.owner, RT_MUTEX_HAS_WAITERS);
	// A task of equal priority to the top waiter loses; the woken waiter wins.
	rt_pi_task d = pi_task(10);
	KTEST_EXPECT(!rt_mutex_try_take(&l1, &d, nullptr));
	KTEST_EXPECT(rt_mutex_try_take(&l1, &b, &eb));
	KTEST_EXPECT(rt_mutex_owner(&l1) == &b);
	KTEST_EXPECT(b.pi_blocked_on == nullptr);
	KTEST_EXPECT_EQ(b.prio, 10);		// still boosted by c through l2

	rt_mutex_remove_waiter(&l2, &ec);
	KTEST_EXPECT_EQ(b.prio, 110);
	a->prio = saved_prio;
	a->normal_prio = saved_normal;
}

KTEST(locking, two_owners_waiting_for_each_other_are_refused_with_edeadlk)
{
	rt_pi_task a = pi_task(120), b = pi_task(120);
	rt_mutex l1 = owned_by(&a), l2 = owned_by(&b);
	rt_mutex_wait_entry ea, eb;
	KTEST_EXPECT_EQ(rt_mutex_block_on(&l2, &ea, &a, rt_mutex_walk::full), 0);
	KTEST_EXPECT_EQ(rt_mutex_block_on(&l1, &eb, &b, rt_mutex_walk::full), -EDEADLK);
	rt_mutex_remove_waiter(&l1, &eb);
	rt_mutex_remove_waiter(&l2, &ea);
	KTEST_EXPECT(!rt_mutex_next_owner_task(&l1) && !rt_mutex_next_owner_task(&l2));
	KTEST_EXPECT(a.pi_leftmost == nullptr && b.pi_leftmost == nullptr);
}

KTEST(locking, a_chain_longer_than_max_lock_depth_is_refused_and_reported_once_per_limit)
{
	int saved = max_lock_depth;
	rt_pi_task t0 = pi_task(120), t1 = pi_task(100), t2 = pi_task(90), t3 = pi_task(80);
	rt_mutex l0 = owned_by(&t0), l1 = owned_by(&t1), l2 = owned_by(&t2);
	rt_mutex_wait_entry e1, e2, e3;
	KTEST_EXPECT_EQ(rt_mutex_block_on(&l0, &e1, &t1, rt_mutex_walk::minimal), 0);
	KTEST_EXPECT_EQ(rt_mutex_block_on(&l1, &e2, &t2, rt_mutex_walk::minimal), 0);
	KTEST_EXPECT_EQ(t0.prio, 90);

	max_lock_depth = 1;
	u32 mark = ktest_log_mark();
	KTEST_EXPECT_EQ(rt_mutex_block_on(&l2, &e3, &t3, rt_mutex_walk::minimal), -EDEADLK);
	KTEST_EXPECT(ktest_logged_since(mark, "Maximum lock depth 1 reached task: "));
	rt_mutex_remove_waiter(&l2, &e3);

	// Same limit: no second report.
	mark = ktest_log_mark();
	KTEST_EXPECT_EQ(rt_mutex_block_on(&l2, &e3, &t3, rt_mutex_walk::minimal), -EDEADLK);
	KTEST_EXPECT(!ktest_logged_since(mark, "Maximum lock depth"));
	rt_mutex_remove_waiter(&l2, &e3);

	max_lock_depth = saved;
	KTEST_EXPECT_EQ(rt_mutex_block_on(&l2, &e3, &t3, rt_mutex_walk::minimal), 0);
	KTEST_EXPECT_EQ(t0.prio, 80);
	rt_mutex_remove_waiter(&l2, &e3);
	rt_mutex_remove_waiter(&l1, &e2);
	rt_mutex_remove_waiter(&l0, &e1);
	KTEST_EXPECT_EQ(t0.prio, 120);
	KTEST_EXPECT_EQ(t1.prio, 100);
}

KTEST(locking, locking_an_owned_rt_mutex_again_is_a_deadlock_that_leaves_the_waiters_alone)
{
	rt_pi_task other = pi_task(100);
	rt_mutex lock;
	__rt_mutex_init(&lock, "self");
	KTEST_EXPECT_EQ(rt_mutex_trylock(&lock), 1);
	KTEST_EXPECT_EQ(rt_mutex_trylock(&lock), 0);
	rt_mutex_wait_entry e;
	KTEST_EXPECT(!rt_mutex_try_take(&lock, &other, nullptr));
	KTEST_EXPECT_EQ(rt_mutex_block_on(&lock, &e, &other, rt_mutex_walk::minimal), 0);

	KTEST_EXPECT_EQ(rt_mutex_lock_interruptible(&lock), -EDEADLK);
	KTEST_EXPECT(rt_mutex_next_owner_task(&lock) == &other);
	KTEST_EXPECT(lock.owner & RT_MUTEX_HAS_WAITERS);

	rt_mutex_remove_waiter(&lock, &e);
	KTEST_EXPECT(rt_mutex_top_waiter_task(rt_pi_current()) == nullptr);
	rt_mutex_unlock(&lock);
	KTEST_EXPECT(!rt_mutex_is_locked(&lock));
	KTEST_EXPECT_EQ(lock.owner, 0u);

	// A proxy lock of a free mutex takes it for the given task.
	rt_mutex_wait_entry pe;
	KTEST_EXPECT_EQ(rt_mutex_proxy_enqueue(&lock, &pe, &other), 1);
	KTEST_EXPECT(rt_mutex_owner(&lock) == &other);
}

} // namespace kernel
