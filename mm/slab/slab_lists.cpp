// Objects going back from the arrays into their slabs, and slabs leaving the node: every
// slab sits on exactly one of the node's lists (full, partial, free) by its count of objects
// in use, and free_objects counts the free slots of all of them.
#include <kernel/irq/irqflags.h>
#include <lib/string.h>

#include "slab_cache.h"

namespace kernel {

namespace {

void *
unmarked(void *object)
{
	return reinterpret_cast<void *>(reinterpret_cast<uintptr_t>(object) & ~uintptr_t(1));
}

} // namespace

// A batch mostly returns objects of few slabs, often several of one in a row: each run of
// objects of one slab is put back with the slab's fields read once and the slab moved
// once, to where the objects one by one would have left it.
void
objects_return_irqs_off(kmem_cache *cache, void **objects, u32 count, list_link *destroy)
{
	cache_node *node = cache->node;
	const struct reciprocal_value size_reciprocal = cache->size_reciprocal;
	const u32 slab_span = cache->objperslab * cache->objsize;
	u32 i = 0;
	while (i < count) {
		auto *object = static_cast<u8 *>(unmarked(objects[i]));
		page *head = slab_page_of(object);
		u8 *const first = slab_first_object(head);
		u8 *const index = slab_index_array(head);
		const u32 was_in_use = u32(head->mapcount);
		u32 in_use = was_in_use;
		do {
			index[--in_use] = u8(reciprocal_divide(u32(object - first), size_reciprocal));
			if (++i == count)
				break;
			object = static_cast<u8 *>(unmarked(objects[i]));
		} while (u32(object - first) < slab_span && in_use);
		head->mapcount = int(in_use);
		node->free_objects += was_in_use - in_use;
		if (in_use) {
			// Once it is the last partial slab, it stays where it is.
			if (was_in_use == cache->objperslab || node->slabs_partial.prev != &head->lru) {
				list_del(&head->lru);
				list_add_tail(&head->lru, &node->slabs_partial);
			}
			continue;
		}
		list_del(&head->lru);
		if (node->free_objects > node->free_object_limit) {
			node->free_objects -= cache->objperslab;
			list_add(&head->lru, destroy);
		} else {
			list_add(&head->lru, &node->slabs_free);
		}
	}
}

u32
free_slabs_destroy(kmem_cache *cache, u32 count)
{
	cache_node *node = cache->node;
	u32 destroyed = 0;
	while (destroyed < count) {
		page *head;
		{
			irq_guard guard;
			if (list_empty(&node->slabs_free))
				break;
			head = slab_of_link(node->slabs_free.prev);
			list_del(&head->lru);
			node->free_objects -= cache->objperslab;
		}
		slab_destroy(cache, head);
		destroyed++;
	}
	return destroyed;
}

void
object_array_drain(kmem_cache *cache, object_array *array, bool force)
{
	if (!array || !array->available)
		return;
	if (array->recently_used && !force) {
		array->recently_used = 0;
		return;
	}
	list_link destroy;
	list_init(&destroy);
	{
		irq_guard guard;
		u32 count = array->available;
		if (!force) {
			count = (array->limit + 4) / 5;
			if (count > array->available)
				count = (array->available + 1) / 2;
		}
		objects_return_irqs_off(cache, array->entries(), count, &destroy);
		array->available -= count;
		memmove(array->entries(), array->entries() + count,
			array->available * sizeof(void *));
	}
	slab_list_destroy(cache, &destroy);
}

} // namespace kernel
