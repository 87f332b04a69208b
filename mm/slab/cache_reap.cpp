// Giving memory back: shrinking a cache to the slabs that still hold objects, tearing down
// an empty cache's arrays, and the periodic reaper, which trims arrays and free slabs that
// went unused since its last visit.
#include <kernel/irq/irqflags.h>
#include <kernel/mm/percpu/percpu.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/sched/cond_resched.h>
#include <kernel/time/jiffies.h>

#include "slab_cache.h"

namespace kernel {

namespace {

bool
node_record_is_static(const cache_node *node)
{
	return node >= slab_boot_nodes && node < slab_boot_nodes + 2;
}

void
cpu_array_empty(kmem_cache *cache)
{
	object_array *array = cache->cpu_array;
	if (!array || !cache->node)
		return;
	list_link destroy;
	list_init(&destroy);
	{
		irq_guard guard;
		objects_return_irqs_off(cache, array->entries(), array->available, &destroy);
		array->available = 0;
	}
	slab_list_destroy(cache, &destroy);
}

void
cache_reap(kmem_cache *cache)
{
	cache_node *node = cache->node;
	if (!node)
		return;
	object_array_drain(cache, cache->cpu_array, false);
	if (time_after(node->reap_due, jiffies))
		return;
	node->reap_due = jiffies + SLAB_NODE_REAP_INTERVAL;
	object_array_drain(cache, node->shared_array, false);
	// Free slabs that a refill looked at since the last visit may be needed again soon.
	if (node->free_list_touched) {
		node->free_list_touched = 0;
		return;
	}
	u32 per_visit = 5 * cache->objperslab;
	(void)free_slabs_destroy(cache, (node->free_object_limit + per_visit - 1) / per_visit);
}

} // namespace

int
slab_cache_shrink_all(kmem_cache *cache)
{
	cpu_array_empty(cache);
	cache_node *node = cache->node;
	if (!node)
		return 0;
	object_array_drain(cache, node->shared_array, true);
	(void)free_slabs_destroy(cache,
				 (node->free_objects + cache->objperslab - 1) / cache->objperslab);
	return !list_empty(&node->slabs_full) || !list_empty(&node->slabs_partial);
}

int
slab_cache_teardown(kmem_cache *cache)
{
	if (slab_cache_shrink_all(cache))
		return 1;
	free_percpu(cache->cpu_array);
	cache->cpu_array = nullptr;
	cache_node *node = cache->node;
	if (node) {
		kfree(node->shared_array);
		if (!node_record_is_static(node))
			kfree(node);
		cache->node = nullptr;
	}
	return 0;
}

void
slab_reaper_run()
{
	// The reaper never waits for the mutex: it tries again on its next visit.
	if (!mutex_trylock(&slab_cache_mutex))
		return;
	for (list_link *link = slab_cache_list.next; link != &slab_cache_list; link = link->next) {
		cache_reap(container_of(link, kmem_cache, list));
		(void)_cond_resched();
	}
	mutex_unlock(&slab_cache_mutex);
}

} // namespace kernel
