// Sleepable RCU: a wait with no readers needs no sleep, callbacks pass the two zero checks,
// and a reader that holds the old index keeps callbacks back until it leaves.
#include <kernel/ktest.h>
#include <kernel/locking/srcu.h>
#include <kernel/time/timer.h>
#include <ktest/ktest_masked_irqs.h>
#include <ktest/test_thread.h>

namespace kernel {

namespace {

unsigned srcu_runs;

void
count_callback(rcu_head *)
{
	srcu_runs++;
}

struct sleeping_reader {
	srcu_struct *sp;
	volatile bool inside;
	volatile bool left;
};

void
reader_sleeps_inside(void *arg)
{
	auto *r = static_cast<sleeping_reader *>(arg);
	int idx = __srcu_read_lock(r->sp);
	r->inside = true;
	(void)schedule_timeout_uninterruptible(3);
	r->left = true;
	__srcu_read_unlock(r->sp, idx);
}

} // namespace

// The writer sleeps while a reader sleeps inside its section, and is let go by the work's
// one-jiffy retries once the reader has left.
KTEST(srcu, synchronize_sleeps_until_a_sleeping_reader_has_left)
{
	static srcu_struct sp;
	static sleeping_reader r;
	r = {&sp, false, false};
	KTEST_EXPECT_EQ(init_srcu_struct(&sp), 0);
	test_thread *t = test_thread_create(reader_sleeps_inside, &r, 0);
	KTEST_ASSERT(t != nullptr);
	test_thread_start(t);
	for (int i = 0; i < 10 && !r.inside; i++)
		(void)schedule_timeout_uninterruptible(1);
	KTEST_EXPECT(r.inside);
	synchronize_srcu(&sp);
	KTEST_EXPECT(r.left);
	test_thread_finish(t);
	KTEST_EXPECT(!sp.running);
	cleanup_srcu_struct(&sp);
}

KTEST(srcu, synchronize_with_no_readers_returns_and_lets_queued_callbacks_through)
{
	ktest_masked_irqs_on irqs_on;
	srcu_struct sp;
	KTEST_EXPECT_EQ(init_srcu_struct(&sp), 0);
	synchronize_srcu(&sp);
	KTEST_EXPECT(!sp.running);

	srcu_runs = 0;
	rcu_head head;
	call_srcu(&sp, &head, count_callback);
	synchronize_srcu(&sp);
	KTEST_EXPECT_EQ(srcu_runs, 1u);
	KTEST_EXPECT(!sp.running);
	cleanup_srcu_struct(&sp);
	KTEST_EXPECT(sp.counters == nullptr);
}

KTEST(srcu, a_reader_on_the_old_index_holds_callbacks_back_until_it_leaves)
{
	ktest_masked_irqs_on irqs_on;
	srcu_struct sp;
	KTEST_EXPECT_EQ(init_srcu_struct(&sp), 0);
	int idx = __srcu_read_lock(&sp);
	KTEST_EXPECT_EQ(idx, 0);

	srcu_runs = 0;
	rcu_head head;
	call_srcu(&sp, &head, count_callback);
	process_srcu(&sp.work.work);
	// The index flipped: new readers take 1, the callback waits for index 0.
	KTEST_EXPECT_EQ(srcu_batches_completed(&sp), 1u);
	KTEST_EXPECT_EQ(srcu_runs, 0u);
	int idx2 = __srcu_read_lock(&sp);
	KTEST_EXPECT_EQ(idx2, 1);
	__srcu_read_unlock(&sp, idx2);

	process_srcu(&sp.work.work);
	KTEST_EXPECT_EQ(srcu_runs, 0u);
	__srcu_read_unlock(&sp, idx);
	process_srcu(&sp.work.work);
	KTEST_EXPECT_EQ(srcu_runs, 1u);
	KTEST_EXPECT(!sp.running);
	cleanup_srcu_struct(&sp);
}

} // namespace kernel
