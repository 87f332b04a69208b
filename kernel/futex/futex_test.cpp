// The exit-time walk of a robust list and the restart of an interrupted timed wait, run on
// words in kernel memory from this kernel thread (whose address limit admits them): the
// walk marks only the dying thread's locks, survives a list that never comes back to its
// head and a misaligned entry, and the restart waits again until the stored expiry.
#include <asm/thread_info.h>
#include <kernel/errno.h>
#include <kernel/ktest.h>
#include <kernel/sched/sched.h>
#include <kernel/signal/signal.h>
#include <kernel/time/timekeeping.h>

#include "futex_internal.h"

namespace kernel {

namespace {

struct robust_lock {
	robust_list entry;
	u32 word;
};

u32
address_of(const void *p)
{
	return u32(reinterpret_cast<uintptr_t>(p));
}

// Runs the walk for the current task with its list at head, then unregisters it.
void
walk_as_if_exiting(robust_list_head *head)
{
	task_struct *self = get_current();
	const u32 saved = self->robust_list;
	self->robust_list = address_of(head);
	futex_exit_robust_list(self);
	self->robust_list = saved;
}

} // namespace

KTEST(futex, robust_walk_marks_only_the_dying_threads_locks)
{
	if (!futex_atomic_enabled)
		return;
	const u32 self = futex_task_tid(get_current());
	robust_lock locks[3];
	robust_list_head head;
	// head -> PI lock held with waiters -> lock of another thread -> head; a pending
	// plain lock of its own.
	head.list.next = address_of(&locks[0].entry) | 1;
	locks[0] = {{address_of(&locks[1].entry)}, self | FUTEX_WAITERS};
	locks[1] = {{address_of(&head.list)}, 7};
	locks[2] = {{0}, self};
	head.futex_offset = 4;
	head.list_op_pending = address_of(&locks[2].entry);
	walk_as_if_exiting(&head);
	KTEST_EXPECT_EQ(locks[0].word, FUTEX_WAITERS | FUTEX_OWNER_DIED);
	KTEST_EXPECT_EQ(locks[1].word, 7u);
	KTEST_EXPECT_EQ(locks[2].word, FUTEX_OWNER_DIED);
}

KTEST(futex, robust_walk_gives_up_on_an_endless_list_but_handles_the_pending_lock)
{
	if (!futex_atomic_enabled)
		return;
	const u32 self = futex_task_tid(get_current());
	robust_lock loop, pending;
	robust_list_head head;
	head.list.next = address_of(&loop.entry);
	loop = {{address_of(&loop.entry)}, self};
	pending = {{0}, self};
	head.futex_offset = 4;
	head.list_op_pending = address_of(&pending.entry);
	walk_as_if_exiting(&head);
	KTEST_EXPECT_EQ(loop.word, FUTEX_OWNER_DIED);
	KTEST_EXPECT_EQ(pending.word, FUTEX_OWNER_DIED);

	// A misaligned futex word ends the walk instead of retrying it for ever.
	robust_lock odd;
	odd = {{address_of(&head.list)}, self};
	head.list.next = address_of(&odd.entry);
	head.futex_offset = 5;
	head.list_op_pending = 0;
	walk_as_if_exiting(&head);
	KTEST_EXPECT_EQ(odd.word, self);
}

KTEST(futex, restart_waits_again_until_the_stored_expiry)
{
	u32 word = 3;
	struct {
		u32 expected;
		long result;
	} cases[] = {{3, -ETIMEDOUT}, {4, -EAGAIN}};
	for (const auto &c : cases) {
		const ktime_t expiry = ktime_get() + 10000000;
		restart_record record = {futex_wait_restart_fn,
					 {address_of(&word), c.expected, FUTEX_FLAGS_HAS_TIMEOUT,
					  FUTEX_BITSET_MATCH_ANY, u32(u64(expiry)),
					  u32(u64(expiry) >> 32)}};
		KTEST_EXPECT_EQ(record.fn(&record), c.result);
		KTEST_EXPECT(record.fn == no_restart_syscall);
		if (c.result == -ETIMEDOUT)
			KTEST_EXPECT(ktime_get() >= expiry);
	}
}

} // namespace kernel
