/*
 * Drops one reference from counts of 3, 2 and 1, checking the result, the count left and the lock
 * state.
 */
#include <kernel/ktest.h>
#include <kernel/locking/dec_and_lock.h>

namespace kernel {

KTEST(dec_and_lock, takes_the_lock_only_for_the_last_reference)
{
	static const struct {
		int count;
		int result;
		int left;
		bool locked;
	} cases[] = {
		{3, 0, 2, false},
		{2, 0, 1, false},
		{1, 1, 0, true},
	};
	for (const auto &c : cases) {
		atomic_t count;
		atomic_set(&count, c.count);
		// New for each case, because the count of 1 returns with its lock still held.
		spinlock lock{};
		KTEST_EXPECT_EQ(_atomic_dec_and_lock(&count, &lock), c.result);
		KTEST_EXPECT_EQ(atomic_read(&count), c.left);
		KTEST_EXPECT_EQ(spin_is_locked(&lock), c.locked);
	}
}

} // namespace kernel
