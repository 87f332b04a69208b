// Services of subsystems that the radix tree and the ID maps call while those subsystems
// may not be linked into the kernel yet: the object caches, RCU callbacks and the voluntary
// preemption point. Each is referenced weakly: until its owner links the definition the
// reference is null, and the wrappers say what happens without it. None pretends the
// service ran.
#pragma once

#include <kernel/cond_resched.h>
#include <kernel/kmem_cache.h>
#include <kernel/rcu_head.h>

namespace kernel {

[[gnu::weak]] kmem_cache *kmem_cache_create(const char *name, size_t size, size_t align,
					    unsigned long flags, void (*ctor)(void *object));
[[gnu::weak]] void *kmem_cache_alloc(kmem_cache *cache, gfp_t flags);
[[gnu::weak]] void kmem_cache_free(kmem_cache *cache, void *object);
[[gnu::weak]] void call_rcu(rcu_head *head, void (*func)(rcu_head *head));
[[gnu::weak]] int _cond_resched();

namespace radix_services {

// Without caches no cache exists, so nothing can be allocated from one.
inline kmem_cache *
cache_create(const char *name, size_t size, unsigned long flags, void (*ctor)(void *))
{
	return kmem_cache_create ? kmem_cache_create(name, size, 0, flags, ctor) : nullptr;
}

inline void *
cache_alloc(kmem_cache *cache, gfp_t gfp)
{
	return cache && kmem_cache_alloc ? kmem_cache_alloc(cache, gfp) : nullptr;
}

inline void
cache_free(kmem_cache *cache, void *object)
{
	if (kmem_cache_free)
		kmem_cache_free(cache, object);
}

// Without RCU no grace period can be awaited, and readers may still hold the object: it is
// never freed rather than freed early. (Nothing reaches here then: without caches no
// object was ever allocated.)
inline void
free_after_grace_period(rcu_head *head, void (*func)(rcu_head *))
{
	if (call_rcu)
		call_rcu(head, func);
}

inline void
yield_processor()
{
	if (_cond_resched)
		_cond_resched();
}

} // namespace radix_services

} // namespace kernel
