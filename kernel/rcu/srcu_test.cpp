// Sleepable RCU: a wait with no readers needs no sleep, callbacks pass the two zero checks,
// and a reader that holds the old index keeps callbacks back until it leaves.
#include <kernel/ktest.h>
#include <kernel/srcu.h>

#include "../ktest_masked_irqs.h"

namespace kernel {

namespace {

unsigned srcu_runs;

void
count_callback(rcu_head *)
{
	srcu_runs++;
}

} // namespace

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
	process_srcu(&sp.work);
	// The index flipped: new readers take 1, the callback waits for index 0.
	KTEST_EXPECT_EQ(srcu_batches_completed(&sp), 1u);
	KTEST_EXPECT_EQ(srcu_runs, 0u);
	int idx2 = __srcu_read_lock(&sp);
	KTEST_EXPECT_EQ(idx2, 1);
	__srcu_read_unlock(&sp, idx2);

	process_srcu(&sp.work);
	KTEST_EXPECT_EQ(srcu_runs, 0u);
	__srcu_read_unlock(&sp, idx);
	process_srcu(&sp.work);
	KTEST_EXPECT_EQ(srcu_runs, 1u);
	KTEST_EXPECT(!sp.running);
	cleanup_srcu_struct(&sp);
}

} // namespace kernel
