// Object allocation and freeing. The fast paths are a pop from and a push onto the per-CPU
// array with interrupts off; a refill moves a batch from the shared array or from the
// slabs (growing the cache by a slab when there are none), and a flush moves the oldest
// batch of a full array to the shared array or back into the slabs.
//
// Objects of slabs taken from the emergency reserves are marked (bit 0 of their array
// entry) while reserve users exist, so that they go only to callers that may use the
// reserves.
#include <kernel/irq/irqflags.h>
#include <kernel/mm/slab/kmem_cache.h>
#include <kernel/mm/page_alloc.h>
#include <lib/string.h>

#include "slab_cache.h"

namespace kernel {

namespace {

bool
object_is_marked(const void *object)
{
	return reinterpret_cast<uintptr_t>(object) & 1;
}

void *
object_mark(void *object)
{
	return reinterpret_cast<void *>(reinterpret_cast<uintptr_t>(object) | 1);
}

void *
object_unmark(void *object)
{
	return reinterpret_cast<void *>(reinterpret_cast<uintptr_t>(object) & ~uintptr_t(1));
}

bool
slab_list_has_reserve_slab(list_link *list)
{
	for (list_link *link = list->next; link != list; link = link->next)
		if (page_flag_test(slab_of_link(link), PG_active))
			return true;
	return false;
}

void
reserve_slabs_recheck(const cache_node *node)
{
	auto *n = const_cast<cache_node *>(node);
	if (!slab_list_has_reserve_slab(&n->slabs_full) &&
	    !slab_list_has_reserve_slab(&n->slabs_partial) &&
	    !slab_list_has_reserve_slab(&n->slabs_free))
		reserve_slabs_present = false;
}

// The top object of an array whose top entry is marked, for a caller that may not be
// entitled to it: an unmarked object from lower down swapped to the top, or (in a forced
// refill, when free slabs exist) the marked object with its slab no longer a reserve slab.
void *
reserve_aware_pop(kmem_cache *cache, object_array *array, gfp_t gfp, bool forced)
{
	void **entries = array->entries();
	void *top = entries[--array->available];
	if (!object_is_marked(top))
		return top;
	if (gfp_reserves_allowed(gfp))
		return object_unmark(top);
	for (u32 i = 0; i < array->available; i++) {
		if (!object_is_marked(entries[i])) {
			void *object = entries[i];
			entries[i] = top;
			return object;
		}
	}
	cache_node *node = cache->node;
	if (forced && !list_empty(&node->slabs_free)) {
		void *object = object_unmark(top);
		page_flag_clear(slab_page_of(object), PG_active);
		reserve_slabs_recheck(node);
		return object;
	}
	array->available++;
	return nullptr;
}

void *
array_pop(kmem_cache *cache, object_array *array, gfp_t gfp, bool forced)
{
	if (mm_reserve_users_present())
		return reserve_aware_pop(cache, array, gfp, forced);
	// A mark left from when reserve users existed means nothing any more.
	return object_unmark(array->entries()[--array->available]);
}

void
array_push(object_array *array, void *object)
{
	if (mm_reserve_users_present() && reserve_slabs_present &&
	    page_flag_test(slab_page_of(object), PG_active))
		object = object_mark(object);
	array->entries()[array->available++] = object;
}

// Moves up to count objects from the top of the shared array to the top of array.
u32
shared_array_take(object_array *array, object_array *shared, u32 count)
{
	u32 room = array->limit - array->available;
	if (count > shared->available)
		count = shared->available;
	if (count > room)
		count = room;
	if (!count)
		return 0;
	shared->available -= count;
	memcpy(array->entries() + array->available, shared->entries() + shared->available,
	       count * sizeof(void *));
	array->available += count;
	return count;
}

// Moves up to batch free objects of the slab head to out, lowest free slot first, marked
// when the slab came from the reserves and reserve users exist; returns how many. The
// slab's fields are read once, not for every object.
u32
slab_objects_take(const kmem_cache *cache, page *head, void **out, u32 batch, bool marking)
{
	const u32 in_use = u32(head->mapcount);
	const u32 count = cache->objperslab - in_use < batch ? cache->objperslab - in_use : batch;
	const u8 *index = slab_index_array(head) + in_use;
	const uintptr_t first = reinterpret_cast<uintptr_t>(slab_first_object(head));
	const u32 objsize = cache->objsize;
	const uintptr_t mark = marking && page_flag_test(head, PG_active);
	for (u32 i = 0; i < count; i++)
		out[i] = reinterpret_cast<void *>((first + index[i] * objsize) | mark);
	head->mapcount = int(in_use + count);
	return count;
}

// Fills the array with up to batch objects from the node's partial and free slabs.
void
array_fill_from_slabs(kmem_cache *cache, object_array *array, u32 batch)
{
	cache_node *node = cache->node;
	const bool marking = mm_reserve_users_present() && reserve_slabs_present;
	void **out = array->entries() + array->available;
	// A forced refill fills an array that still holds objects: never past its end.
	if (batch > array->limit - array->available)
		batch = array->limit - array->available;
	u32 taken = 0;
	while (batch) {
		list_link *list = &node->slabs_partial;
		if (list_empty(list)) {
			node->free_list_touched = 1;
			list = &node->slabs_free;
			if (list_empty(list))
				break;
		}
		page *head = slab_of_link(list->next);
		const u32 count = slab_objects_take(cache, head, out + taken, batch, marking);
		taken += count;
		batch -= count;
		list_del(&head->lru);
		if (u32(head->mapcount) == cache->objperslab)
			list_add(&head->lru, &node->slabs_full);
		else
			list_add(&head->lru, &node->slabs_partial);
	}
	array->available += taken;
	node->free_objects -= taken;
}

// Refills the per-CPU array and pops an object; forced after the array offered only
// objects the caller may not have. Null when no object can be had.
void *
array_refill(kmem_cache *cache, gfp_t gfp, bool forced)
{
	object_array *array;
	for (bool fill = !forced;; fill = true) {
		array = cache->cpu_array;
		if (fill) {
			u32 batch = array->batchcount;
			if (!array->recently_used && batch > SLAB_IDLE_REFILL_LIMIT)
				batch = SLAB_IDLE_REFILL_LIMIT;
			object_array *shared = cache->node->shared_array;
			if (shared && shared_array_take(array, shared, batch))
				shared->recently_used = 1;
			else
				array_fill_from_slabs(cache, array, batch);
			if (array->available)
				break;
		}
		bool grown = cache_grow_irqs_off(cache, gfp);
		// Growing may have enabled interrupts, and their handlers may have used the array.
		array = cache->cpu_array;
		if (!grown && (!array->available || forced))
			return nullptr;
		if (array->available)
			break;
	}
	array->recently_used = 1;
	return array_pop(cache, array, gfp, forced);
}

// Makes room in a full array: the oldest batch goes to the shared array when it has room,
// otherwise back into its slabs.
void
array_flush(kmem_cache *cache, object_array *array)
{
	u32 batch = array->batchcount;
	object_array *shared = cache->node->shared_array;
	list_link destroy;
	list_init(&destroy);
	if (shared && shared->limit > shared->available) {
		u32 room = shared->limit - shared->available;
		if (batch > room)
			batch = room;
		memcpy(shared->entries() + shared->available, array->entries(),
		       batch * sizeof(void *));
		shared->available += batch;
	} else {
		objects_return_irqs_off(cache, array->entries(), batch, &destroy);
		slab_list_destroy(cache, &destroy);
	}
	array->available -= batch;
	memmove(array->entries(), array->entries() + batch, array->available * sizeof(void *));
}

} // namespace

void *
cache_alloc_irqs_off_slow(kmem_cache *cache, gfp_t gfp)
{
	object_array *array = cache->cpu_array;
	bool forced = false;
	if (array->available) {
		array->recently_used = 1;
		void *object = array_pop(cache, array, gfp, false);
		if (object)
			return object;
		forced = true;
	}
	return array_refill(cache, gfp, forced);
}

void
cache_free_irqs_off_slow(kmem_cache *cache, void *object)
{
	object_array *array = cache->cpu_array;
	if (array->available >= array->limit)
		array_flush(cache, array);
	array_push(array, object);
}

namespace {

[[gnu::noinline]] void *
cache_alloc_zeroed(kmem_cache *cache, gfp_t gfp)
{
	void *object;
	{
		irq_guard guard;
		object = cache_alloc_irqs_off(cache, gfp);
	}
	if (object)
		memset(object, 0, size_t(cache->requested_size));
	return object;
}

} // namespace

// The zeroing case apart, so that the usual one keeps no registers for the clearing.
void *
kmem_cache_alloc(kmem_cache *cache, gfp_t gfp)
{
	gfp &= alloc_flags_allowed_mask;
	if (gfp & __GFP_ZERO)
		return cache_alloc_zeroed(cache, gfp);
	irq_guard guard;
	return cache_alloc_irqs_off(cache, gfp);
}

// As kmem_cache_alloc, the zeroing apart (its guard nests, so interrupts stay off).
void *
kmem_cache_alloc_irqs_off_slow(kmem_cache *cache, gfp_t gfp)
{
	gfp &= alloc_flags_allowed_mask;
	if (gfp & __GFP_ZERO)
		return cache_alloc_zeroed(cache, gfp);
	return cache_alloc_irqs_off(cache, gfp);
}

void
kmem_cache_free(kmem_cache *cache, void *object)
{
	irq_guard guard;
	cache_free_irqs_off(cache, object);
}

void
kmem_cache_free_irqs_off_slow(kmem_cache *cache, void *object)
{
	cache_free_irqs_off_slow(cache, object);
}

} // namespace kernel
