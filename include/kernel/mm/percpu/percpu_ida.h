// The per-CPU tag allocator: small integer tags 0 .. nr_tags − 1 handed out from a per-CPU
// cache, refilled in batches from a global free list and, when that is empty, by stealing
// other CPUs' caches. Callers that allow it sleep until a tag is freed.
// Caches and the global list change only with interrupts off (the pool's lock on this
// uniprocessor build).
#pragma once

#include <kernel/sched/wait.h>
#include <lib/types.h>

namespace kernel {

// One CPU's cache: a count followed by max_size tags (the last one is handed out first).
struct percpu_ida_cpu {
	unsigned int nr_free;
};

inline unsigned int *
percpu_ida_cpu_freelist(percpu_ida_cpu *cache)
{
	return reinterpret_cast<unsigned int *>(cache + 1);
}

struct percpu_ida {
	unsigned int nr_tags;
	unsigned int percpu_max_size;
	unsigned int percpu_batch_size;
	percpu_ida_cpu *tag_cpu;	// per-CPU pointer
	unsigned long cpus_have_tags;	// CPUs whose cache holds tags
	unsigned int cpu_last_stolen;
	wait_queue_head wait;		// allocators asleep for a tag
	unsigned int nr_free;		// tags on the global list
	unsigned int *freelist;		// the global list, nr_tags entries of pages
};

// Batch size and cache capacity for callers that take the defaults.
constexpr unsigned int IDA_DEFAULT_PCPU_BATCH_MOVE = 32;
constexpr unsigned int IDA_DEFAULT_PCPU_SIZE = (IDA_DEFAULT_PCPU_BATCH_MOVE * 3) / 2;

// 0; -EINVAL when nr_tags exceeds 2^31; -ENOMEM when the lists cannot be allocated.
int __percpu_ida_init(percpu_ida *pool, unsigned long nr_tags, unsigned long max_size,
		      unsigned long batch_size);

inline int
percpu_ida_init(percpu_ida *pool, unsigned long nr_tags)
{
	return __percpu_ida_init(pool, nr_tags, IDA_DEFAULT_PCPU_SIZE,
				 IDA_DEFAULT_PCPU_BATCH_MOVE);
}

void percpu_ida_destroy(percpu_ida *pool);
// A tag; without one -ENOSPC when state is 0 (never sleep), else sleeps in state until one
// is freed, or -ERESTARTSYS when a signal the state accepts is pending.
int percpu_ida_alloc(percpu_ida *pool, long state);
void percpu_ida_free(percpu_ida *pool, unsigned int tag);

using percpu_ida_cb = int (*)(unsigned int tag, void *data);
// Calls fn on every free tag (caches first, then the global list) until one returns
// non-zero; returns that result or 0.
int percpu_ida_for_each_free(percpu_ida *pool, percpu_ida_cb fn, void *data);
// Tags in cpu's cache, or on the global list when cpu is NR_CPUS.
unsigned int percpu_ida_free_tags(percpu_ida *pool, unsigned int cpu);

} // namespace kernel
