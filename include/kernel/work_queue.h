// Work items and the queues that run them in process context: what a subsystem needs to
// hand work to a queue of its own. (The log's view of workers is in workqueue.h.)
#pragma once

#include <kernel/types.h>
#include <lib/list.h>

namespace kernel {

struct work_struct;
using work_func_t = void (*)(work_struct *work);

// One piece of deferred work; the queue owns entry and the pending state in data while
// the item is queued.
struct work_struct {
	unsigned long data;
	list_link entry;
	work_func_t func;
};

struct workqueue_struct;

// Queue flags.
constexpr unsigned int WQ_MEM_RECLAIM = 0x08;	// a rescuer thread serves it under memory pressure
constexpr unsigned int WQ_CPU_INTENSIVE = 0x20;	// its items may run long

inline void
INIT_WORK(work_struct *work, work_func_t func)
{
	work->data = 0;
	list_init(&work->entry);
	work->func = func;
}

// A queue named by fmt (with its arguments), at most max_active items running at once; null
// when it cannot be made. May sleep.
workqueue_struct *alloc_workqueue(const char *fmt, unsigned int flags, int max_active, ...);
void destroy_workqueue(workqueue_struct *wq);
// true when work was queued, false when it was pending already.
bool queue_work(workqueue_struct *wq, work_struct *work);

} // namespace kernel
