// The scoped lock guards and the lock checks: every guard gives its lock back on each way out
// of its scope, spin_irq_guard leaves interrupts as it found them, a held lock satisfies
// lock_assert_held silently; and the misuse the checks exist for (a second spin_lock, a
// _locked function without its lock or with interrupts on) ends in a warning naming it.
#include <kernel/irq/irqflags.h>
#include <kernel/ktest.h>
#include <kernel/locking/debug_locks.h>
#include <kernel/locking/mutex.h>
#include <kernel/locking/rtmutex.h>
#include <kernel/locking/rwsem.h>
#include <kernel/locking/semaphore.h>
#include <kernel/locking/seqcount.h>
#include <kernel/locking/spinlock.h>
#include <kernel/sched/wait.h>

namespace kernel {

namespace {

// A counter whose updates need its lock, the way every _locked function states its rule.
struct tally {
	spinlock lock;
	int n;
};

void
tally_add_locked(tally *t)
{
	lock_assert_held(&t->lock);
	t->n++;
}

// Leaves by one of three ways while the guard holds the lock: an early return, the end of a
// loop body (break) or the end of the function.
template <typename Guard, typename Lock>
int
leave_by(Lock *lock, int way)
{
	for (int i = 0;; i++) {
		Guard guard(lock);
		if (way == 0)
			return 0;
		if (way == 1)
			break;
		if (i == 1)
			return 2;
	}
	return 1;
}

} // namespace

KTEST(lock_guards, each_guard_releases_its_lock_on_every_way_out)
{
	spinlock s = {};
	mutex m = MUTEX_INITIALIZER(m);
	rw_semaphore rw = RWSEM_INITIALIZER(rw);
	semaphore sem = SEMAPHORE_INITIALIZER(sem, 1);
	rt_mutex rt;
	__rt_mutex_init(&rt, "lock_guard_test");
	for (int way = 0; way < 3; way++) {
		KTEST_EXPECT_EQ(leave_by<spin_guard>(&s, way), way);
		KTEST_EXPECT(!spin_is_locked(&s));
		KTEST_EXPECT_EQ(leave_by<mutex_guard>(&m, way), way);
		KTEST_EXPECT(!mutex_is_locked(&m));
		KTEST_EXPECT_EQ(leave_by<rwsem_read_guard>(&rw, way), way);
		KTEST_EXPECT(!rwsem_is_locked(&rw));
		KTEST_EXPECT_EQ(leave_by<rwsem_write_guard>(&rw, way), way);
		KTEST_EXPECT(!rwsem_is_locked(&rw));
		KTEST_EXPECT_EQ(leave_by<semaphore_guard>(&sem, way), way);
		KTEST_EXPECT_EQ(sem.count, 1u);
		KTEST_EXPECT_EQ(leave_by<rt_mutex_guard>(&rt, way), way);
		KTEST_EXPECT(!rt_mutex_is_locked(&rt));
	}
	rt_mutex_destroy(&rt);
}

KTEST(lock_guards, spin_irq_guard_restores_the_interrupt_state_it_found)
{
	spinlock s = {};
	const bool was_off = irqs_disabled();
	const bool starts_off[] = {false, true};
	for (bool start_off : starts_off) {
		irq_guard outer;
		if (!start_off)
			local_irq_enable();
		for (int way = 0; way < 3; way++) {
			KTEST_EXPECT_EQ(leave_by<spin_irq_guard>(&s, way), way);
			KTEST_EXPECT(!spin_is_locked(&s));
			KTEST_EXPECT_EQ(irqs_disabled(), start_off);
		}
		{
			spin_irq_guard guard(&s);
			KTEST_EXPECT(irqs_disabled());
			KTEST_EXPECT(spin_is_locked(&s));
		}
		KTEST_EXPECT_EQ(irqs_disabled(), start_off);
	}
	KTEST_EXPECT_EQ(irqs_disabled(), was_off);
}

KTEST(lock_guards, a_held_lock_of_each_kind_passes_its_check_silently)
{
	const u32 mark = ktest_log_mark();
	tally t = {};
	{
		spin_irq_guard guard(&t.lock);
		tally_add_locked(&t);
		assert_irqs_disabled();
	}
	KTEST_EXPECT_EQ(t.n, 1);
	mutex m = MUTEX_INITIALIZER(m);
	{
		mutex_guard guard(&m);
		lock_assert_held(&m);
	}
	rw_semaphore rw = RWSEM_INITIALIZER(rw);
	{
		rwsem_read_guard guard(&rw);
		lock_assert_held(&rw);
	}
	{
		rwsem_write_guard guard(&rw);
		lock_assert_held(&rw);
		lock_assert_write_held(&rw);
	}
	semaphore sem = SEMAPHORE_INITIALIZER(sem, 1);
	{
		semaphore_guard guard(&sem);
		lock_assert_held(&sem);
	}
	rt_mutex rt;
	__rt_mutex_init(&rt, "lock_guard_test");
	{
		rt_mutex_guard guard(&rt);
		lock_assert_held(&rt);
	}
	rt_mutex_destroy(&rt);
	seqcount seq = {};
	{
		irq_guard off;
		seqcount_write_guard guard(&seq);
		lock_assert_held(&seq);
	}
	KTEST_EXPECT_EQ(seq.sequence, 2u);
	KTEST_EXPECT(!ktest_logged_since(mark, "lib/lock_checks"));
}

// After an oops or a panic the checks go quiet: a misuse then is the dying path's, not news.
// Unchecked, as is the misuse case below: it takes a held lock again on purpose.
KTEST(lock_guards, nothing_is_reported_once_lock_debugging_is_off) NO_THREAD_SAFETY_ANALYSIS
{
	const bool was_on = debug_locks;
	debug_locks = true;
	KTEST_EXPECT_EQ(debug_locks_off(), 1);
	KTEST_EXPECT_EQ(debug_locks_off(), 0);
	const u32 mark = ktest_log_mark();
	spinlock s = {};
	spin_lock(&s);
	spin_lock(&s);
	spin_unlock(&s);
	lock_assert_held(&s);
	KTEST_EXPECT(!ktest_logged_since(mark, "lib/lock_checks"));
	debug_locks = was_on;
}

// Each misuse warns, which "ktest=all" counts as a failure: the suite runs only when named.
KTEST(lock_misuse, a_second_spin_lock_of_a_held_lock_is_reported) NO_THREAD_SAFETY_ANALYSIS
{
	if (!ktest_named_alone("lock_misuse"))
		return;
	spinlock s = {};
	const u32 mark = ktest_log_mark();
	spin_lock(&s);
	spin_lock(&s);
	KTEST_EXPECT(ktest_logged_since(mark, "already held, taken again by"));
	spin_unlock(&s);
	KTEST_EXPECT(!spin_is_locked(&s));
}

KTEST(lock_misuse, a_locked_function_called_without_its_lock_is_reported)
{
	if (!ktest_named_alone("lock_misuse"))
		return;
	tally t = {};
	const u32 mark = ktest_log_mark();
	tally_add_locked(&t);
	KTEST_EXPECT(ktest_logged_since(mark, "spinlock"));
	KTEST_EXPECT(ktest_logged_since(mark, "not held in"));
	KTEST_EXPECT_EQ(t.n, 1);
}

KTEST(lock_misuse, a_function_for_interrupts_off_called_with_them_on_is_reported)
{
	if (!ktest_named_alone("lock_misuse"))
		return;
	wait_queue_head q;
	init_waitqueue_head(&q);
	const bool was_off = irqs_disabled();
	local_irq_enable();
	const u32 mark = ktest_log_mark();
	__wake_up_locked(&q, TASK_NORMAL, 1);
	KTEST_EXPECT(ktest_logged_since(mark, "interrupts enabled in "));
	if (was_off)
		local_irq_disable();
}

} // namespace kernel
