// Waiting on a futex and waking its waiters. A waiter lives on the sleeping task's stack and
// is queued on its identity's bucket, ordered by priority: real-time waiters first in
// priority order, everyone else after them in arrival order. The expected-value test and
// the queueing happen without a sleep in between, so a waker that changes the word and then
// wakes cannot slip between them.
#include <asm/thread_info.h>
#include <kernel/errno.h>
#include <kernel/printk/bug.h>
#include <kernel/printk/panic.h>
#include <kernel/sched/fork.h>
#include <kernel/sched/sched.h>
#include <kernel/sched/sched_sleep.h>
#include <kernel/signal/signal.h>
#include <kernel/signal/signal_pending.h>
#include <uapi/time.h>

#include "futex_internal.h"

namespace kernel {

namespace {

// Normal tasks all share priority 100, so they keep their arrival order.
constexpr int normal_waiter_prio = 100;

// Lower numbers queue nearer the front: a normal_prio of 40 stays 40, while 120 is cut to 100.
int
waiter_prio(const task_struct *task)
{
	return task->normal_prio < normal_waiter_prio ? task->normal_prio : normal_waiter_prio;
}

bool
is_pi_waiter(const futex_waiter *w)
{
	return w->pi_record || w->rt_waiter;
}

} // namespace

void
futex_queue(futex_bucket *b, futex_waiter *w)
{
	task_struct *task = get_current();
	plist_node_init(&w->node, waiter_prio(task));
	plist_node_add(&w->node, &b->chain);
	w->task = task;
	w->lock_ptr = &b->lock;
}

// Returns 1 when the waiter was still queued and had to remove itself, 0 when futex_wake_one had
// already unlinked it and cleared lock_ptr.
int
futex_unqueue(futex_waiter *w)
{
	if (!w->lock_ptr)
		return 0;
	if (w->pi_record)
		panic("kernel/futex: a PI waiter left its futex as a plain one");
	plist_node_del(&w->node, &futex_bucket_of_lock(w->lock_ptr)->chain);
	w->lock_ptr = nullptr;
	return 1;
}

void
futex_requeue_waiter(futex_waiter *w, futex_bucket *from, futex_bucket *to,
		     const futex_ident *ident)
{
	// Within one bucket the node keeps its place. Across buckets lock_ptr must move with it,
	// because futex_unqueue and futex_wake_one find the chain through it.
	if (from != to) {
		plist_node_del(&w->node, &from->chain);
		plist_node_add(&w->node, &to->chain);
		w->lock_ptr = &to->lock;
	}
	futex_key_get_refs(ident);
	w->ident = *ident;
}

void
futex_queue_and_sleep(futex_bucket *b, futex_waiter *w, hrtimer_sleep_record *timeout)
{
	// The state is set before queueing, so a wake-up that arrives before schedule makes the task
	// runnable again instead of being lost.
	set_current_state(TASK_INTERRUPTIBLE);
	futex_queue(b, w);
	if (timeout) {
		hrtimer_start_range_ns(&timeout->timer, hrtimer_get_softexpires(&timeout->timer),
				       u64(hrtimer_get_expires(&timeout->timer) -
					   hrtimer_get_softexpires(&timeout->timer)),
				       HRTIMER_MODE_ABS);
		// A timer that has already expired is no longer active; clearing task skips the sleep
		// below and lets futex_op_wait report a timeout.
		if (!hrtimer_active(&timeout->timer))
			timeout->task = nullptr;
	}
	if (w->lock_ptr && (!timeout || timeout->task))
		schedule();
	__set_current_state(TASK_RUNNING);
}

void
futex_wake_one(futex_waiter *w)
{
	if (is_pi_waiter(w)) {
		warn_slowpath_fmt(futex_source, __LINE__, "refusing to wake PI futex\n");
		return;
	}
	// The task is copied and pinned first: w may vanish once lock_ptr is null, and the task could
	// then exit before wake_up_state runs.
	task_struct *task = w->task;
	get_task_struct(task);
	if (plist_node_empty(&w->node))
		warn_slowpath_null(futex_source, __LINE__);
	else
		plist_node_del(&w->node, &futex_bucket_of_lock(w->lock_ptr)->chain);
	// The waiter may return and leave its stack frame as soon as this is null.
	__atomic_store_n(&w->lock_ptr, nullptr, __ATOMIC_SEQ_CST);
	wake_up_state(task, TASK_INTERRUPTIBLE | TASK_UNINTERRUPTIBLE);
	put_task_struct(task);
}

void
futex_sleeper_setup(hrtimer_sleep_record *sleeper, unsigned flags, ktime_t expiry, bool slack)
{
	task_struct *task = get_current();
	hrtimer_init(&sleeper->timer,
		     (flags & FUTEX_FLAGS_CLOCKRT) ? CLOCK_REALTIME : CLOCK_MONOTONIC,
		     HRTIMER_MODE_ABS);
	hrtimer_init_sleeper(sleeper, task);
	// With 50000 ns of slack the timer may fire up to 50 us after expiry, which lets nearby timers
	// share an interrupt.
	hrtimer_set_expires_range_ns(&sleeper->timer, expiry, slack ? task->timer_slack_ns : 0);
}

// On 0 the word held val and, for a shared futex, the caller must drop the reference on w->ident.
// On an error no reference is left to drop.
int
futex_wait_prepare(u32 uaddr, unsigned flags, u32 val, futex_waiter *w, futex_bucket **b)
{
	const bool shared = flags & FUTEX_FLAGS_SHARED;
	for (;;) {
		if (const int err = futex_key_get(uaddr, shared, &w->ident, false))
			return err;
		for (;;) {
			*b = futex_bucket_of(&w->ident);
			u32 current_value;
			if (futex_read_inatomic(&current_value, uaddr) == 0) {
				if (current_value == val)
					return 0;
				if (shared)
					futex_key_drop_refs(&w->ident);
				return -EAGAIN;
			}
			// This read may sleep to bring the page in. Afterwards a shared identity is looked up
			// afresh, since the mapping may have changed meanwhile; a private one is kept and only
			// the read is repeated.
			const int err = futex_read_user(&current_value, uaddr);
			if (err || shared) {
				if (shared)
					futex_key_drop_refs(&w->ident);
				if (err)
					return err;
				break;
			}
		}
	}
}

long
futex_op_wait(u32 uaddr, unsigned flags, u32 val, const ktime_t *abs_time, u32 bitset)
{
	if (!bitset)
		return -EINVAL;
	hrtimer_sleep_record sleeper;
	hrtimer_sleep_record *timeout = nullptr;
	if (abs_time) {
		timeout = &sleeper;
		futex_sleeper_setup(timeout, flags, *abs_time, true);
	}
	long result;
	for (;;) {
		futex_waiter w;
		futex_waiter_init(&w, bitset);
		futex_bucket *b;
		result = futex_wait_prepare(uaddr, flags, val, &w, &b);
		if (result)
			break;
		futex_queue_and_sleep(b, &w, timeout);
		const bool still_queued = futex_unqueue(&w);
		if (flags & FUTEX_FLAGS_SHARED)
			futex_key_drop_refs(&w.ident);
		// Being woken wins over a timeout or signal that came at the same time, because the waker
		// has already counted this waiter.
		if (!still_queued) {
			result = 0;
			break;
		}
		result = -ETIMEDOUT;
		if (timeout && !timeout->task)
			break;
		task_struct *task = get_current();
		if (!signal_pending(task))
			continue;	// a spurious wake-up
		result = -ERESTARTSYS;
		// Without a time limit the call can be rerun with its original arguments. With one,
		// rerunning a relative wait would start the whole interval again, so the absolute expiry
		// is saved.
		if (!abs_time)
			break;
		restart_record *restart = &current_thread_info()->restart;
		restart->fn = futex_wait_restart_fn;
		restart->args[0] = uaddr;
		restart->args[1] = val;
		restart->args[2] = flags | FUTEX_FLAGS_HAS_TIMEOUT;
		restart->args[3] = bitset;
		// The 64-bit expiry is split in two: 0x100000002 is stored as 2 here and 1 in args[5], and
		// futex_wait_restart_fn joins them.
		restart->args[4] = u32(u64(*abs_time));
		restart->args[5] = u32(u64(*abs_time) >> 32);
		result = -ERESTART_RESTARTBLOCK;
		break;
	}
	// The timer lives in this stack frame, so it must be stopped before the function returns.
	if (timeout)
		hrtimer_cancel(&timeout->timer);
	return result;
}

long
futex_wait_restart_fn(restart_record *restart)
{
	const u32 uaddr = restart->args[0];
	const u32 val = restart->args[1];
	const unsigned flags = restart->args[2];
	const u32 bitset = restart->args[3];
	const ktime_t expiry = ktime_t(u64(restart->args[4]) | (u64(restart->args[5]) << 32));
	restart->fn = no_restart_syscall;
	return futex_op_wait(uaddr, flags, val,
			     (flags & FUTEX_FLAGS_HAS_TIMEOUT) ? &expiry : nullptr, bitset);
}

long
futex_op_wake(u32 uaddr, unsigned flags, int n, u32 bitset)
{
	if (!bitset)
		return -EINVAL;
	futex_ident ident;
	if (const int err = futex_key_get(uaddr, flags & FUTEX_FLAGS_SHARED, &ident, false))
		return err;
	futex_bucket *b = futex_bucket_of(&ident);
	long result = 0;
	prio_list_node *node, *next;
	list_for_each_entry_safe(node, next, &b->chain.node_list, node_list) {
		futex_waiter *w = container_of(node, futex_waiter, node);
		// Different futexes can share a bucket.
		if (!futex_ident_equal(&w->ident, &ident))
			continue;
		if (is_pi_waiter(w)) {
			// The error replaces the count, though waiters woken earlier in the walk stay woken.
			result = -EINVAL;
			break;
		}
		if (!(w->bitset & bitset))
			continue;
		futex_wake_one(w);
		// Tested after the wake-up, so an n of 0 or less still wakes one matching waiter.
		if (++result >= n)
			break;
	}
	if (flags & FUTEX_FLAGS_SHARED)
		futex_key_drop_refs(&ident);
	return result;
}

// Takes flags in the system call's form, where FUTEX_PRIVATE_FLAG means not shared; the other bits
// are ignored.
int
futex_wake(u32 uaddr, unsigned int flags, int nr_wake, u32 bitset)
{
	if (!futex_table_ready())
		return -ENOSYS;
	return int(futex_op_wake(uaddr, (flags & FUTEX_PRIVATE_FLAG) ? 0 : FUTEX_FLAGS_SHARED,
				 nr_wake, bitset));
}

} // namespace kernel
