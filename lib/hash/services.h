// Services of other subsystems that the hash table calls while they may not be linked into
// the kernel yet: large zeroed allocations and grace periods. Each is referenced weakly; the
// wrappers say what the table does without it, and none pretends the service ran. The
// random pool is always linked.
#pragma once

#include <kernel/random.h>
#include <kernel/rcu_sync.h>
#include <kernel/vmalloc.h>

namespace kernel {

[[gnu::weak]] void *vzalloc(size_t size);
[[gnu::weak]] void kvfree(const void *p);
[[gnu::weak]] void synchronize_sched();

namespace rhashtable_services {

// Without the vmalloc area there is only kmalloc, so nothing to fall back on.
inline void *
large_zalloc(size_t size)
{
	return vzalloc ? vzalloc(size) : nullptr;
}

// Without kvfree no block came from vzalloc (the two come from the same place).
inline void
large_free(const void *p)
{
	if (kvfree)
		kvfree(p);
	else
		kfree(p);
}

// A resize must wait for readers between its steps; without RCU it cannot, so the table
// keeps its size.
inline bool
can_wait_for_readers()
{
	return synchronize_sched != nullptr;
}

inline void
wait_for_readers()
{
	synchronize_sched();
}

inline void
random_seed(u32 *seed)
{
	get_random_bytes(seed, sizeof(*seed));
}

} // namespace rhashtable_services

} // namespace kernel
