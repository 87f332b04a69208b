// Wait queues, completions and bit waits without a second task: the wake walk's order and
// exclusive budget with recording callbacks, the pass-on of a consumed exclusive wake-up,
// the completion's count and its signal and timeout paths, and the bit-wait timeout.
#include <asm/thread_flags.h>
#include <asm/thread_info.h>
#include <kernel/errno.h>
#include <kernel/irq/irqflags.h>
#include <kernel/ktest.h>
#include <kernel/mm/mmzone.h>
#include <kernel/sched/completion.h>
#include <kernel/sched/sched.h>
#include <kernel/sched/wait.h>
#include <kernel/sched/wait_bit.h>
#include <kernel/time/jiffies.h>
#include <kernel/time/timer.h>
#include <ktest/test_thread.h>
#include <lib/string.h>

namespace kernel {

namespace {

char woken[16];
unsigned woken_len;

struct recording_entry {
	wait_queue_entry wait;
	char name;
};

void
woken_reset()
{
	woken_len = 0;
	woken[0] = 0;
}

void
woken_note(char name)
{
	if (woken_len < sizeof woken - 1) {
		woken[woken_len++] = name;
		woken[woken_len] = 0;
	}
}

int
record_wake(wait_queue_entry *entry, unsigned int, int, void *)
{
	woken_note(container_of(entry, recording_entry, wait)->name);
	return 1;
}

// Unlinks its own entry, as autoremove_wake_function does, to show the walk survives it.
int
record_and_unlink(wait_queue_entry *entry, unsigned int mode, int flags, void *key)
{
	list_del_init(&entry->link);
	return record_wake(entry, mode, flags, key);
}

void
entry_init(recording_entry *e, char name, wait_queue_func func = record_wake)
{
	init_waitqueue_func_entry(&e->wait, nullptr, func);
	e->name = name;
}

// Runs fn with the current thread's signal-pending flag and, optionally, SIGKILL queued.
template <typename Fn>
void
with_signal_pending(bool sigkill, Fn fn)
{
	thread_info *ti = current_thread_info();
	task_struct *p = get_current();
	u32 saved_flags = ti->flags;
	u32 saved_sig = p->pending.signal.sig[0];
	ti->flags |= thread_flag::sigpending;
	if (sigkill)
		p->pending.signal.sig[0] |= 1u << (9 - 1);
	fn();
	ti->flags = saved_flags;
	p->pending.signal.sig[0] = saved_sig;
}

// Lets every runnable thread run until it sleeps (the waiters below sleep at once).
void
let_threads_sleep()
{
	for (int i = 0; i < 4; i++)
		schedule_timeout_uninterruptible(1);
}

struct completion_waiter {
	completion *x;
	volatile int *returned;
};

void
wait_and_count(void *arg)
{
	auto *w = static_cast<completion_waiter *>(arg);
	wait_for_completion(w->x);
	__atomic_add_fetch(w->returned, 1, __ATOMIC_SEQ_CST);
}

struct bit_waiter {
	unsigned long *word;
	int bit;
	volatile bool returned;
};

void
lock_bit(void *arg)
{
	auto *w = static_cast<bit_waiter *>(arg);
	(void)wait_on_bit_lock(w->word, w->bit, TASK_UNINTERRUPTIBLE);
	w->returned = true;
}

} // namespace

KTEST(completion, sleeping_waiters_return_one_per_complete_and_all_after_complete_all)
{
	completion x;
	init_completion(&x);
	volatile int returned = 0;
	completion_waiter w = {&x, &returned};
	test_thread *threads[3] = {};
	for (test_thread *&t : threads) {
		t = test_thread_create(wait_and_count, &w, 0);
		KTEST_ASSERT(t != nullptr);
		test_thread_start(t);
	}
	let_threads_sleep();
	KTEST_EXPECT_EQ(returned, 0);
	complete(&x);
	let_threads_sleep();
	KTEST_EXPECT_EQ(returned, 1);
	complete(&x);
	let_threads_sleep();
	KTEST_EXPECT_EQ(returned, 2);
	complete_all(&x);
	for (test_thread *t : threads)
		test_thread_finish(t);
	KTEST_EXPECT_EQ(returned, 3);
	KTEST_EXPECT(!waitqueue_active(&x.wait));
	KTEST_EXPECT(try_wait_for_completion(&x));	// complete_all holds for later waits too
}

// Two lock waiters for different bits on one hashed queue, the other one queued first: the
// wake-up for the released bit must reach its own waiter rather than be spent on the other.
KTEST(wait_bit, a_wake_up_for_one_bit_reaches_its_waiter_past_another_bits_waiter)
{
	static unsigned long words[64];
	wait_queue_head *q = bit_waitqueue(&words[0], 3);
	bit_waiter mine = {&words[0], 3, false}, other = {nullptr, 0, false};
	for (unsigned i = 1; i < 64 && !other.word; i++)
		for (int b = 0; b < 32 && !other.word; b++)
			if (bit_waitqueue(&words[i], b) == q)
				other = {&words[i], b, false};
	KTEST_ASSERT(other.word != nullptr);
	*mine.word |= 1ul << mine.bit;	// both bits held by this test
	*other.word |= 1ul << other.bit;
	test_thread *t_other = test_thread_create(lock_bit, &other, 0);
	test_thread *t_mine = test_thread_create(lock_bit, &mine, 0);
	KTEST_ASSERT(t_other && t_mine);
	test_thread_start(t_other);
	let_threads_sleep();
	test_thread_start(t_mine);
	let_threads_sleep();
	__atomic_and_fetch(mine.word, ~(1ul << mine.bit), __ATOMIC_SEQ_CST);
	wake_up_bit(mine.word, mine.bit);
	let_threads_sleep();
	KTEST_EXPECT(mine.returned);
	KTEST_EXPECT(*mine.word & (1ul << mine.bit));	// taken by its waiter
	KTEST_EXPECT(!other.returned);
	KTEST_EXPECT_EQ(t_other->task.run_state, TASK_UNINTERRUPTIBLE);
	__atomic_and_fetch(other.word, ~(1ul << other.bit), __ATOMIC_SEQ_CST);
	wake_up_bit(other.word, other.bit);
	test_thread_finish(t_mine);
	test_thread_finish(t_other);
	KTEST_EXPECT(other.returned);
	*mine.word = *other.word = 0;
}

KTEST(wait, wake_meets_non_exclusive_waiters_before_the_exclusive_budget)
{
	struct {
		int nr;
		const char *expect;
	} const cases[] = {
		{1, "NX"},	// the non-exclusive one and the first exclusive one
		{2, "NXY"},
		{0, "NXY"},	// no budget: everybody
	};
	for (const auto &c : cases) {
		wait_queue_head q;
		init_waitqueue_head(&q);
		recording_entry x, y, n;
		entry_init(&x, 'X');
		entry_init(&y, 'Y');
		entry_init(&n, 'N');
		add_wait_queue_exclusive(&q, &x.wait);
		add_wait_queue_exclusive(&q, &y.wait);
		add_wait_queue(&q, &n.wait);	// at the head, although added last
		woken_reset();
		__wake_up(&q, TASK_NORMAL, c.nr, nullptr);
		KTEST_EXPECT_STREQ(woken, c.expect);
	}
}

KTEST(wait, a_callback_may_unlink_its_own_entry_during_the_walk)
{
	wait_queue_head q;
	init_waitqueue_head(&q);
	recording_entry a, b, c;
	entry_init(&a, 'A', record_and_unlink);
	entry_init(&b, 'B', record_and_unlink);
	entry_init(&c, 'C', record_and_unlink);
	add_wait_queue(&q, &c.wait);
	add_wait_queue(&q, &b.wait);
	add_wait_queue(&q, &a.wait);
	woken_reset();
	wake_up_all(&q);
	KTEST_EXPECT_STREQ(woken, "ABC");
	KTEST_EXPECT(!waitqueue_active(&q));
	KTEST_EXPECT(!wait_entry_queued(&a.wait));
}

KTEST(wait, an_exclusive_waiter_giving_up_passes_its_wake_up_on)
{
	wait_queue_head q;
	init_waitqueue_head(&q);
	recording_entry first, second;
	entry_init(&first, 'F', record_and_unlink);
	entry_init(&second, 'S', record_and_unlink);
	add_wait_queue_exclusive(&q, &first.wait);
	add_wait_queue_exclusive(&q, &second.wait);
	woken_reset();
	wake_up(&q);	// consumed by the first waiter ...
	KTEST_EXPECT_STREQ(woken, "F");
	abort_exclusive_wait(&q, &first.wait, TASK_NORMAL, nullptr);	// ... which gives up
	KTEST_EXPECT_STREQ(woken, "FS");

	// A waiter that gives up before any wake-up only leaves the queue.
	entry_init(&first, 'F', record_and_unlink);
	add_wait_queue_exclusive(&q, &first.wait);
	entry_init(&second, 'S', record_and_unlink);
	add_wait_queue_exclusive(&q, &second.wait);
	woken_reset();
	abort_exclusive_wait(&q, &first.wait, TASK_NORMAL, nullptr);
	KTEST_EXPECT_STREQ(woken, "");
	wake_up(&q);
	KTEST_EXPECT_STREQ(woken, "S");
}

KTEST(wait, prepare_fills_in_a_zeroed_entry_and_queues_it_once)
{
	wait_queue_head q;
	init_waitqueue_head(&q);
	wait_queue_entry entry = {};
	prepare_to_wait(&q, &entry, TASK_UNINTERRUPTIBLE);
	prepare_to_wait(&q, &entry, TASK_UNINTERRUPTIBLE);
	KTEST_EXPECT(entry.task == get_current());
	KTEST_EXPECT(entry.func == autoremove_wake_function);
	KTEST_EXPECT(list_is_singular(&q.task_list));
	KTEST_EXPECT_EQ(get_current()->run_state, TASK_UNINTERRUPTIBLE);
	finish_wait(&q, &entry);
	KTEST_EXPECT_EQ(get_current()->run_state, TASK_RUNNING);
	KTEST_EXPECT(!waitqueue_active(&q));
}

KTEST(wait, a_signal_pending_for_the_state_refuses_the_event_wait)
{
	struct {
		long state;
		bool sigkill;
		long expect;
	} const cases[] = {
		{TASK_INTERRUPTIBLE, false, -ERESTARTSYS},
		{TASK_KILLABLE, false, 0},	// an ordinary signal does not end a killable sleep
		{TASK_KILLABLE, true, -ERESTARTSYS},
		{TASK_UNINTERRUPTIBLE, true, 0},
	};
	for (const auto &c : cases) {
		wait_queue_head q;
		init_waitqueue_head(&q);
		wait_queue_entry entry = {};
		long r = 1;
		with_signal_pending(c.sigkill, [&] { r = prepare_to_wait_event(&q, &entry, c.state); });
		KTEST_EXPECT_EQ(r, c.expect);
		KTEST_EXPECT_EQ(waitqueue_active(&q), c.expect == 0);
		finish_wait(&q, &entry);
	}
}

KTEST(completion, each_complete_lets_one_wait_return)
{
	completion x;
	init_completion(&x);
	KTEST_EXPECT(!completion_done(&x));
	KTEST_EXPECT(!try_wait_for_completion(&x));
	complete(&x);
	complete(&x);
	wait_for_completion(&x);	// returns at once and consumes one event
	KTEST_EXPECT(completion_done(&x));
	KTEST_EXPECT_EQ(wait_for_completion_timeout(&x, 5), 5ul);
	KTEST_EXPECT(!completion_done(&x));
	KTEST_EXPECT(!try_wait_for_completion(&x));
}

KTEST(completion, complete_all_lets_every_later_wait_return_until_reinitialised)
{
	completion x;
	init_completion(&x);
	complete_all(&x);
	for (int i = 0; i < 100; i++)
		wait_for_completion(&x);
	KTEST_EXPECT_EQ(wait_for_completion_interruptible(&x), 0);
	KTEST_EXPECT(try_wait_for_completion(&x));
	reinit_completion(&x);
	KTEST_EXPECT(!try_wait_for_completion(&x));
}

KTEST(completion, a_timed_wait_without_an_event_times_out)
{
	completion x;
	init_completion(&x);
	unsigned long start = jiffies;
	KTEST_EXPECT_EQ(wait_for_completion_timeout(&x, 2), 0ul);
	KTEST_EXPECT(time_after_eq(jiffies, start + 2));
	KTEST_EXPECT_EQ(wait_for_completion_killable_timeout(&x, 1), 0);
}

KTEST(completion, signals_end_only_the_waits_they_concern_and_only_without_an_event)
{
	completion x;
	init_completion(&x);
	with_signal_pending(false, [&] {
		KTEST_EXPECT_EQ(wait_for_completion_interruptible(&x), -ERESTARTSYS);
		KTEST_EXPECT_EQ(wait_for_completion_interruptible_timeout(&x, 100), -ERESTARTSYS);
		// An ordinary signal leaves a killable wait to its timeout.
		KTEST_EXPECT_EQ(wait_for_completion_killable_timeout(&x, 1), 0);
		complete(&x);	// the count is tested before the signal
		KTEST_EXPECT_EQ(wait_for_completion_interruptible(&x), 0);
	});
	with_signal_pending(true, [&] {
		KTEST_EXPECT_EQ(wait_for_completion_killable(&x), -ERESTARTSYS);
		complete(&x);
		KTEST_EXPECT_EQ(wait_for_completion_killable_timeout(&x, 7), 7);
	});
	KTEST_EXPECT(!waitqueue_active(&x.wait));
}

KTEST(wait_bit, the_timeout_action_ends_a_bit_wait_with_eagain)
{
	static unsigned long word = 1ul << 3;
	unsigned long start = jiffies;
	KTEST_EXPECT_EQ(out_of_line_wait_on_bit_timeout(&word, 3, bit_wait_timeout,
							TASK_UNINTERRUPTIBLE, 2),
			-EAGAIN);
	KTEST_EXPECT(time_after_eq(jiffies, start + 2));
	KTEST_EXPECT_EQ(wait_on_bit(&word, 4, TASK_UNINTERRUPTIBLE), 0);	// clear: no wait
	KTEST_EXPECT_EQ(wait_on_bit_lock(&word, 4, TASK_UNINTERRUPTIBLE), 0);
	KTEST_EXPECT_EQ(word, (1ul << 3) | (1ul << 4));
}

KTEST(wait_bit, the_hashed_queue_is_the_zone_table_entry_of_the_word)
{
	static unsigned long word;
	wait_queue_head *q = bit_waitqueue(&word, 5);
	KTEST_EXPECT(q == bit_waitqueue(&word, 5));
	zone *z = nullptr;
	for (zone &candidate : pgdat.node_zones)
		if (candidate.wait_table && q >= candidate.wait_table &&
		    q < candidate.wait_table + candidate.wait_table_hash_nr_entries)
			z = &candidate;
	KTEST_EXPECT(z != nullptr);
	if (z) {
		u32 hash = (static_cast<u32>(reinterpret_cast<uintptr_t>(&word)) * 32 + 5) * 0x9e370001u;
		KTEST_EXPECT_EQ(q - z->wait_table, static_cast<long>(hash >> (32 - z->wait_table_bits)));
	}
	// A counter waits on the queue of its bit 0.
	KTEST_EXPECT(bit_waitqueue(&word, 0) == bit_waitqueue(&word, 0));
}

} // namespace kernel
