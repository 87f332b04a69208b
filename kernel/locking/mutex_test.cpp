// Mutexes as their users see them, and the slow path's rules on explicit waiter records
// (no task sleeps: the records stand for tasks that would): queueing drives the count to
// -1, the release frees the count before naming the first waiter, a newcomer may take the
// mutex before the woken waiter, and the last waiter out resets the count to 0. Then the
// wound/wait rules.
#include <kernel/errno.h>
#include <kernel/ktest.h>
#include <kernel/locking/mutex.h>
#include <lib/atomic.h>

namespace kernel {

namespace {

// Stand-ins for sleeping tasks: only compared, never woken.
alignas(8) char fake_task_a[64], fake_task_b[64];
task_struct *const task_a = reinterpret_cast<task_struct *>(fake_task_a);
task_struct *const task_b = reinterpret_cast<task_struct *>(fake_task_b);

} // namespace

// Unchecked, as is the table case below: it compares the primitives' results with what they
// must be, which the analysis reads as locks taken on some paths only.
KTEST(locking, an_uncontended_mutex_takes_the_fast_path_every_time) NO_THREAD_SAFETY_ANALYSIS
{
	mutex m = MUTEX_INITIALIZER(m);
	mutex_lock(&m);
	KTEST_EXPECT_EQ(m.count, 0);
	KTEST_EXPECT(mutex_is_locked(&m));
	KTEST_EXPECT_EQ(mutex_trylock(&m), 0);
	mutex_unlock(&m);
	KTEST_EXPECT_EQ(m.count, 1);
	KTEST_EXPECT_EQ(mutex_lock_interruptible(&m), 0);
	mutex_unlock(&m);
	KTEST_EXPECT_EQ(mutex_lock_killable(&m), 0);
	mutex_unlock(&m);
	KTEST_EXPECT_EQ(mutex_trylock(&m), 1);
	mutex_unlock(&m);
	mutex_lock(&m);
	KTEST_EXPECT_EQ(m.count, 0);
	KTEST_EXPECT(list_empty(&m.waiters));
	mutex_unlock(&m);
}

KTEST(locking, a_released_mutex_is_woken_to_the_first_waiter_and_may_be_taken_by_a_newcomer)
{
	mutex m;
	mutex_init(&m);
	mutex_lock(&m);
	mutex_wait_entry a, b;
	mutex_wait_enqueue(&m, &a, task_a);
	KTEST_EXPECT(!mutex_wait_try_take(&m, &a));
	KTEST_EXPECT_EQ(m.count, -1);
	mutex_wait_enqueue(&m, &b, task_b);
	KTEST_EXPECT(!mutex_wait_try_take(&m, &b));
	// Contended: trylock fails without touching the count.
	KTEST_EXPECT_EQ(mutex_trylock(&m), 0);
	KTEST_EXPECT_EQ(m.count, -1);

	// The holder's release: count free first, then the first waiter is woken.
	KTEST_EXPECT(mutex_wake_first(&m) == task_a);
	KTEST_EXPECT_EQ(m.count, 1);
	// A newcomer takes it through the fast path before the woken waiter runs...
	KTEST_EXPECT_EQ(mutex_trylock(&m), 1);
	// ...so the waiter finds it held, marks it contended again and goes back to sleep.
	KTEST_EXPECT(!mutex_wait_try_take(&m, &a));
	KTEST_EXPECT_EQ(m.count, -1);

	KTEST_EXPECT(mutex_wake_first(&m) == task_a);
	KTEST_EXPECT(mutex_wait_try_take(&m, &a));
	KTEST_EXPECT_EQ(m.count, -1);		// b still waits
	KTEST_EXPECT(mutex_wake_first(&m) == task_b);
	KTEST_EXPECT(mutex_wait_try_take(&m, &b));
	KTEST_EXPECT_EQ(m.count, 0);		// nobody left: the next release is fast
	KTEST_EXPECT(list_empty(&m.waiters));
	mutex_unlock(&m);
	KTEST_EXPECT_EQ(m.count, 1);
	KTEST_EXPECT(mutex_wake_first(&m) == nullptr);
}

KTEST(locking, atomic_dec_and_mutex_lock_takes_the_mutex_only_for_the_last_reference)
	NO_THREAD_SAFETY_ANALYSIS
{
	const struct {
		int counter;
		int result, counter_after;
		bool held;
	} cases[] = {
		{3, 0, 2, false},
		{2, 0, 1, false},
		{1, 1, 0, true},
	};
	for (const auto &c : cases) {
		mutex m = MUTEX_INITIALIZER(m);
		atomic_t counter = {c.counter};
		KTEST_EXPECT_EQ(atomic_dec_and_mutex_lock(&counter, &m), c.result);
		KTEST_EXPECT_EQ(atomic_read(&counter), c.counter_after);
		KTEST_EXPECT_EQ(mutex_is_locked(&m), c.held);
		if (c.held)
			mutex_unlock(&m);
	}
}

KTEST(locking, wound_wait_makes_the_younger_context_back_off)
{
	ww_ctx contexts[2] = {};
	ww_ctx *low = &contexts[0], *high = &contexts[1];
	const struct {
		u32 caller_stamp, holder_stamp;
		bool caller_higher;
		bool back_off;
	} cases[] = {
		{5, 3, false, true},		// younger caller
		{3, 5, true, false},		// older caller waits
		{4, 4, true, true},		// a tie goes against the higher address
		{4, 4, false, false},
		{2, 0xfffffffe, false, true},	// ages compare across the stamp's wrap
	};
	for (const auto &c : cases) {
		ww_ctx *caller = c.caller_higher ? high : low;
		ww_ctx *holder = c.caller_higher ? low : high;
		caller->stamp = c.caller_stamp;
		holder->stamp = c.holder_stamp;
		KTEST_EXPECT_EQ(ww_mutex_must_back_off(caller, holder), c.back_off);
	}

	ww_mutex first, second;
	ww_mutex_init(&first);
	ww_mutex_init(&second);
	ww_ctx older = {nullptr, 1, 0}, younger = {nullptr, 2, 0};
	KTEST_EXPECT_EQ(__ww_mutex_lock(&first, &older), 0);
	KTEST_EXPECT(first.ctx == &older);
	KTEST_EXPECT_EQ(older.acquired, 1u);
	KTEST_EXPECT_EQ(__ww_mutex_lock(&first, &older), -EALREADY);

	// The younger context holds a lock and wants the older one's: it must back off.
	KTEST_EXPECT_EQ(__ww_mutex_lock(&second, &younger), 0);
	KTEST_EXPECT_EQ(__ww_mutex_lock_interruptible(&first, &younger), -EDEADLK);
	KTEST_EXPECT(list_empty(&first.base.waiters));
	KTEST_EXPECT(first.ctx == &older);

	ww_mutex_unlock(&second);
	KTEST_EXPECT_EQ(younger.acquired, 0u);
	ww_mutex_unlock(&first);
	KTEST_EXPECT(first.ctx == nullptr);
	KTEST_EXPECT_EQ(older.acquired, 0u);
	KTEST_EXPECT_EQ(first.base.count, 1);
}

} // namespace kernel
