// The arrays of a cache: the per-CPU stack of recently freed objects, the node's optional
// shared stack, and the node record itself. Before start-up ends every cache has a
// one-entry per-CPU array; afterwards the sizes follow the slot size, and /proc/slabinfo
// may retune them.
#include <kernel/errno.h>
#include <kernel/irq/irqflags.h>
#include <kernel/mm/percpu/percpu.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/printk/panic.h>
#include <kernel/printk/printk.h>
#include <kernel/time/jiffies.h>

#include "slab_cache.h"

namespace kernel {

namespace {

// The largest array anyone may ask for: one that kmalloc could still hold.
constexpr u64 array_bytes_max = KMALLOC_MAX_SIZE;

u64
array_bytes(u64 entries)
{
	return sizeof(object_array) + entries * sizeof(void *);
}

void
array_reset(object_array *array, u32 limit, u32 batchcount)
{
	array->available = 0;
	array->limit = limit;
	array->batchcount = batchcount;
	array->recently_used = 0;
}

object_array *
shared_array_alloc(u64 entries, gfp_t gfp)
{
	if (!entries)
		return nullptr;
	auto *array = static_cast<object_array *>(__kmalloc(size_t(array_bytes(entries)), gfp));
	if (array)
		array_reset(array, u32(entries), SHARED_ARRAY_MARKER);
	return array;
}

u32
free_object_limit_for(const kmem_cache *cache)
{
	return 2 * cache->batchcount + cache->objperslab;
}

unsigned long
first_reap_time(const kmem_cache *cache)
{
	return jiffies + SLAB_NODE_REAP_INTERVAL +
	       reinterpret_cast<uintptr_t>(cache) % SLAB_NODE_REAP_INTERVAL;
}

// Swaps in the new shared array and returns the old one's objects to their slabs.
void
node_shared_array_replace(kmem_cache *cache, object_array *shared)
{
	cache_node *node = cache->node;
	list_link destroy;
	list_init(&destroy);
	object_array *old;
	{
		irq_guard guard;
		old = node->shared_array;
		if (old)
			objects_return_irqs_off(cache, old->entries(), old->available, &destroy);
		node->shared_array = shared;
		node->free_object_limit = free_object_limit_for(cache);
	}
	slab_list_destroy(cache, &destroy);
	kfree(old);
}

int
node_record_create(kmem_cache *cache, object_array *shared, gfp_t gfp)
{
	auto *node = static_cast<cache_node *>(__kmalloc(sizeof(cache_node), gfp));
	if (!node) {
		kfree(shared);
		return -ENOMEM;
	}
	cache_node_init(node);
	node->reap_due = first_reap_time(cache);
	node->shared_array = shared;
	node->free_object_limit = free_object_limit_for(cache);
	cache->node = node;
	return 0;
}

// The node record of a cache made before kmalloc works: a static one for the first two
// caches, later one from the 128-byte class, the only class that exists by then.
cache_node *
boot_node_record(gfp_t gfp)
{
	if (slab_boot_state == SLAB_BOOT_NONE)
		return &slab_boot_nodes[SLAB_BOOT_NODE_CACHE_OF_CACHES];
	if (slab_boot_state == SLAB_BOOT_CACHE_OF_CACHES)
		return &slab_boot_nodes[SLAB_BOOT_NODE_NODE_CACHE];
	void *record = kmem_cache_alloc(kmalloc_caches[KMALLOC_SHIFT_LOW], gfp);
	if (!record)
		panic("slab: no memory for the node record of a boot cache");
	auto *node = static_cast<cache_node *>(record);
	cache_node_init(node);
	return node;
}

} // namespace

void
cache_node_init(cache_node *node)
{
	list_init(&node->slabs_partial);
	list_init(&node->slabs_full);
	list_init(&node->slabs_free);
	node->free_objects = 0;
	node->free_object_limit = 0;
	node->next_colour = 0;
	node->shared_array = nullptr;
	node->alien_caches = nullptr;
	node->reap_due = 0;
	node->free_list_touched = 0;
}

object_array *
object_array_alloc(u32 limit, u32 batchcount, gfp_t gfp)
{
	if (!limit || array_bytes(limit) > array_bytes_max)
		return nullptr;
	auto *array = static_cast<object_array *>(
		__alloc_percpu_gfp(size_t(array_bytes(limit)), sizeof(void *), gfp));
	if (array)
		array_reset(array, limit, batchcount);
	return array;
}

int
slab_cpu_cache_setup(kmem_cache *cache, gfp_t gfp)
{
	if (slab_boot_state >= SLAB_BOOT_FULL)
		return cache_arrays_enable(cache, gfp);
	cache->cpu_array = object_array_alloc(1, 1, gfp);
	if (!cache->cpu_array)
		return -ENOMEM;
	cache->node = boot_node_record(gfp);
	cache->node->reap_due = first_reap_time(cache);
	cache->batchcount = 1;
	cache->limit = 1;
	return 0;
}

int
cache_arrays_tune(kmem_cache *cache, u32 limit, u32 batchcount, u32 sharedfactor, gfp_t gfp)
{
	u64 shared_entries = u64(sharedfactor) * batchcount;
	if (array_bytes(shared_entries) > array_bytes_max)
		return -ENOMEM;
	object_array *fresh = object_array_alloc(limit, batchcount, gfp);
	if (!fresh)
		return -ENOMEM;

	list_link destroy;
	list_init(&destroy);
	object_array *old;
	{
		irq_guard guard;
		old = cache->cpu_array;
		cache->cpu_array = fresh;
		cache->batchcount = batchcount;
		cache->limit = limit;
		cache->sharedfactor = sharedfactor;
		if (old)
			objects_return_irqs_off(cache, old->entries(), old->available, &destroy);
	}
	slab_list_destroy(cache, &destroy);
	free_percpu(old);

	object_array *shared = nullptr;
	if (sharedfactor) {
		shared = shared_array_alloc(shared_entries, gfp);
		if (!shared)
			return -ENOMEM;
	}
	if (cache->node) {
		node_shared_array_replace(cache, shared);
		return 0;
	}
	return node_record_create(cache, shared, gfp);
}

int
cache_arrays_enable(kmem_cache *cache, gfp_t gfp)
{
	u32 limit;
	if (cache->objsize > 131072)
		limit = 1;
	else if (cache->objsize > PAGE_SIZE)
		limit = 8;
	else if (cache->objsize > 1024)
		limit = 24;
	else if (cache->objsize > 256)
		limit = 54;
	else
		limit = 120;
	// One processor: no shared array unless /proc/slabinfo asks for one.
	int err = cache_arrays_tune(cache, limit, (limit + 1) / 2, 0, gfp);
	if (err)
		printk(KERN_ERR "enable_cpucache failed for %s, error %d.\n",
		       cache->name ? cache->name : "(unnamed)", -err);
	return err;
}

} // namespace kernel
