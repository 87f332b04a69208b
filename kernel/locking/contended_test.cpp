// The sleeping paths of the locks with real sleeping threads: waiters queue and sleep, the
// release hands the lock on in arrival order, a signal or a kill ends the waits that allow
// it, a queued writer holds back later readers, and an rt_mutex owner runs at its waiter's
// priority until it unlocks.
#include <asm/thread_flags.h>
#include <asm/thread_info.h>
#include <kernel/errno.h>
#include <kernel/ktest.h>
#include <kernel/locking/mutex.h>
#include <kernel/locking/rtmutex.h>
#include <kernel/locking/rwsem.h>
#include <kernel/locking/semaphore.h>
#include <kernel/sched/cond_resched.h>
#include <kernel/sched/sched.h>
#include <kernel/sched/sched_policy.h>
#include <kernel/sched/sched_sleep.h>
#include <kernel/sched/task_ident.h>
#include <kernel/signal/signal.h>
#include <kernel/time/timer.h>
#include <ktest/test_thread.h>

namespace kernel {

namespace {

constexpr int policy_fifo = 1;

// What the threads did, in order, one letter each.
struct trace {
	char text[16];
	unsigned len;
	void add(char c)
	{
		if (len < sizeof(text) - 1)
			text[len++] = c;
	}
};

// A bare test thread holding the reference its creator owns, so that the locks may take
// and drop task references of their own.
test_thread *
thread_new(void (*fn)(void *arg), void *arg)
{
	test_thread *t = test_thread_create(fn, arg, 0);
	if (t)
		t->task.ref_count = 1;
	return t;
}

void
signal_flag_set(task_struct *task, bool kill)
{
	task_thread_info(task)->flags |= thread_flag::sigpending;
	if (kill)
		sigset_add(&task->pending.signal, SIGKILL);
}

// A thread clears what the test set on it before it sleeps for good.
void
signal_flag_clear_current()
{
	task_struct *self = get_current();
	current_thread_info()->flags &= ~thread_flag::sigpending;
	sigset_del(&self->pending.signal, SIGKILL);
}

struct mutex_case {
	mutex lock;
	trace order;
	int result_c, result_k;
};

void
mutex_taker(void *arg, char name)
{
	auto *c = static_cast<mutex_case *>(arg);
	mutex_lock(&c->lock);
	c->order.add(name);
	mutex_unlock(&c->lock);
}

void mutex_taker_a(void *arg) { mutex_taker(arg, 'a'); }
void mutex_taker_b(void *arg) { mutex_taker(arg, 'b'); }

void
mutex_interruptible_taker(void *arg)
{
	auto *c = static_cast<mutex_case *>(arg);
	const int result = mutex_lock_interruptible(&c->lock);
	c->result_c = result;
	if (!result)
		mutex_unlock(&c->lock);
	signal_flag_clear_current();
}

void
mutex_killable_taker(void *arg)
{
	auto *c = static_cast<mutex_case *>(arg);
	const int result = mutex_lock_killable(&c->lock);
	c->result_k = result;
	if (!result)
		mutex_unlock(&c->lock);
	signal_flag_clear_current();
}

} // namespace

KTEST(locking_sleep, mutex_waiters_sleep_and_get_the_mutex_in_arrival_order)
{
	static mutex_case c;
	c = {};
	mutex_init(&c.lock);
	// The threads first: an assertion that ends the case must not leave the lock held.
	test_thread *a = thread_new(mutex_taker_a, &c);
	test_thread *b = thread_new(mutex_taker_b, &c);
	KTEST_ASSERT(a && b);
	mutex_lock(&c.lock);
	test_thread_start(a);
	KTEST_EXPECT(test_task_run_until_asleep(&a->task, TASK_UNINTERRUPTIBLE));
	test_thread_start(b);
	KTEST_EXPECT(test_task_run_until_asleep(&b->task, TASK_UNINTERRUPTIBLE));
	KTEST_EXPECT(c.lock.count < 0);
	KTEST_EXPECT_EQ(c.order.len, 0u);
	mutex_unlock(&c.lock);
	test_thread_finish(a);
	test_thread_finish(b);
	KTEST_EXPECT_STREQ(c.order.text, "ab");
	KTEST_EXPECT_EQ(c.lock.count, 1);
	KTEST_EXPECT(list_empty(&c.lock.waiters));
}

KTEST(locking_sleep, a_signal_ends_an_interruptible_wait_and_only_a_kill_ends_a_killable_one)
{
	static mutex_case c;
	c = {};
	mutex_init(&c.lock);
	c.result_c = c.result_k = 1;
	test_thread *ti = thread_new(mutex_interruptible_taker, &c);
	test_thread *tk = thread_new(mutex_killable_taker, &c);
	KTEST_ASSERT(ti && tk);
	mutex_lock(&c.lock);
	test_thread_start(ti);
	test_thread_start(tk);
	KTEST_EXPECT(test_task_run_until_asleep(&ti->task, TASK_INTERRUPTIBLE));
	KTEST_EXPECT(test_task_run_until_asleep(&tk->task, TASK_KILLABLE));

	signal_flag_set(&ti->task, false);
	wake_up_process(&ti->task);
	signal_flag_set(&tk->task, false);
	wake_up_process(&tk->task);
	test_thread_finish(ti);
	KTEST_EXPECT_EQ(c.result_c, -EINTR);
	// An ordinary signal: the killable waiter goes back to sleep.
	KTEST_EXPECT(test_task_run_until_asleep(&tk->task, TASK_KILLABLE));
	KTEST_EXPECT_EQ(c.result_k, 1);
	signal_flag_set(&tk->task, true);
	wake_up_process(&tk->task);
	test_thread_finish(tk);
	KTEST_EXPECT_EQ(c.result_k, -EINTR);

	// Both left the list; the count still says "contended" until the release.
	KTEST_EXPECT(list_empty(&c.lock.waiters));
	mutex_unlock(&c.lock);
	KTEST_EXPECT_EQ(c.lock.count, 1);
}

namespace {

struct sem_case {
	semaphore sem;
	trace order;
};

void
sem_taker(void *arg, char name)
{
	auto *c = static_cast<sem_case *>(arg);
	down(&c->sem);
	c->order.add(name);
}

void sem_taker_a(void *arg) { sem_taker(arg, 'a'); }
void sem_taker_b(void *arg) { sem_taker(arg, 'b'); }

} // namespace

// A released unit goes straight to the first sleeper: a newcomer cannot take it meanwhile.
KTEST(locking_sleep, semaphore_units_are_handed_to_the_sleepers_in_order)
{
	static sem_case c;
	c = {};
	sema_init(&c.sem, 0);
	test_thread *a = thread_new(sem_taker_a, &c);
	test_thread *b = thread_new(sem_taker_b, &c);
	KTEST_ASSERT(a && b);
	test_thread_start(a);
	KTEST_EXPECT(test_task_run_until_asleep(&a->task, TASK_UNINTERRUPTIBLE));
	test_thread_start(b);
	KTEST_EXPECT(test_task_run_until_asleep(&b->task, TASK_UNINTERRUPTIBLE));
	up(&c.sem);
	KTEST_EXPECT_EQ(down_trylock(&c.sem), 1);
	KTEST_EXPECT_EQ(c.sem.count, 0u);
	up(&c.sem);
	test_thread_finish(a);
	test_thread_finish(b);
	KTEST_EXPECT_STREQ(c.order.text, "ab");
	KTEST_EXPECT_EQ(c.sem.count, 0u);
	// Nobody gives a unit: the timed wait runs out.
	KTEST_EXPECT_EQ(down_timeout(&c.sem, 2), -ETIME);
	KTEST_EXPECT(list_empty(&c.sem.waiters));
}

namespace {

struct rwsem_case {
	rw_semaphore sem;
	trace order;
};

void
rwsem_writer(void *arg)
{
	auto *c = static_cast<rwsem_case *>(arg);
	down_write(&c->sem);
	c->order.add(c->sem.count == -1 ? 'w' : '?');
	up_write(&c->sem);
}

void
rwsem_reader(void *arg)
{
	auto *c = static_cast<rwsem_case *>(arg);
	down_read(&c->sem);
	c->order.add('r');
	up_read(&c->sem);
}

} // namespace

// A reader holds the semaphore; a writer queues; a later reader must queue behind the
// writer even though only readers hold it. The last reader out lets the writer in, and the
// writer's release grants the reader.
KTEST(locking_sleep, a_waiting_writer_goes_before_readers_that_came_after_it)
{
	static rwsem_case c;
	c = {};
	init_rwsem(&c.sem);
	test_thread *w = thread_new(rwsem_writer, &c);
	test_thread *r = thread_new(rwsem_reader, &c);
	KTEST_ASSERT(w && r);
	down_read(&c.sem);
	test_thread_start(w);
	KTEST_EXPECT(test_task_run_until_asleep(&w->task, TASK_UNINTERRUPTIBLE));
	KTEST_EXPECT_EQ(down_read_trylock(&c.sem), 0);
	test_thread_start(r);
	KTEST_EXPECT(test_task_run_until_asleep(&r->task, TASK_UNINTERRUPTIBLE));
	KTEST_EXPECT_EQ(c.sem.count, 1);
	up_read(&c.sem);
	test_thread_finish(w);
	test_thread_finish(r);
	KTEST_EXPECT_STREQ(c.order.text, "wr");
	KTEST_EXPECT_EQ(c.sem.count, 0);
	KTEST_EXPECT(!rwsem_is_locked(&c.sem));
}

namespace {

struct pi_case {
	rt_mutex lock;
	volatile bool owner_holds;
	volatile bool release;
	int owner_prio_after_unlock;
	bool waiter_got_it;
	task_struct *owner;
};

void
pi_owner(void *arg)
{
	auto *c = static_cast<pi_case *>(arg);
	rt_mutex_lock(&c->lock);
	c->owner_holds = true;
	for (;;) {
		set_current_state(TASK_UNINTERRUPTIBLE);
		if (c->release)
			break;
		schedule();
	}
	__set_current_state(TASK_RUNNING);
	rt_mutex_unlock(&c->lock);
	c->owner_prio_after_unlock = get_current()->prio;
}

void
pi_waiter(void *arg)
{
	auto *c = static_cast<pi_case *>(arg);
	rt_mutex_lock(&c->lock);
	c->waiter_got_it = rt_mutex_owner(&c->lock) == &get_current()->pi;
	rt_mutex_unlock(&c->lock);
}

} // namespace

// A nice-0 owner (priority 120) is boosted to the priority of a FIFO-50 waiter (49) while
// the waiter sleeps on its lock, and drops back to 120 when it unlocks.
KTEST(locking_sleep, an_rt_mutex_owner_runs_at_its_waiters_priority_until_it_unlocks)
{
	static pi_case c;
	c = {};
	__rt_mutex_init(&c.lock, "ktest");
	test_thread *owner = thread_new(pi_owner, &c);
	test_thread *waiter = thread_new(pi_waiter, &c);
	KTEST_ASSERT(owner && waiter);
	test_thread_start(owner);
	KTEST_EXPECT(test_task_run_until_asleep(&owner->task, TASK_UNINTERRUPTIBLE));
	KTEST_EXPECT(c.owner_holds);
	KTEST_EXPECT_EQ(owner->task.prio, 120);

	sched_param fifo = {50};
	KTEST_EXPECT_EQ(sched_setscheduler_kernel(&waiter->task, policy_fifo, &fifo), 0);
	test_thread_start(waiter);
	KTEST_EXPECT(test_task_run_until_asleep(&waiter->task, TASK_UNINTERRUPTIBLE));
	KTEST_EXPECT_EQ(waiter->task.prio, 49);
	KTEST_EXPECT_EQ(owner->task.prio, 49);
	KTEST_EXPECT(rt_mutex_top_waiter_task(&owner->task.pi) == &waiter->task);

	c.release = true;
	wake_up_process(&owner->task);
	test_thread_finish(owner);
	test_thread_finish(waiter);
	KTEST_EXPECT_EQ(c.owner_prio_after_unlock, 120);
	KTEST_EXPECT(c.waiter_got_it);
	KTEST_EXPECT(!rt_mutex_is_locked(&c.lock));
}

} // namespace kernel
