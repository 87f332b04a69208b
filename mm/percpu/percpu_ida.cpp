// The per-CPU tag allocator: the pool's set-up, allocation from this CPU's cache with
// refills from the global list and steals from other caches, freeing with the overflow of
// a full cache back to the global list, and the walk over free tags.
// Locks: every cache and the global list change with interrupts off, which on this
// uniprocessor build is the pool's lock; sleeping allocators wait on the pool's queue.
#include <kernel/mm/percpu/percpu_ida.h>

#include <kernel/errno.h>
#include <kernel/irq/irqflags.h>
#include <kernel/mm/page_alloc.h>
#include <kernel/mm/percpu/percpu.h>
#include <kernel/printk/bug.h>
#include <kernel/printk/printk.h>
#include <kernel/sched/sched_sleep.h>
#include <kernel/sched/wait.h>

#include "signal_state.h"

namespace kernel {

namespace {

constexpr const char *percpu_ida_source = "mm/percpu/percpu_ida";
constexpr u64 page_bytes = 4096;

// The smallest page order whose block holds the global list of nr_tags tags.
unsigned
freelist_order(unsigned long nr_tags)
{
	u64 bytes = u64(nr_tags) * sizeof(unsigned int);
	unsigned order = 0;
	while ((page_bytes << order) < bytes)
		order++;
	return order;
}

percpu_ida_cpu *
cpu_cache(percpu_ida *pool, unsigned int cpu)
{
	return per_cpu_ptr(pool->tag_cpu, cpu);
}

void
move_tags(unsigned int *dst, unsigned int *dst_nr, unsigned int *src, unsigned int *src_nr,
	  unsigned int nr)
{
	*src_nr -= nr;
	for (unsigned int i = 0; i < nr; i++)
		dst[*dst_nr + i] = src[*src_nr + i];
	*dst_nr += nr;
}

// The next CPU in the mask after the last one stolen from, wrapping round; NR_CPUS when
// the mask is empty.
unsigned int
next_cpu_to_steal_from(const percpu_ida *pool)
{
	for (unsigned int i = 1; i <= NR_CPUS; i++) {
		unsigned int cpu = (pool->cpu_last_stolen + i) % NR_CPUS;
		if (pool->cpus_have_tags & (1ul << cpu))
			return cpu;
	}
	return NR_CPUS;
}

// Takes every tag of the first other CPU's cache that has some, going round from the last
// CPU stolen from. Each CPU visited loses its mark: its cache is empty now, or was already.
void
steal_tags(percpu_ida *pool, percpu_ida_cpu *cache)
{
	for (unsigned int left = __builtin_popcountl(pool->cpus_have_tags); left; left--) {
		unsigned int cpu = next_cpu_to_steal_from(pool);
		if (cpu == NR_CPUS)
			return;
		pool->cpu_last_stolen = cpu;
		pool->cpus_have_tags &= ~(1ul << cpu);
		percpu_ida_cpu *remote = cpu_cache(pool, cpu);
		if (remote == cache)
			continue;
		move_tags(percpu_ida_cpu_freelist(cache), &cache->nr_free,
			  percpu_ida_cpu_freelist(remote), &remote->nr_free, remote->nr_free);
		if (cache->nr_free)
			return;
	}
}

// This CPU's last cached tag, or -ENOSPC. Interrupts are off.
int
pop_cached_tag(percpu_ida *pool, percpu_ida_cpu *cache)
{
	if (!cache->nr_free)
		return -ENOSPC;
	int tag = percpu_ida_cpu_freelist(cache)[--cache->nr_free];
	if (cache->nr_free)
		pool->cpus_have_tags |= 1ul << smp_processor_id();
	return tag;
}

// One try of the slow path: refill the cache from the global list or other caches, then
// take a tag. Interrupts are off.
int
refill_and_pop(percpu_ida *pool)
{
	percpu_ida_cpu *cache = this_cpu_ptr(pool->tag_cpu);

	if (!cache->nr_free) {
		unsigned int nr = pool->nr_free < pool->percpu_batch_size ? pool->nr_free
									 : pool->percpu_batch_size;
		move_tags(percpu_ida_cpu_freelist(cache), &cache->nr_free, pool->freelist,
			  &pool->nr_free, nr);
	}
	if (!cache->nr_free)
		steal_tags(pool, cache);
	return pop_cached_tag(pool, cache);
}

// The caches must hold a whole batch, and a full cache must give some back.
bool
sizes_valid(unsigned long max_size, unsigned long batch_size)
{
	return max_size && batch_size && batch_size <= max_size;
}

} // namespace

int
__percpu_ida_init(percpu_ida *pool, unsigned long nr_tags, unsigned long max_size,
		  unsigned long batch_size)
{
	*pool = percpu_ida{};
	init_waitqueue_head(&pool->wait);
	pool->nr_tags = nr_tags;
	pool->percpu_max_size = max_size;
	pool->percpu_batch_size = batch_size;

	if (nr_tags > 1ul << 31) {
		printk(KERN_ERR "percpu_ida_init(): nr_tags too large\n");
		return -EINVAL;
	}
	if (!sizes_valid(max_size, batch_size))
		return -EINVAL;

	pool->freelist = reinterpret_cast<unsigned int *>(
		__get_free_pages(GFP_KERNEL, freelist_order(nr_tags)));
	if (!pool->freelist)
		return -ENOMEM;
	for (unsigned int i = 0; i < nr_tags; i++)
		pool->freelist[i] = i;
	pool->nr_free = nr_tags;

	u64 cache_bytes = sizeof(percpu_ida_cpu) + u64(max_size) * sizeof(unsigned int);
	if (cache_bytes <= SIZE_MAX)
		pool->tag_cpu = static_cast<percpu_ida_cpu *>(__alloc_percpu_gfp(
			cache_bytes, alignof(percpu_ida_cpu), GFP_KERNEL));
	if (!pool->tag_cpu) {
		percpu_ida_destroy(pool);
		return -ENOMEM;
	}
	return 0;
}

void
percpu_ida_destroy(percpu_ida *pool)
{
	free_percpu(pool->tag_cpu);
	pool->tag_cpu = nullptr;
	free_pages(reinterpret_cast<unsigned long>(pool->freelist), freelist_order(pool->nr_tags));
	pool->freelist = nullptr;
}

int
percpu_ida_alloc(percpu_ida *pool, long state)
{
	u32 flags = local_irq_save();
	int tag = pop_cached_tag(pool, this_cpu_ptr(pool->tag_cpu));
	if (tag >= 0) {
		local_irq_restore(flags);
		return tag;
	}

	const bool queued = state != TASK_RUNNING;
	wait_queue_entry entry{};
	for (;;) {
		if (queued)
			prepare_to_wait(&pool->wait, &entry, state);
		tag = refill_and_pop(pool);
		local_irq_restore(flags);
		if (tag >= 0 || state == TASK_RUNNING)
			break;
		if (percpu_signal::signal_pending_state(state)) {
			tag = -ERESTARTSYS;
			break;
		}
		schedule();
		flags = local_irq_save();
	}
	if (queued)
		finish_wait(&pool->wait, &entry);
	return tag;
}

void
percpu_ida_free(percpu_ida *pool, unsigned int tag)
{
	if (tag >= pool->nr_tags) {
		warn_slowpath_null(percpu_ida_source, __LINE__);
		__builtin_trap();	// not one of the pool's tags: its lists would be corrupted
	}

	bool first_cached, overflowed;
	{
		irq_guard irqs_off;
		percpu_ida_cpu *cache = this_cpu_ptr(pool->tag_cpu);
		percpu_ida_cpu_freelist(cache)[cache->nr_free++] = tag;
		first_cached = cache->nr_free == 1;
		if (first_cached)
			pool->cpus_have_tags |= 1ul << smp_processor_id();
		overflowed = cache->nr_free == pool->percpu_max_size;
		if (overflowed)
			move_tags(pool->freelist, &pool->nr_free, percpu_ida_cpu_freelist(cache),
				  &cache->nr_free, pool->percpu_batch_size);
	}
	if (first_cached)
		wake_up(&pool->wait);
	if (overflowed)
		wake_up(&pool->wait);
}

int
percpu_ida_for_each_free(percpu_ida *pool, percpu_ida_cb fn, void *data)
{
	irq_guard irqs_off;

	for (unsigned int cpu = 0; cpu < NR_CPUS; cpu++) {
		percpu_ida_cpu *cache = cpu_cache(pool, cpu);
		for (unsigned int i = 0; i < cache->nr_free; i++)
			if (int err = fn(percpu_ida_cpu_freelist(cache)[i], data))
				return err;
	}
	for (unsigned int i = 0; i < pool->nr_free; i++)
		if (int err = fn(pool->freelist[i], data))
			return err;
	return 0;
}

unsigned int
percpu_ida_free_tags(percpu_ida *pool, unsigned int cpu)
{
	if (cpu == NR_CPUS)
		return pool->nr_free;
	if (cpu > NR_CPUS)
		return 0;	// no such CPU holds tags
	return cpu_cache(pool, cpu)->nr_free;
}

} // namespace kernel
