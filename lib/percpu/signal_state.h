// Services of subsystems that the per-CPU reference counts and the tag allocator call:
// per-CPU areas, whole pages, RCU-sched callbacks, wait queues, the scheduler and the
// signal state, all linked into every image (host tests supply doubles).
#pragma once

#include <kernel/locking/rcu_head.h>
#include <kernel/mm/page_alloc.h>
#include <kernel/mm/percpu.h>
#include <kernel/printk/bug.h>
#include <kernel/sched/sched_sleep.h>
#include <kernel/sched/wait.h>
#include <kernel/signal/signal_pending.h>

namespace kernel {

namespace percpu_services {

inline void *
area_alloc(size_t size, size_t align, gfp_t gfp)
{
	return __alloc_percpu_gfp(size, align, gfp);
}

inline void
area_free(void *area)
{
	if (area)
		free_percpu(area);
}

inline void *
pages_alloc(gfp_t gfp, unsigned order)
{
	return reinterpret_cast<void *>(__get_free_pages(gfp, order));
}

inline void
pages_free(void *addr, unsigned order)
{
	if (addr)
		free_pages(reinterpret_cast<unsigned long>(addr), order);
}

inline void
after_grace_period(rcu_head *head, void (*func)(rcu_head *))
{
	call_rcu_sched(head, func);
}

inline void
wake_up_one(wait_queue_head *q)
{
	__wake_up(q, TASK_NORMAL, 1, nullptr);
}

inline void
wake_up_all(wait_queue_head *q)
{
	__wake_up(q, TASK_NORMAL, 0, nullptr);
}

inline bool
signal_pending_state(long state)
{
	if (!(state & (TASK_INTERRUPTIBLE | TASK_WAKEKILL)))
		return false;
	task_struct *task = get_current();
	if (state & TASK_INTERRUPTIBLE)
		return signal_pending(task);
	return fatal_signal_pending(task);
}

} // namespace percpu_services

} // namespace kernel
