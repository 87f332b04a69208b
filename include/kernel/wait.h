// Wait queues: tasks that sleep until another context reports a change. The record lives
// where its user keeps it; queueing, dequeueing and waking are the scheduler's. On this
// uniprocessor build the queue's lock is interrupt masking, so the head is only the list.
#pragma once

#include <lib/list.h>

namespace kernel {

struct task_struct;

struct wait_queue_head {
	list_link task_list;	// wait_queue_entry.link of every queued task
};

// One task's place on a queue; prepare_to_wait fills it in. A zeroed entry is unqueued.
struct wait_queue_entry {
	unsigned int flags;
	task_struct *task;
	list_link link;
};

constexpr unsigned int TASK_NORMAL = 3;	// wake mask: interruptible or uninterruptible sleepers

inline void
init_waitqueue_head(wait_queue_head *q)
{
	list_init(&q->task_list);
}

inline bool
waitqueue_active(const wait_queue_head *q)
{
	return !list_empty(&q->task_list);
}

// Queues the current task on q (unless entry is queued already) and sets its state.
void prepare_to_wait(wait_queue_head *q, wait_queue_entry *entry, long state);
// Sets the current task running and dequeues entry when it is still queued.
void finish_wait(wait_queue_head *q, wait_queue_entry *entry);
// Wakes every non-exclusive waiter in a state of mode and at most nr_exclusive exclusive
// ones (0: all).
void __wake_up(wait_queue_head *q, unsigned int mode, int nr_exclusive, void *key);

} // namespace kernel
