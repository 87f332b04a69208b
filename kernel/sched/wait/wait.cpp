// Wait queues: queueing and dequeueing sleepers, the wake walk and its callbacks.
//
// Lock: every list change and walk runs with interrupts disabled (saved and restored), which
// is the queue's lock on this single processor, so wake-ups may come from interrupt
// handlers, softirqs and timers.
#include <asm/thread_flags.h>
#include <asm/thread_info.h>
#include <kernel/errno.h>
#include <kernel/irq/irqflags.h>
#include <kernel/sched/sched.h>
#include <kernel/sched/wait.h>
#include <kernel/time/timer.h>

#include "../sched.h"
#include "wait_internal.h"

namespace kernel {

namespace {

constexpr unsigned SIGKILL_BIT = 1u << (9 - 1);

thread_info *
thread_info_of(task_struct *p)
{
	if (p == get_current())
		return current_thread_info();
	return static_cast<thread_info *>(p->kernel_stack);
}

void
link_at_head(wait_queue_head *q, wait_queue_entry *entry)
{
	list_add(&entry->link, &q->task_list);
}

void
link_at_tail(wait_queue_head *q, wait_queue_entry *entry)
{
	list_add_tail(&entry->link, &q->task_list);
}

// Fills in what a zeroed entry lacks: the current task and the self-removing callback.
void
entry_complete(wait_queue_entry *entry)
{
	if (!entry->task)
		entry->task = get_current();
	if (!entry->func)
		entry->func = autoremove_wake_function;
}

} // namespace

void
current_state_store(long state)
{
	task_struct *p = get_current();
	if (!p)
		return;
	__atomic_store_n(&p->run_state, state, __ATOMIC_SEQ_CST);
}

bool
signal_pending_for_state(long state, task_struct *p)
{
	if (!(state & (TASK_INTERRUPTIBLE | TASK_WAKEKILL)) || !p)
		return false;
	thread_info *ti = thread_info_of(p);
	if (!ti || !(ti->flags & thread_flag::sigpending))
		return false;
	return (state & TASK_INTERRUPTIBLE) || (p->pending.signal.sig[0] & SIGKILL_BIT);
}

void
wake_walk(wait_queue_head *q, unsigned int mode, int nr_exclusive, int wake_flags, void *key)
{
	list_link *pos = q->task_list.next;
	while (pos != &q->task_list) {
		// The callback may unlink its own entry: fetch the successor first.
		list_link *next = pos->next;
		wait_queue_entry *entry = list_entry(pos, wait_queue_entry, link);
		unsigned int flags = entry->flags;
		if (entry->func(entry, mode, wake_flags, key) && (flags & WQ_FLAG_EXCLUSIVE) &&
		    --nr_exclusive == 0)
			break;
		pos = next;
	}
}

void
__init_waitqueue_head(wait_queue_head *q, const char *, void *)
{
	init_waitqueue_head(q);
}

void
add_wait_queue(wait_queue_head *q, wait_queue_entry *entry)
{
	entry->flags &= ~WQ_FLAG_EXCLUSIVE;
	irq_guard guard;
	link_at_head(q, entry);
}

void
add_wait_queue_exclusive(wait_queue_head *q, wait_queue_entry *entry)
{
	entry->flags |= WQ_FLAG_EXCLUSIVE;
	irq_guard guard;
	link_at_tail(q, entry);
}

void
remove_wait_queue(wait_queue_head *, wait_queue_entry *entry)
{
	irq_guard guard;
	list_del(&entry->link);
}

void
prepare_to_wait(wait_queue_head *q, wait_queue_entry *entry, long state)
{
	entry_complete(entry);
	entry->flags &= ~WQ_FLAG_EXCLUSIVE;
	irq_guard guard;
	if (!wait_entry_queued(entry))
		link_at_head(q, entry);
	current_state_store(state);
}

void
prepare_to_wait_exclusive(wait_queue_head *q, wait_queue_entry *entry, long state)
{
	entry_complete(entry);
	entry->flags |= WQ_FLAG_EXCLUSIVE;
	irq_guard guard;
	if (!wait_entry_queued(entry))
		link_at_tail(q, entry);
	current_state_store(state);
}

long
prepare_to_wait_event(wait_queue_head *q, wait_queue_entry *entry, long state)
{
	if (signal_pending_for_state(state, get_current()))
		return -ERESTARTSYS;
	entry->task = get_current();
	entry->func = autoremove_wake_function;
	irq_guard guard;
	if (!wait_entry_queued(entry)) {
		if (entry->flags & WQ_FLAG_EXCLUSIVE)
			link_at_tail(q, entry);
		else
			link_at_head(q, entry);
	}
	current_state_store(state);
	return 0;
}

void
finish_wait(wait_queue_head *, wait_queue_entry *entry)
{
	current_state_store(TASK_RUNNING);
	// An autoremoved entry is already off the list; checking without the guard is safe
	// because only a wake-up can change it, and only towards unlinked.
	if (wait_entry_queued(entry)) {
		irq_guard guard;
		if (wait_entry_queued(entry))
			list_del_init(&entry->link);
	}
}

void
abort_exclusive_wait(wait_queue_head *q, wait_queue_entry *entry, unsigned int mode, void *key)
{
	current_state_store(TASK_RUNNING);
	irq_guard guard;
	if (wait_entry_queued(entry))
		list_del_init(&entry->link);
	else if (waitqueue_active(q))
		wake_walk(q, mode, 1, 0, key);
}

void
__wake_up(wait_queue_head *q, unsigned int mode, int nr_exclusive, void *key)
{
	irq_guard guard;
	wake_walk(q, mode, nr_exclusive, 0, key);
}

void
__wake_up_locked(wait_queue_head *q, unsigned int mode, int nr)
{
	assert_irqs_disabled();
	wake_walk(q, mode, nr, 0, nullptr);
}

void
__wake_up_locked_key(wait_queue_head *q, unsigned int mode, void *key)
{
	wake_walk(q, mode, 1, 0, key);
}

void
__wake_up_sync_key(wait_queue_head *q, unsigned int mode, int nr, void *key)
{
	if (!q)
		return;
	irq_guard guard;
	wake_walk(q, mode, nr, nr == 1 ? WF_SYNC : 0, key);
}

void
__wake_up_sync(wait_queue_head *q, unsigned int mode, int nr)
{
	__wake_up_sync_key(q, mode, nr, nullptr);
}

int
autoremove_wake_function(wait_queue_entry *entry, unsigned int mode, int wake_flags, void *key)
{
	int woke = default_wake_function(entry, mode, wake_flags, key);
	if (woke)
		list_del_init(&entry->link);
	return woke;
}

int
woken_wake_function(wait_queue_entry *entry, unsigned int mode, int wake_flags, void *key)
{
	// Publish the mark before the wake-up, so that wait_woken either sees it or is woken.
	__atomic_or_fetch(&entry->flags, WQ_FLAG_WOKEN, __ATOMIC_SEQ_CST);
	return default_wake_function(entry, mode, wake_flags, key);
}

long
wait_woken(wait_queue_entry *entry, unsigned int mode, long timeout)
{
	current_state_store(static_cast<long>(mode));
	if (!(__atomic_load_n(&entry->flags, __ATOMIC_SEQ_CST) & WQ_FLAG_WOKEN))
		timeout = schedule_timeout(timeout);
	current_state_store(TASK_RUNNING);
	__atomic_and_fetch(&entry->flags, ~WQ_FLAG_WOKEN, __ATOMIC_SEQ_CST);
	return timeout;
}

long
wait_event_sleep(long timeout)
{
	return schedule_timeout(timeout);
}

} // namespace kernel
