// Wait queues: tasks that sleep until another context reports a change. The head lives
// where its user keeps it; queueing, dequeueing and waking are the scheduler's. On this
// uniprocessor build the queue's lock is interrupt masking, so the head is only the list.
//
// A sleeper puts an entry on the queue, sets its task state, re-tests its condition and
// calls schedule; a waker walks the queue and calls each entry's callback. Because the state
// is set before the re-test, a wake-up that comes between the test and the switch only sets
// the task running again and is never lost.
#pragma once

#include <kernel/sched/task_state.h>
#include <lib/list.h>

namespace kernel {

struct wait_queue_head {
	list_link task_list;	// wait_queue_entry.link of every queued entry
};

struct wait_queue_entry;

// Called by the wake walk for each entry: non-zero when it woke the entry's task. It may
// unlink its own entry.
using wait_queue_func = int (*)(wait_queue_entry *entry, unsigned int mode, int wake_flags,
				void *key);

constexpr unsigned int WQ_FLAG_EXCLUSIVE = 0x1;	// counts against the waker's exclusive budget
constexpr unsigned int WQ_FLAG_WOKEN = 0x2;	// set by woken_wake_function

// One task's place on a queue. A zeroed entry is unqueued; prepare_to_wait and
// prepare_to_wait_event fill in the current task and autoremove_wake_function when the
// task or the callback is missing.
struct wait_queue_entry {
	unsigned int flags;
	task_struct *task;
	wait_queue_func func;
	list_link link;
};

// The names the scheduler's interfaces use for the two records.
using waitqueue_head = wait_queue_head;
using wait_queue = wait_queue_entry;

constexpr unsigned int TASK_NORMAL = 3;	// wake mask: interruptible or uninterruptible sleepers
constexpr long MAX_WAIT_TIMEOUT = 0x7fffffff;	// jiffies: no timeout

inline void
init_waitqueue_head(wait_queue_head *q)
{
	list_init(&q->task_list);
}

// Makes the list empty; name and key serve lock debugging only.
void __init_waitqueue_head(wait_queue_head *q, const char *name, void *key);

inline bool
waitqueue_active(const wait_queue_head *q)
{
	return !list_empty(&q->task_list);
}

// Whether entry is on some queue now (a zeroed, re-initialised or removed entry is not).
inline bool
wait_entry_queued(const wait_queue_entry *entry)
{
	const list_link *next = entry->link.next;
	return next && next != &entry->link &&
	       next != reinterpret_cast<const list_link *>(LIST_POISON1);
}

// The callbacks. default_wake_function wakes the entry's task if its state has a bit of
// mode; autoremove_wake_function also unlinks the entry when it woke the task;
// woken_wake_function marks the entry woken first (for wait_woken).
int default_wake_function(wait_queue_entry *entry, unsigned int mode, int wake_flags, void *key);
int autoremove_wake_function(wait_queue_entry *entry, unsigned int mode, int wake_flags,
			     void *key);
int woken_wake_function(wait_queue_entry *entry, unsigned int mode, int wake_flags, void *key);

// An entry for task p with the default callback, not queued.
inline void
init_waitqueue_entry(wait_queue_entry *entry, task_struct *p)
{
	entry->flags = 0;
	entry->task = p;
	entry->func = default_wake_function;
	list_init(&entry->link);
}

// An entry for task p with callback func, not queued.
inline void
init_waitqueue_func_entry(wait_queue_entry *entry, task_struct *p, wait_queue_func func)
{
	entry->flags = 0;
	entry->task = p;
	entry->func = func;
	list_init(&entry->link);
}

// Queueing with interrupts saved. Non-exclusive entries go to the head, exclusive ones to
// the tail, so a wake-up meets every non-exclusive waiter before the first exclusive one.
void add_wait_queue(wait_queue_head *q, wait_queue_entry *entry);
void add_wait_queue_exclusive(wait_queue_head *q, wait_queue_entry *entry);
// Unlinks entry; its links are poisoned.
void remove_wait_queue(wait_queue_head *q, wait_queue_entry *entry);

// Queues the current task on q (unless entry is queued already) and sets its state.
void prepare_to_wait(wait_queue_head *q, wait_queue_entry *entry, long state);
// The same as an exclusive waiter, at the tail.
void prepare_to_wait_exclusive(wait_queue_head *q, wait_queue_entry *entry, long state);
// For wait loops: -ERESTARTSYS without queueing when a signal is pending for state, else
// queues entry (at the tail when it is exclusive) with autoremove_wake_function and sets the
// state; 0.
[[nodiscard]] long prepare_to_wait_event(wait_queue_head *q, wait_queue_entry *entry, long state);
// Sets the current task running and dequeues entry when it is still queued.
void finish_wait(wait_queue_head *q, wait_queue_entry *entry);
// An exclusive waiter giving up: as finish_wait, and when its wake-up was already consumed
// it is passed on to the next exclusive waiter.
void abort_exclusive_wait(wait_queue_head *q, wait_queue_entry *entry, unsigned int mode,
			  void *key);

// Wakes every non-exclusive waiter in a state of mode and at most nr_exclusive exclusive
// ones (0: all). Any context.
void __wake_up(wait_queue_head *q, unsigned int mode, int nr_exclusive, void *key);
// The same for callers that already have interrupts off.
void __wake_up_locked(wait_queue_head *q, unsigned int mode, int nr);
void __wake_up_locked_key(wait_queue_head *q, unsigned int mode, void *key);
// A waker about to sleep: synchronous wake flag when nr is 1. Nothing for a null q.
void __wake_up_sync_key(wait_queue_head *q, unsigned int mode, int nr, void *key);
void __wake_up_sync(wait_queue_head *q, unsigned int mode, int nr);

inline void wake_up(wait_queue_head *q) { __wake_up(q, TASK_NORMAL, 1, nullptr); }
inline void wake_up_nr(wait_queue_head *q, int nr) { __wake_up(q, TASK_NORMAL, nr, nullptr); }
inline void wake_up_all(wait_queue_head *q) { __wake_up(q, TASK_NORMAL, 0, nullptr); }
inline void
wake_up_interruptible(wait_queue_head *q)
{
	__wake_up(q, TASK_INTERRUPTIBLE, 1, nullptr);
}
inline void
wake_up_interruptible_all(wait_queue_head *q)
{
	__wake_up(q, TASK_INTERRUPTIBLE, 0, nullptr);
}

// Sleeps in state mode for at most timeout jiffies unless entry was marked woken since the
// last call; clears the mark and returns the timeout left. May sleep.
long wait_woken(wait_queue_entry *entry, unsigned int mode, long timeout);

// The jiffies sleep the wait loops use (schedule_timeout).
long wait_event_sleep(long timeout);

// The wait-event loop: sleeps in state on q until condition() holds, a signal pending for
// the state ends it (-ERESTARTSYS) or the timeout (jiffies) runs out. Returns the timeout
// left (at least 1 when the condition held), 0 on timeout, or -ERESTARTSYS.
template <typename Condition>
[[nodiscard]] long
wait_event_common(wait_queue_head *q, Condition condition, long state, long timeout,
		  bool exclusive = false)
{
	if (condition())
		return timeout ? timeout : 1;
	wait_queue_entry entry = {};
	entry.flags = exclusive ? WQ_FLAG_EXCLUSIVE : 0;
	long result = timeout;
	for (;;) {
		long interrupted = prepare_to_wait_event(q, &entry, state);
		if (condition()) {
			if (!result)
				result = 1;
			break;
		}
		if (interrupted) {
			result = interrupted;
			if (exclusive)
				abort_exclusive_wait(q, &entry, static_cast<unsigned int>(state),
						     nullptr);
			break;
		}
		result = wait_event_sleep(result);
		if (!result) {
			result = condition() ? 1 : 0;
			break;
		}
	}
	finish_wait(q, &entry);
	return result;
}

// Sleeps uninterruptibly until condition() holds.
template <typename Condition>
void
wait_event(wait_queue_head *q, Condition condition)
{
	(void)wait_event_common(q, condition, TASK_UNINTERRUPTIBLE, MAX_WAIT_TIMEOUT);
}

// Sleeps uninterruptibly: the jiffies left (at least 1) when condition() held, 0 on timeout.
template <typename Condition>
[[nodiscard]] long
wait_event_timeout(wait_queue_head *q, Condition condition, long timeout)
{
	return wait_event_common(q, condition, TASK_UNINTERRUPTIBLE, timeout);
}

// 0 when condition() held, -ERESTARTSYS on a signal.
template <typename Condition>
[[nodiscard]] int
wait_event_interruptible(wait_queue_head *q, Condition condition)
{
	long r = wait_event_common(q, condition, TASK_INTERRUPTIBLE, MAX_WAIT_TIMEOUT);
	return r < 0 ? static_cast<int>(r) : 0;
}

// The jiffies left (at least 1), 0 on timeout, -ERESTARTSYS on a signal.
template <typename Condition>
[[nodiscard]] long
wait_event_interruptible_timeout(wait_queue_head *q, Condition condition, long timeout)
{
	return wait_event_common(q, condition, TASK_INTERRUPTIBLE, timeout);
}

// 0 when condition() held, -ERESTARTSYS on a fatal signal.
template <typename Condition>
[[nodiscard]] int
wait_event_killable(wait_queue_head *q, Condition condition)
{
	long r = wait_event_common(q, condition, TASK_KILLABLE, MAX_WAIT_TIMEOUT);
	return r < 0 ? static_cast<int>(r) : 0;
}

} // namespace kernel
