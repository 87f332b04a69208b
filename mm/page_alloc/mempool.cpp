// Memory pools. The reserve is a stack of elements changed only with interrupts off (the
// pool's lock on one CPU); the element callbacks run with interrupts on. A sleeping
// allocation that finds both the allocator and the reserve empty waits on the pool's queue
// for an element to come back, retrying the allocator every 5 s at most.
#include <kernel/errno.h>
#include <kernel/irq/irqflags.h>
#include <kernel/mm/slab/kmem_cache.h>
#include <kernel/mm/slab/mempool.h>
#include <kernel/mm/page_alloc.h>
#include <kernel/printk/printk.h>
#include <kernel/sched/sched_sleep.h>
#include <kernel/sched/task_state.h>
#include <kernel/time/jiffies.h>
#include <lib/string.h>

namespace kernel {

namespace {

constexpr long MEMPOOL_WAIT = 5 * HZ;
// Keeps min_nr × sizeof(void *) far from wrapping.
constexpr int MEMPOOL_MAX_MIN_NR = 1 << 20;

void
element_push(mempool *pool, void *element)
{
	pool->elements[pool->curr_nr++] = element;
}

void *
element_pop(mempool *pool)
{
	return pool->elements[--pool->curr_nr];
}

void **
element_array_alloc(int nr, gfp_t gfp)
{
	return static_cast<void **>(__kmalloc(static_cast<size_t>(nr) * sizeof(void *), gfp));
}

bool no_scheduler_reported;

// Without a scheduler (or before the first task exists) nobody can wait; the request
// fails instead, reported once.
void *
wait_impossible()
{
	if (!no_scheduler_reported) {
		no_scheduler_reported = true;
		printk(KERN_ERR "mempool: cannot wait for a returned element: no scheduler yet\n");
	}
	return nullptr;
}

} // namespace

mempool *
mempool_create_node(int min_nr, mempool_alloc_t alloc, mempool_free_t free, void *pool_data,
		    gfp_t gfp_mask, int)
{
	if (min_nr < 0 || min_nr > MEMPOOL_MAX_MIN_NR || !alloc || !free)
		return nullptr;
	auto *pool = static_cast<mempool *>(__kmalloc(sizeof(mempool), gfp_mask | __GFP_ZERO));
	if (!pool)
		return nullptr;
	pool->elements = element_array_alloc(min_nr ? min_nr : 1, gfp_mask);
	if (!pool->elements) {
		kfree(pool);
		return nullptr;
	}
	pool->min_nr = min_nr;
	pool->pool_data = pool_data;
	pool->alloc = alloc;
	pool->free = free;
	init_waitqueue_head(&pool->wait);
	while (pool->curr_nr < pool->min_nr) {
		void *element = alloc(gfp_mask, pool_data);
		if (!element) {
			mempool_destroy(pool);
			return nullptr;
		}
		element_push(pool, element);
	}
	return pool;
}

mempool *
mempool_create(int min_nr, mempool_alloc_t alloc, mempool_free_t free, void *pool_data)
{
	return mempool_create_node(min_nr, alloc, free, pool_data, GFP_KERNEL, -1);
}

void
mempool_destroy(mempool *pool)
{
	if (!pool)
		return;
	while (pool->curr_nr)
		pool->free(element_pop(pool), pool->pool_data);
	kfree(pool->elements);
	kfree(pool);
}

int
mempool_resize(mempool *pool, int new_min_nr, gfp_t gfp_mask)
{
	if (new_min_nr < 1 || new_min_nr > MEMPOOL_MAX_MIN_NR) {
		printk(KERN_ERR "mempool_resize: invalid minimum %d\n", new_min_nr);
		return -EINVAL;
	}
	u32 flags = local_irq_save();
	if (new_min_nr <= pool->min_nr) {
		while (pool->curr_nr > new_min_nr) {
			void *element = element_pop(pool);
			local_irq_restore(flags);
			pool->free(element, pool->pool_data);
			flags = local_irq_save();
		}
		pool->min_nr = new_min_nr;
		local_irq_restore(flags);
		return 0;
	}
	local_irq_restore(flags);

	void **new_elements = element_array_alloc(new_min_nr, gfp_mask);
	if (!new_elements)
		return -ENOMEM;
	flags = local_irq_save();
	if (new_min_nr <= pool->min_nr) {
		// Another resize raised the minimum meanwhile.
		local_irq_restore(flags);
		kfree(new_elements);
		return 0;
	}
	memcpy(new_elements, pool->elements, static_cast<size_t>(pool->curr_nr) * sizeof(void *));
	void **old = pool->elements;
	pool->elements = new_elements;
	pool->min_nr = new_min_nr;
	local_irq_restore(flags);
	kfree(old);

	while (pool->curr_nr < pool->min_nr) {
		void *element = pool->alloc(gfp_mask, pool->pool_data);
		if (!element)
			break;
		flags = local_irq_save();
		if (pool->curr_nr < pool->min_nr) {
			element_push(pool, element);
			local_irq_restore(flags);
		} else {
			local_irq_restore(flags);
			pool->free(element, pool->pool_data);	// the reserve filled meanwhile
		}
	}
	return 0;
}

void *
mempool_alloc(mempool *pool, gfp_t gfp_mask)
{
	gfp_mask |= __GFP_NOMEMALLOC | __GFP_NORETRY | __GFP_NOWARN;
	// The first attempt must not sleep or start I/O: the reserve may serve at once.
	gfp_t gfp_temp = gfp_mask & ~(__GFP_WAIT | __GFP_IO);
	for (;;) {
		if (void *element = pool->alloc(gfp_temp, pool->pool_data))
			return element;
		u32 flags = local_irq_save();
		if (pool->curr_nr) {
			void *element = element_pop(pool);
			local_irq_restore(flags);
			return element;
		}
		if (gfp_temp != gfp_mask) {
			local_irq_restore(flags);
			gfp_temp = gfp_mask;
			continue;
		}
		if (!(gfp_mask & __GFP_WAIT)) {
			local_irq_restore(flags);
			return nullptr;
		}
		if (!get_current()) {
			local_irq_restore(flags);
			return wait_impossible();
		}
		// Queued before interrupts come back on, so that a free in between wakes us.
		wait_queue_entry wait = {};
		prepare_to_wait(&pool->wait, &wait, TASK_UNINTERRUPTIBLE);
		local_irq_restore(flags);
		(void)sched_io_wait_timeout(MEMPOOL_WAIT);
		finish_wait(&pool->wait, &wait);
	}
}

void
mempool_free(void *element, mempool *pool)
{
	if (!element)
		return;
	if (pool->curr_nr < pool->min_nr) {
		u32 flags = local_irq_save();
		if (pool->curr_nr < pool->min_nr) {
			element_push(pool, element);
			local_irq_restore(flags);
			__wake_up(&pool->wait, TASK_NORMAL, 1, nullptr);
			return;
		}
		local_irq_restore(flags);
	}
	pool->free(element, pool->pool_data);
}

void *
mempool_alloc_slab(gfp_t gfp_mask, void *pool_data)
{
	return kmem_cache_alloc(static_cast<kmem_cache *>(pool_data), gfp_mask);
}

void
mempool_free_slab(void *element, void *pool_data)
{
	kmem_cache_free(static_cast<kmem_cache *>(pool_data), element);
}

void *
mempool_kmalloc(gfp_t gfp_mask, void *pool_data)
{
	return __kmalloc(reinterpret_cast<size_t>(pool_data), gfp_mask);
}

void
mempool_kfree(void *element, void *)
{
	kfree(element);
}

void *
mempool_alloc_pages(gfp_t gfp_mask, void *pool_data)
{
	return kernel_pages_alloc(gfp_mask, static_cast<unsigned>(reinterpret_cast<uintptr_t>(pool_data)));
}

void
mempool_free_pages(void *element, void *pool_data)
{
	__free_pages(static_cast<page *>(element),
		     static_cast<unsigned>(reinterpret_cast<uintptr_t>(pool_data)));
}

} // namespace kernel
