// Services of other subsystems that the object allocator calls while those subsystems may
// not be linked into the kernel yet (sleeping locks, RCU, the preemption point, the stack
// dump, the socket layer's count of memalloc sockets). Each is referenced weakly: until its
// owner links the definition the reference is null, and the wrappers below say what the
// allocator does without it. None pretends the service ran. The page allocator and the
// per-CPU allocator are called directly.
#pragma once

#include <kernel/gfp.h>
#include <kernel/jiffies.h>
#include <kernel/mm_types.h>
#include <kernel/mmzone.h>
#include <kernel/mutex.h>
#include <kernel/page_alloc.h>
#include <kernel/percpu.h>
#include <kernel/rcu_head.h>
#include <kernel/types.h>

namespace kernel {

// Locks, RCU, the preemption point, reports.
[[gnu::weak]] void mutex_lock(mutex *lock);
[[gnu::weak]] void mutex_unlock(mutex *lock);
[[gnu::weak]] int mutex_trylock(mutex *lock);
[[gnu::weak]] void call_rcu(rcu_head *head, void (*func)(rcu_head *head));
[[gnu::weak]] void rcu_barrier();
[[gnu::weak]] int _cond_resched();
[[gnu::weak]] void dump_stack();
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

// Before the mutex exists there is only the boot task: nothing else can take the lock.
inline void
cache_mutex_lock(mutex *lock)
{
	if (mutex_lock)
		mutex_lock(lock);
}

inline void
cache_mutex_unlock(mutex *lock)
{
	if (mutex_unlock)
		mutex_unlock(lock);
}

inline bool
cache_mutex_trylock(mutex *lock)
{
	if (mutex_trylock)
		return mutex_trylock(lock) != 0;
	return !mutex_lock;
}

// Without RCU no grace period can be awaited, and a reader may still see the slab: its
// pages are kept rather than freed early. Returns whether the release was queued.
inline bool
after_grace_period(rcu_head *head, void (*func)(rcu_head *))
{
	if (!call_rcu)
		return false;
	call_rcu(head, func);
	return true;
}

// Nothing was ever queued without RCU, so there is nothing to wait for.
inline void
grace_period_callbacks_wait()
{
	if (rcu_barrier)
		rcu_barrier();
}

inline void
yield_processor()
{
	if (_cond_resched)
		_cond_resched();
}

inline void
stack_dump()
{
	if (dump_stack)
		dump_stack();
}

} // namespace slab_services

} // namespace kernel
