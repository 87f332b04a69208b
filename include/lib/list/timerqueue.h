// Timer queues: a red-black tree of entries ordered by a 64-bit expiry that keeps a pointer
// to the earliest entry, so the next timer to fire is found in constant time. Entries with
// equal expiries keep their order of arrival. No locks: the timer base that owns the queue
// serialises every call. An entry that is not queued is empty (see rb_empty_node).
#pragma once

#include <lib/env.h>
#include <lib/tree/rbtree.h>

namespace kernel {

struct timerqueue_entry {
	rbtree_node node;
	ktime_t expires;
};

struct timer_queue_head {
	rb_root head;
	timerqueue_entry *next;	// earliest entry, null when the queue is empty
};

inline void
timerqueue_init_head(timer_queue_head *head)
{
	head->head.node = nullptr;
	head->next = nullptr;
}

// Marks entry as not queued; every entry starts so.
inline void
timerqueue_init(timerqueue_entry *entry)
{
	rb_clear_node(&entry->node);
}

inline timerqueue_entry *
timerqueue_getnext(const timer_queue_head *head)
{
	return head->next;
}

// Queues entry by its expiry. An entry that is already queued is left where it is, with a
// one-time warning.
void timerqueue_add(timer_queue_head *head, timerqueue_entry *entry);
// Removes entry and marks it not queued. An entry that is not queued is left alone, with a
// one-time warning.
void timerqueue_del(timer_queue_head *head, timerqueue_entry *entry);
// The next entry in expiry order, or null (also for a null entry).
[[nodiscard]] timerqueue_entry *timerqueue_iterate_next(timerqueue_entry *entry);

} // namespace kernel
