// Services of subsystems that the per-CPU reference counts and the tag allocator call
// while those subsystems may not be linked into the kernel yet: per-CPU areas, whole
// pages, RCU-sched callbacks, wait queues, the scheduler and the signal state. Each is
// referenced weakly; the wrappers say what happens without it, and none pretends the
// service ran.
#pragma once

#include <kernel/bug.h>
#include <kernel/page_alloc.h>
#include <kernel/percpu.h>
#include <kernel/rcu_head.h>
#include <kernel/sched_sleep.h>
#include <kernel/signal_pending.h>
#include <kernel/wait.h>

namespace kernel {

[[gnu::weak]] void *__alloc_percpu_gfp(size_t size, size_t align, gfp_t gfp);
[[gnu::weak]] void free_percpu(void *ptr);
[[gnu::weak]] unsigned long __get_free_pages(gfp_t gfp, unsigned order);
[[gnu::weak]] void free_pages(unsigned long addr, unsigned order);
[[gnu::weak]] void call_rcu_sched(rcu_head *head, void (*func)(rcu_head *head));
[[gnu::weak]] void prepare_to_wait(wait_queue_head *q, wait_queue_entry *entry, long state);
[[gnu::weak]] void finish_wait(wait_queue_head *q, wait_queue_entry *entry);
[[gnu::weak]] void __wake_up(wait_queue_head *q, unsigned int mode, int nr_exclusive,
			     void *key);
[[gnu::weak]] void schedule();
[[gnu::weak]] task_struct *get_current();
[[gnu::weak]] bool signal_pending(task_struct *task);
[[gnu::weak]] bool fatal_signal_pending(task_struct *task);

namespace percpu_services {

// Without the per-CPU allocator there is no per-CPU memory.
inline void *
area_alloc(size_t size, size_t align, gfp_t gfp)
{
	return __alloc_percpu_gfp ? __alloc_percpu_gfp(size, align, gfp) : nullptr;
}

// Without the allocator no area was ever handed out.
inline void
area_free(void *area)
{
	if (area && free_percpu)
		free_percpu(area);
}

inline void *
pages_alloc(gfp_t gfp, unsigned order)
{
	return __get_free_pages ? reinterpret_cast<void *>(__get_free_pages(gfp, order)) : nullptr;
}

inline void
pages_free(void *addr, unsigned order)
{
	if (addr && free_pages)
		free_pages(reinterpret_cast<unsigned long>(addr), order);
}

// Without RCU-sched callbacks no grace period can be awaited, and a get may still be
// using the per-CPU counter: the switch to atomic mode never completes, so the object is
// kept rather than released early. (Nothing reaches here then: without the per-CPU
// allocator no count was ever made.)
inline void
after_grace_period(rcu_head *head, void (*func)(rcu_head *))
{
	if (call_rcu_sched)
		call_rcu_sched(head, func);
}

// Without the scheduler nobody sleeps on a queue, so there is nobody to wake.
inline void
wake_up_one(wait_queue_head *q)
{
	if (__wake_up)
		__wake_up(q, TASK_NORMAL, 1, nullptr);
}

inline void
wake_up_all(wait_queue_head *q)
{
	if (__wake_up)
		__wake_up(q, TASK_NORMAL, 0, nullptr);
}

inline bool
can_sleep()
{
	return prepare_to_wait && finish_wait && schedule && get_current;
}

// A sleep that nothing could ever end is a programming error: stop here rather than spin.
inline void
require_scheduler(const char *file, int line, const char *who)
{
	if (can_sleep())
		return;
	warn_slowpath_fmt(file, line, "%s: no scheduler to wait with\n", who);
	__builtin_trap();
}

inline bool
signal_pending_state(long state)
{
	if (!(state & (TASK_INTERRUPTIBLE | TASK_WAKEKILL)))
		return false;
	task_struct *task = get_current();
	if (state & TASK_INTERRUPTIBLE)
		return signal_pending && signal_pending(task);
	return fatal_signal_pending && fatal_signal_pending(task);
}

} // namespace percpu_services

} // namespace kernel
