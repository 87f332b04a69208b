// Work items and the queues that run them in process context, on the kworker threads of the
// work-queue pools: queueing at once or after a delay, cancelling, waiting for one item or
// for a whole queue, and the system queues every subsystem uses. (The scheduler's and the
// log's view of workers is in workqueue.h.)
#pragma once

#include <kernel/time/timer.h>
#include <kernel/types.h>
#include <lib/list.h>

namespace kernel {

struct work_struct;
using work_func_t = void (*)(work_struct *work);

// One piece of deferred work, embedded in its user's object. The data word:
//	bit 0	pending (queued, being queued, or its timer running)
//	bit 1	delayed (on its pool_workqueue's delayed list)
//	bit 2	bits 8-31 are the pool_workqueue's address (those are 256-byte aligned)
//	bit 3	linked: the next item on the list belongs to this one
//	bits 4-7	flush colour (15: none)
// With bit 2 clear the item is off every list: bit 4 then marks a cancel in progress and
// bits 5-31 name the pool it last ran on (0x7FFFFFF: none).
struct work_struct {
	unsigned long data;
	list_link entry;
	work_func_t func;
};

enum : unsigned long {
	WORK_STRUCT_PENDING = 0x1,
	WORK_STRUCT_DELAYED = 0x2,
	WORK_STRUCT_PWQ = 0x4,
	WORK_STRUCT_LINKED = 0x8,
	WORK_STRUCT_COLOR_SHIFT = 4,
	WORK_STRUCT_COLOR_MASK = 0xf0,
	WORK_OFFQ_CANCELING = 0x10,
	WORK_OFFQ_POOL_SHIFT = 5,
	WORK_OFFQ_POOL_NONE = 0x7ffffff,
	WORK_STRUCT_PWQ_MASK = 0xffffff00,
	WORK_STRUCT_NO_POOL = WORK_OFFQ_POOL_NONE << WORK_OFFQ_POOL_SHIFT,	// 0xFFFFFFE0
};

// "Any processor" for the _on calls: one past the last CPU.
constexpr int WORK_CPU_UNBOUND = 1;

// Queue flags.
constexpr unsigned int WQ_UNBOUND = 0x02;
constexpr unsigned int WQ_FREEZABLE = 0x04;
constexpr unsigned int WQ_MEM_RECLAIM = 0x08;	// a rescuer thread serves it under memory pressure
constexpr unsigned int WQ_HIGHPRI = 0x10;
constexpr unsigned int WQ_CPU_INTENSIVE = 0x20;	// its items may run long
constexpr unsigned int WQ_SYSFS = 0x40;
constexpr unsigned int WQ_POWER_EFFICIENT = 0x80;
constexpr unsigned int __WQ_DRAINING = 0x10000;
constexpr unsigned int __WQ_ORDERED = 0x20000;

constexpr int WQ_MAX_ACTIVE = 512;
constexpr int WQ_DFL_ACTIVE = 256;

inline void
INIT_WORK(work_struct *work, work_func_t func)
{
	work->data = WORK_STRUCT_NO_POOL;
	list_init(&work->entry);
	work->func = func;
}

struct workqueue_struct;

// A work item run after a delay: the timer queues it on wq (on cpu) when it fires.
struct delayed_work {
	work_struct work;
	wheel_timer timer;
	workqueue_struct *wq;
	int cpu;
};

void delayed_work_timer_fn(unsigned long data);

inline void
INIT_DELAYED_WORK(delayed_work *dwork, work_func_t func)
{
	INIT_WORK(&dwork->work, func);
	setup_timer(&dwork->timer, delayed_work_timer_fn, reinterpret_cast<unsigned long>(dwork));
	dwork->wq = nullptr;
	dwork->cpu = 0;
}

inline bool
work_pending(const work_struct *work)
{
	return work->data & WORK_STRUCT_PENDING;
}

// The seven system queues, made at start-up ("events", "events_highpri", "events_long",
// "events_unbound", "events_freezable", "events_power_efficient",
// "events_freezable_power_efficient"); null before.
extern workqueue_struct *system_wq;
extern workqueue_struct *system_highpri_wq;
extern workqueue_struct *system_long_wq;
extern workqueue_struct *system_unbound_wq;
extern workqueue_struct *system_freezable_wq;
extern workqueue_struct *system_power_efficient_wq;
extern workqueue_struct *system_freezable_power_efficient_wq;

// A queue named by fmt (with its arguments), at most max_active items running at once (0:
// 256; clamped to 1..512); null when it cannot be made. Process context; sleeps.
[[nodiscard]] workqueue_struct *__alloc_workqueue_key(const char *fmt, unsigned int flags,
	int max_active, void *key, const char *lock_name, ...);
[[nodiscard]] workqueue_struct *alloc_workqueue(const char *fmt, unsigned int flags,
	int max_active, ...);
// One item at a time, in queueing order.
[[nodiscard]] workqueue_struct *alloc_ordered_workqueue(const char *name, unsigned int flags);
// Drains the queue and frees it; a queue that still has work after draining is left alone
// with a warning. Sleeps.
void destroy_workqueue(workqueue_struct *wq);
void workqueue_set_max_active(workqueue_struct *wq, int max_active);
// Whether the queue's items on cpu wait for their turn on the delayed list.
bool workqueue_congested(int cpu, workqueue_struct *wq);

// Each: true when it queued the item, false when the item was pending already. Any context.
bool queue_work_on(int cpu, workqueue_struct *wq, work_struct *work);
bool queue_work(workqueue_struct *wq, work_struct *work);
bool queue_delayed_work_on(int cpu, workqueue_struct *wq, delayed_work *dwork,
	unsigned long delay);
bool queue_delayed_work(workqueue_struct *wq, delayed_work *dwork, unsigned long delay);
// Queues or re-queues with the new delay whatever the state: true when it was pending
// before (or being cancelled; nothing is queued then), false when it was idle.
bool mod_delayed_work_on(int cpu, workqueue_struct *wq, delayed_work *dwork,
	unsigned long delay);
bool mod_delayed_work(workqueue_struct *wq, delayed_work *dwork, unsigned long delay);
// On system_wq.
bool schedule_work(work_struct *work);
bool schedule_delayed_work(delayed_work *dwork, unsigned long delay);

// Removes a pending item without waiting for a running one: whether it was pending.
bool cancel_delayed_work(delayed_work *dwork);
// Remove the item and wait until it no longer runs: whether it was pending. Sleep.
bool cancel_work_sync(work_struct *work);
bool cancel_delayed_work_sync(delayed_work *dwork);
// Waits until the item's last queued run has finished: true when it had to wait. Sleeps.
bool flush_work(work_struct *work);
// Cuts a pending delay short, then flush_work. Sleeps.
bool flush_delayed_work(delayed_work *dwork);
// Waits for every item queued on wq before the call (not for later ones). Sleeps.
void flush_workqueue(workqueue_struct *wq);
void flush_scheduled_work();
// Waits until wq is empty; meanwhile only its own items may queue more on it. Sleeps.
void drain_workqueue(workqueue_struct *wq);

enum : unsigned int {
	WORK_BUSY_PENDING = 0x1,
	WORK_BUSY_RUNNING = 0x2,
};
unsigned int work_busy(work_struct *work);

// A work item together with whatever its function needs to find.
struct execute_work {
	work_struct work;
};
// Outside interrupt context calls fn at once (0); inside queues it on system_wq (1).
int execute_in_process_context(work_func_t fn, execute_work *ew);

} // namespace kernel
