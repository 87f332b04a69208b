// Services of other subsystems that the object allocator calls: sleeping locks, RCU, the
// preemption point and the stack dump (always linked), and the socket layer's count of
// memalloc sockets, which may not be linked into the kernel yet: it is referenced weakly and
// reads as no such socket until its owner links the definition. The page allocator and the
// per-CPU allocator are called directly.
#pragma once

#include <kernel/cond_resched.h>
#include <kernel/gfp.h>
#include <kernel/jiffies.h>
#include <kernel/mm_types.h>
#include <kernel/mmzone.h>
#include <kernel/mutex.h>
#include <kernel/page_alloc.h>
#include <kernel/percpu.h>
#include <kernel/printk.h>
#include <kernel/rcu_sync.h>
#include <kernel/rcupdate.h>
#include <kernel/rcu_head.h>
#include <kernel/types.h>

namespace kernel {

// The socket layer's count of sockets that may use the emergency reserves.
[[gnu::weak]] extern int memalloc_socks;

namespace slab_services {

inline page *
slab_pages_alloc(gfp_t gfp, unsigned order)
{
	return __alloc_pages_nodemask(gfp, order, node_zonelist(), nullptr);
}

// Without a socket layer no socket may use the reserves.
inline bool
memalloc_sockets_exist()
{
	return &memalloc_socks && memalloc_socks > 0;
}

inline void
cache_mutex_lock(mutex *lock)
{
	mutex_lock(lock);
}

inline void
cache_mutex_unlock(mutex *lock)
{
	mutex_unlock(lock);
}

inline bool
cache_mutex_trylock(mutex *lock)
{
	return mutex_trylock(lock) != 0;
}

// Returns whether the release was queued (it always is).
inline bool
after_grace_period(rcu_head *head, void (*func)(rcu_head *))
{
	call_rcu(head, func);
	return true;
}

inline void
grace_period_callbacks_wait()
{
	rcu_barrier();
}

inline void
yield_processor()
{
	(void)_cond_resched();
}

inline void
stack_dump()
{
	dump_stack();
}

} // namespace slab_services

} // namespace kernel
