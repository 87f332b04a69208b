// Futexes as a program sees them: the argument and value checks, waits that time out or are
// interrupted, wake order by priority and arrival, requeue and wake-op counts, the robust
// list's owner-died hand-over when a thread dies holding a lock, and priority-inheritance
// locks: the word protocol, their errors, the boost of an owner by a real-time waiter, and
// the hand-over of a dying owner's lock. Threads share the address space (clone with
// CLONE_VM | CLONE_THREAD) and are joined on their cleared tid word. One line per case and
// the closing count; the exit status is the number of failed cases.
#include <uapi/errno.h>
#include <uapi/futex.h>
#include <uapi/sched.h>
#include <uapi/sched_attr.h>
#include <uapi/signal.h>
#include <uapi/time.h>
#include <usr/check.h>
#include <usr/print.h>
#include <usr/program.h>
#include <usr/syscalls.h>
#include <usr/thread.h>

using namespace kernel;
using namespace usr;

namespace {

constexpr u32 PRIVATE = FUTEX_PRIVATE_FLAG;
const auto kernel_address = reinterpret_cast<u32 *>(0x80001000);

long
futex(volatile u32 *word, int op, u32 val, long utime = 0, volatile u32 *word2 = nullptr,
      u32 val3 = 0)
{
	return sys_futex(word, op, val, utime, word2, val3);
}

// Threads ------------------------------------------------------------------------------

constexpr unsigned max_threads = 4;
constexpr unsigned stack_words = 1024;

struct thread {
	u32 stack[stack_words];
	volatile u32 tid_word;	// cleared by the kernel when the thread is gone
	long tid;
};

thread threads[max_threads];

thread *
spawn(unsigned slot, int (*fn)(long), long arg)
{
	thread *t = &threads[slot];
	u32 *top = &t->stack[stack_words - 8];
	top[0] = u32(reinterpret_cast<uintptr_t>(fn));
	top[1] = u32(arg);
	print_flush();
	t->tid_word = 1;
	const u32 flags = CLONE_VM | CLONE_SIGHAND | CLONE_THREAD | CLONE_CHILD_CLEARTID |
			  CLONE_CHILD_SETTID;
	t->tid = thread_clone(flags, u32(reinterpret_cast<uintptr_t>(top)), 0, 0,
			      const_cast<u32 *>(&t->tid_word));
	return t;
}

// Waits until the thread has exited: the kernel clears its tid word and wakes the word as a
// shared futex.
void
join(thread *t)
{
	for (;;) {
		const u32 tid = t->tid_word;
		if (!tid)
			return;
		(void)futex(&t->tid_word, FUTEX_WAIT, tid);
	}
}

// A short sleep, so that the other threads run into their waits.
void
let_others_run()
{
	const timespec ts = {0, 10000000};
	(void)sys_nanosleep(&ts, 0);
}

long
become(int policy, int prio)
{
	sched_param p = {prio};
	return sys_sched_setscheduler(0, policy, &p);
}

// Argument and value checks ------------------------------------------------------------

volatile u32 word_a, word_b;

void
argument_checks()
{
	const timespec bad_time = {0, 1000000000};
	const timespec short_time = {0, 20000000};
	u32 *unaligned = reinterpret_cast<u32 *>(reinterpret_cast<uintptr_t>(&word_a) + 1);
	word_a = 5;
	struct {
		const char *name;
		long got, want;
	} cases[] = {
		{"wait_with_another_value_is_eagain", futex(&word_a, FUTEX_WAIT | PRIVATE, 4), -EAGAIN},
		{"shared_wait_with_another_value_is_eagain", futex(&word_a, FUTEX_WAIT, 4), -EAGAIN},
		{"wait_bitset_zero_is_einval", futex(&word_a, FUTEX_WAIT_BITSET, 5, 0, 0, 0), -EINVAL},
		{"wake_bitset_zero_is_einval", futex(&word_a, FUTEX_WAKE_BITSET, 1, 0, 0, 0), -EINVAL},
		{"unaligned_address_is_einval",
		 sys_futex(unaligned, FUTEX_WAKE | PRIVATE, 1, 0, 0, 0), -EINVAL},
		{"kernel_address_is_efault", sys_futex(kernel_address, FUTEX_WAKE, 1, 0, 0, 0),
		 -EFAULT},
		{"realtime_flag_on_plain_wait_is_enosys",
		 futex(&word_a, FUTEX_WAIT | FUTEX_CLOCK_REALTIME, 5), -ENOSYS},
		{"withdrawn_fd_command_is_enosys", futex(&word_a, FUTEX_FD, 0), -ENOSYS},
		{"command_13_is_enosys", futex(&word_a, 13, 0), -ENOSYS},
		{"bad_nanoseconds_are_einval",
		 futex(&word_a, FUTEX_WAIT | PRIVATE, 5, long(&bad_time)), -EINVAL},
		{"unreadable_timeout_is_efault",
		 futex(&word_a, FUTEX_WAIT | PRIVATE, 5, long(kernel_address)), -EFAULT},
		{"wake_without_waiters_is_0", futex(&word_a, FUTEX_WAKE | PRIVATE, 10), 0},
		{"cmp_requeue_with_another_value_is_eagain",
		 futex(&word_a, FUTEX_CMP_REQUEUE | PRIVATE, 1, 1, &word_b, 4), -EAGAIN},
		{"relative_timeout_expires", futex(&word_a, FUTEX_WAIT | PRIVATE, 5,
						   long(&short_time)), -ETIMEDOUT},
		{"absolute_past_timeout_expires",
		 futex(&word_a, FUTEX_WAIT_BITSET | PRIVATE, 5, long(&short_time), 0, ~0u),
		 -ETIMEDOUT},
		{"requeue_pi_wait_onto_itself_is_einval",
		 futex(&word_a, FUTEX_WAIT_REQUEUE_PI | PRIVATE, 5, 0, &word_a), -EINVAL},
		{"cmp_requeue_pi_waking_two_is_einval",
		 futex(&word_a, FUTEX_CMP_REQUEUE_PI | PRIVATE, 2, 1, &word_b, 5), -EINVAL},
	};
	for (const auto &c : cases)
		check_eq(c.name, c.got, c.want);
}

// Wake-op: the operation on the second word, its shift form and the comparison.
void
wake_op_operations()
{
	struct {
		const char *name;
		u32 before;
		u32 encoded;
		u32 after;
	} cases[] = {
		{"wake_op_set", 7, futex_op_encode(FUTEX_OP_SET, 3, FUTEX_OP_CMP_EQ, 0), 3},
		{"wake_op_add", 7, futex_op_encode(FUTEX_OP_ADD, 3, FUTEX_OP_CMP_EQ, 0), 10},
		{"wake_op_add_negative", 7, futex_op_encode(FUTEX_OP_ADD, -1, FUTEX_OP_CMP_EQ, 0), 6},
		{"wake_op_or", 5, futex_op_encode(FUTEX_OP_OR, 2, FUTEX_OP_CMP_EQ, 0), 7},
		{"wake_op_andn", 7, futex_op_encode(FUTEX_OP_ANDN, 2, FUTEX_OP_CMP_EQ, 0), 5},
		{"wake_op_xor", 6, futex_op_encode(FUTEX_OP_XOR, 3, FUTEX_OP_CMP_EQ, 0), 5},
		{"wake_op_shift_of_33_is_a_shift_of_1", 0,
		 futex_op_encode(FUTEX_OP_SET | FUTEX_OP_OPARG_SHIFT, 33, FUTEX_OP_CMP_EQ, 0), 2},
	};
	for (const auto &c : cases) {
		word_b = c.before;
		const long woken = futex(&word_a, FUTEX_WAKE_OP | PRIVATE, 1, 1, &word_b, c.encoded);
		check(c.name, woken == 0 && word_b == c.after, "wrong word or count");
	}
	check_eq("wake_op_unknown_op_is_enosys",
		 futex(&word_a, FUTEX_WAKE_OP | PRIVATE, 1, 1, &word_b,
		       futex_op_encode(5, 0, FUTEX_OP_CMP_EQ, 0)),
		 -ENOSYS);
	check_eq("wake_op_unknown_cmp_is_enosys",
		 futex(&word_a, FUTEX_WAKE_OP | PRIVATE, 1, 1, &word_b,
		       futex_op_encode(FUTEX_OP_SET, 0, 6, 0)),
		 -ENOSYS);
}

// Waiting threads -----------------------------------------------------------------------

volatile u32 queue_word, queue_word2;
volatile int wake_log[max_threads];
volatile int wake_count;
volatile int ready_count;

// Waits on queue_word (value 0) and logs its slot when woken.
int
queue_waiter(long slot)
{
	if (slot >= 100) {
		slot -= 100;
		if (become(SCHED_FIFO, 10))
			return 2;
	}
	ready_count = ready_count + 1;
	const long got = futex(&queue_word, FUTEX_WAIT | PRIVATE, 0);
	wake_log[wake_count] = int(slot);
	wake_count = wake_count + 1;
	return got == 0 ? 0 : 1;
}

// Starts n waiters one after the other, each already asleep before the next one starts.
void
start_waiters(unsigned n, long rt_slot = -1)
{
	queue_word = 0;
	wake_count = 0;
	ready_count = 0;
	for (unsigned i = 0; i < n; i++) {
		(void)spawn(i, queue_waiter, long(i) == rt_slot ? long(i) + 100 : long(i));
		while (ready_count != int(i + 1))
			let_others_run();
		let_others_run();
	}
}

void
join_all(unsigned n)
{
	for (unsigned i = 0; i < n; i++)
		join(&threads[i]);
}

// Wakes n of queue_word's waiters and lets the woken one log itself before the next wake.
long
wake_and_let_run(int n)
{
	const int before = wake_count;
	const long woken = futex(&queue_word, FUTEX_WAKE | PRIVATE, u32(n));
	while (woken > 0 && wake_count == before)
		let_others_run();
	return woken;
}

// One at a time: normal waiters leave in arrival order, a real-time one goes first.
void
wake_order()
{
	start_waiters(3);
	long woken = 0;
	for (int i = 0; i < 3; i++)
		woken += wake_and_let_run(0);
	join_all(3);
	check("wake_count_0_still_wakes_one", woken == 3, "a wake of 0 woke nobody");
	check("normal_waiters_wake_in_arrival_order",
	      wake_count == 3 && wake_log[0] == 0 && wake_log[1] == 1 && wake_log[2] == 2,
	      "out of order");

	start_waiters(3, 2);
	for (int i = 0; i < 3; i++)
		(void)wake_and_let_run(1);
	join_all(3);
	check("real_time_waiter_wakes_first",
	      wake_count == 3 && wake_log[0] == 2 && wake_log[1] == 0 && wake_log[2] == 1,
	      "the real-time waiter was not first");
}

// Requeue counts: woken plus moved, and the moved ones now wait on the second word.
void
requeue_counts()
{
	struct {
		const char *name;
		int op;
	} cases[] = {
		{"requeue_wakes_one_and_moves_one", FUTEX_REQUEUE},
		{"cmp_requeue_wakes_one_and_moves_one", FUTEX_CMP_REQUEUE},
	};
	for (const auto &c : cases) {
		start_waiters(3);
		const long moved = futex(&queue_word, c.op | PRIVATE, 1, 1, &queue_word2, 0);
		const long on_second = futex(&queue_word2, FUTEX_WAKE | PRIVATE, 10);
		const long on_first = futex(&queue_word, FUTEX_WAKE | PRIVATE, 10);
		join_all(3);
		check(c.name, moved == 2 && on_second == 1 && on_first == 1, "wrong counts");
	}
	// Wake-op wakes the second word's waiter only when its comparison holds.
	start_waiters(1);
	const long skipped = futex(&word_a, FUTEX_WAKE_OP | PRIVATE, 1, 1, &queue_word,
				   futex_op_encode(FUTEX_OP_ADD, 0, FUTEX_OP_CMP_NE, 0));
	const long woken = futex(&word_a, FUTEX_WAKE_OP | PRIVATE, 1, 1, &queue_word,
				 futex_op_encode(FUTEX_OP_ADD, 0, FUTEX_OP_CMP_EQ, 0));
	join_all(1);
	check("wake_op_wakes_the_second_word_when_the_test_holds", skipped == 0 && woken == 1,
	      "wrong counts");
}

// Signals --------------------------------------------------------------------------------

volatile int handled;

void
on_signal(int, siginfo *, void *)
{
	handled = handled + 1;
}

volatile long signal_wait_result;

// Waits untimed, or (timed) for up to ten seconds.
int
signalled_waiter(long timed)
{
	const timespec ten_seconds = {10, 0};
	ready_count = 1;
	signal_wait_result =
		futex(&queue_word, FUTEX_WAIT | PRIVATE, 0, timed ? long(&ten_seconds) : 0);
	return 0;
}

// Without SA_RESTART the wait fails with EINTR; with it the wait goes on until a wake. A
// timed wait is restarted only when no handler runs: with one it fails with EINTR.
void
signal_interrupts_or_restarts()
{
	struct {
		bool restart, timed;
	} modes[] = {{false, false}, {true, false}, {true, true}};
	for (const auto &mode : modes) {
		const bool restart = mode.restart;
		user_sigaction act = {};
		act.flags = restart ? SA_RESTART : 0;
		act.handler = u32(reinterpret_cast<uintptr_t>(on_signal));
		(void)sys_rt_sigaction(SIGUSR1, &act, 0, SIGSET_BYTES);
		handled = 0;
		queue_word = 0;
		ready_count = 0;
		signal_wait_result = 1;
		thread *t = spawn(0, signalled_waiter, mode.timed);
		while (!ready_count)
			let_others_run();
		let_others_run();
		(void)sys_tgkill(sys_getpid(), t->tid, SIGUSR1);
		let_others_run();
		const long before_wake = signal_wait_result;
		const long woken = futex(&queue_word, FUTEX_WAKE | PRIVATE, 1);
		join(t);
		if (mode.timed)
			check("timed_wait_with_a_handler_ends_with_eintr",
			      handled == 1 && woken == 0 && signal_wait_result == -EINTR, "no EINTR");
		else if (restart)
			check("sa_restart_wait_goes_on_after_the_handler",
			      handled == 1 && before_wake == 1 && woken == 1 && signal_wait_result == 0,
			      "not restarted");
		else
			check("signal_without_sa_restart_ends_the_wait_with_eintr",
			      handled == 1 && woken == 0 && signal_wait_result == -EINTR, "no EINTR");
	}
}

// Robust list ----------------------------------------------------------------------------

struct robust_lock {
	robust_list entry;
	volatile u32 word;
};

robust_lock held_lock, other_lock;
robust_list_head robust_head;

// Takes held_lock (and names another owner in other_lock), registers both, and dies.
int
robust_owner(long)
{
	const u32 self = u32(sys_gettid());
	held_lock.word = self | FUTEX_WAITERS;
	other_lock.word = 12345;
	robust_head.list.next = u32(reinterpret_cast<uintptr_t>(&held_lock.entry));
	held_lock.entry.next = u32(reinterpret_cast<uintptr_t>(&other_lock.entry));
	other_lock.entry.next = u32(reinterpret_cast<uintptr_t>(&robust_head.list));
	robust_head.futex_offset = 4;
	robust_head.list_op_pending = 0;
	if (sys_set_robust_list(&robust_head, sizeof robust_head))
		return 1;
	ready_count = 1;
	// Dies when woken.
	(void)futex(&queue_word, FUTEX_WAIT | PRIVATE, 0);
	return 0;
}

void
robust_list_owner_died()
{
	check_eq("set_robust_list_wrong_length_is_einval",
		 sys_set_robust_list(&robust_head, sizeof robust_head - 1), -EINVAL);
	check_eq("set_robust_list_takes_12_bytes", sys_set_robust_list(&robust_head, 12), 0);
	u32 head = 0, len = 0;
	check("get_robust_list_reports_the_callers",
	      sys_get_robust_list(0, &head, &len) == 0 && len == 12 &&
		      head == u32(reinterpret_cast<uintptr_t>(&robust_head)),
	      "wrong head or length");
	check_eq("get_robust_list_of_no_such_task_is_esrch",
		 sys_get_robust_list(30000, &head, &len), -ESRCH);
	(void)sys_set_robust_list(0, 12);

	queue_word = 0;
	ready_count = 0;
	thread *t = spawn(0, robust_owner, 0);
	while (!ready_count)
		let_others_run();
	let_others_run();
	const u32 owner_word = held_lock.word;
	(void)futex(&queue_word, FUTEX_WAKE | PRIVATE, 1);
	// A robust lock's waiters wait as on a shared futex: that is how the exit wakes them.
	const timespec limit = {0, 200000000};
	long waited = futex(&held_lock.word, FUTEX_WAIT, owner_word, long(&limit));
	if (waited == -EAGAIN)
		waited = 0;	// it died before this wait began
	join(t);
	check("dying_owner_leaves_owner_died_and_waiters_bits",
	      waited == 0 && held_lock.word == (FUTEX_WAITERS | FUTEX_OWNER_DIED),
	      "the word was not marked");
	check_eq("lock_of_another_owner_is_untouched", other_lock.word, 12345);
}

// Priority inheritance ------------------------------------------------------------------

volatile u32 pi_word;

void
pi_word_protocol()
{
	const u32 self = u32(sys_gettid());
	pi_word = FUTEX_OWNER_DIED;
	const long locked = futex(&pi_word, FUTEX_LOCK_PI | PRIVATE, 0);
	check("lock_pi_on_a_free_word_takes_it_keeping_owner_died",
	      locked == 0 && pi_word == (self | FUTEX_OWNER_DIED), "wrong word");
	check_eq("lock_pi_by_the_owner_is_edeadlk", futex(&pi_word, FUTEX_LOCK_PI | PRIVATE, 0),
		 -EDEADLK);
	check_eq("unlock_pi_without_waiters_is_0", futex(&pi_word, FUTEX_UNLOCK_PI | PRIVATE, 0), 0);
	check_eq("unlock_pi_without_waiters_writes_0", pi_word, 0);
	pi_word = self + 1;
	check_eq("unlock_pi_by_a_non_owner_is_eperm",
		 futex(&pi_word, FUTEX_UNLOCK_PI | PRIVATE, 0), -EPERM);
	pi_word = 0x3ffffff0;
	check_eq("lock_pi_of_a_missing_owner_is_esrch",
		 futex(&pi_word, FUTEX_LOCK_PI | PRIVATE, 0), -ESRCH);
	pi_word = 0;
}

volatile int boost_step;
volatile int medium_done;
volatile int high_saw_medium_done = -1;
volatile u32 high_word_on_lock;
volatile long high_lock_result = 1;

int
medium_spinner(long)
{
	if (become(SCHED_FIFO, 10))
		return 1;
	boost_step = 1;
	(void)futex(&queue_word, FUTEX_WAIT | PRIVATE, 0);
	// Without the boost this runs before the owner can unlock.
	for (int i = 0; i < 20000 && high_saw_medium_done < 0; i++)
		__asm__ volatile("");
	medium_done = 1;
	return 0;
}

int
high_locker(long)
{
	if (become(SCHED_FIFO, 20))
		return 1;
	boost_step = 2;
	high_lock_result = futex(&pi_word, FUTEX_LOCK_PI | PRIVATE, 0);
	high_word_on_lock = pi_word;
	high_saw_medium_done = medium_done;
	return int(futex(&pi_word, FUTEX_UNLOCK_PI | PRIVATE, 0));
}

volatile long trylock_result, timed_lock_result;

int
try_locker(long)
{
	const timespec long_ago = {0, 1};
	trylock_result = futex(&pi_word, FUTEX_TRYLOCK_PI | PRIVATE, 0);
	timed_lock_result = futex(&pi_word, FUTEX_LOCK_PI | PRIVATE, 0, long(&long_ago));
	return 0;
}

// A real-time waiter lends its priority to the owner: a medium real-time thread woken
// while the owner holds the lock cannot keep the owner from unlocking first.
void
pi_boost()
{
	const u32 self = u32(sys_gettid());
	pi_word = 0;
	boost_step = 0;
	medium_done = 0;
	queue_word = 0;
	(void)futex(&pi_word, FUTEX_LOCK_PI | PRIVATE, 0);

	thread *tryer = spawn(2, try_locker, 0);
	join(tryer);
	check("trylock_pi_on_a_held_word_is_eagain_and_sets_waiters",
	      trylock_result == -EAGAIN && pi_word == (self | FUTEX_WAITERS), "wrong result or word");
	check_eq("lock_pi_past_its_realtime_limit_is_etimedout", timed_lock_result, -ETIMEDOUT);

	thread *medium = spawn(0, medium_spinner, 0);
	while (boost_step != 1)
		let_others_run();
	thread *high = spawn(1, high_locker, 0);
	while (boost_step != 2)
		let_others_run();
	let_others_run();
	(void)futex(&queue_word, FUTEX_WAKE | PRIVATE, 1);
	const long unlocked = futex(&pi_word, FUTEX_UNLOCK_PI | PRIVATE, 0);
	join(high);
	join(medium);
	(void)become(SCHED_NORMAL, 0);
	check("unlock_pi_with_a_waiter_succeeds", unlocked == 0 && high_lock_result == 0,
	      "lock or unlock failed");
	check("unlock_pi_hands_the_word_to_the_waiter_with_the_waiters_bit",
	      (high_word_on_lock & FUTEX_TID_MASK) == u32(high->tid) &&
		      (high_word_on_lock & FUTEX_WAITERS),
	      "wrong word");
	check_eq("boosted_owner_unlocks_before_the_medium_thread_runs", high_saw_medium_done, 0);
	check_eq("last_unlock_leaves_the_word_free", pi_word, 0);
}

volatile u32 cond_word;
volatile long requeue_pi_results[max_threads];

// Waits on cond_word to be requeued onto pi_word; 1 when it came back owning pi_word (which
// it then unlocks), else the wait's result.
int
requeue_pi_waiter(long slot)
{
	ready_count = ready_count + 1;
	const long got = futex(&cond_word, FUTEX_WAIT_REQUEUE_PI | PRIVATE, 0, 0, &pi_word);
	const bool owner = (pi_word & FUTEX_TID_MASK) == u32(sys_gettid());
	requeue_pi_results[slot] = got == 0 && owner ? 1 : got;
	if (owner)
		(void)futex(&pi_word, FUTEX_UNLOCK_PI | PRIVATE, 0);
	return 0;
}

void
start_requeue_pi_waiters(unsigned n)
{
	cond_word = 0;
	ready_count = 0;
	for (unsigned i = 0; i < n; i++) {
		requeue_pi_results[i] = 2;
		(void)spawn(i, requeue_pi_waiter, long(i));
		while (ready_count != int(i + 1))
			let_others_run();
		let_others_run();
	}
}

// A condition variable's broadcast onto its PI mutex: a free mutex goes to the first
// waiter at once; a held one is handed from waiter to waiter as each unlocks it.
void
requeue_onto_pi()
{
	pi_word = 0;
	start_requeue_pi_waiters(1);
	const long moved = futex(&cond_word, FUTEX_CMP_REQUEUE_PI | PRIVATE, 1, 0, &pi_word, 0);
	join_all(1);
	check("requeue_pi_onto_a_free_lock_makes_the_waiter_its_owner",
	      moved == 1 && requeue_pi_results[0] == 1 && pi_word == 0, "wrong count or owner");

	(void)futex(&pi_word, FUTEX_LOCK_PI | PRIVATE, 0);
	start_requeue_pi_waiters(2);
	const long queued = futex(&cond_word, FUTEX_CMP_REQUEUE_PI | PRIVATE, 1, 10, &pi_word, 0);
	const long unlocked = futex(&pi_word, FUTEX_UNLOCK_PI | PRIVATE, 0);
	join_all(2);
	check("requeue_pi_onto_a_held_lock_hands_it_on_at_each_unlock",
	      queued == 2 && unlocked == 0 && requeue_pi_results[0] == 1 &&
		      requeue_pi_results[1] == 1 && pi_word == 0,
	      "wrong count or owner");
}

// Exits holding the lock once a waiter is queued on it: the waiter's record is what the
// exit hands the lock on through (an owner gone before anyone waited leaves only its number
// in the word, and a later locker gets ESRCH).
int
pi_owner_that_dies(long)
{
	if (futex(&pi_word, FUTEX_LOCK_PI | PRIVATE, 0))
		return 1;
	ready_count = 1;
	while (!(pi_word & FUTEX_WAITERS))
		let_others_run();
	return 0;
}

void
pi_owner_dies()
{
	pi_word = 0;
	ready_count = 0;
	thread *t = spawn(0, pi_owner_that_dies, 0);
	while (!ready_count)
		let_others_run();
	timespec limit = {};
	(void)sys_clock_gettime(CLOCK_REALTIME, &limit);
	limit.tv_nsec += 200000000;
	if (limit.tv_nsec >= 1000000000) {
		limit.tv_nsec -= 1000000000;
		limit.tv_sec++;
	}
	const long locked = futex(&pi_word, FUTEX_LOCK_PI | PRIVATE, 0, long(&limit));
	const u32 word = pi_word;
	join(t);
	check("waiter_of_a_dead_pi_owner_gets_the_lock_with_owner_died",
	      locked == 0 && (word & FUTEX_TID_MASK) == u32(sys_gettid()) &&
		      (word & FUTEX_OWNER_DIED),
	      "wrong result or word");
	(void)futex(&pi_word, FUTEX_UNLOCK_PI | PRIVATE, 0);
}

} // namespace

int
main()
{
	argument_checks();
	wake_op_operations();
	wake_order();
	requeue_counts();
	signal_interrupts_or_restarts();
	pi_word_protocol();
	pi_boost();
	requeue_onto_pi();
	robust_list_owner_died();
	pi_owner_dies();
	return check_summary();
}
