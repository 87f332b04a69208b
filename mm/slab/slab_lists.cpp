// Objects going back from the arrays into their slabs, and slabs leaving the node: every
// slab sits on exactly one of the node's lists (full, partial, free) by its count of objects
// in use, and free_objects counts the free slots of all of them.
#include <kernel/irq/irqflags.h>
#include <lib/string.h>

#include "slab_cache.h"

namespace kernel {

namespace {

// The slot number of an object, by the cache's reciprocal instead of a division.
u32
object_index(const kmem_cache *cache, const page *head, const void *object)
{
	u32 offset = u32(static_cast<const u8 *>(object) - slab_first_object(head));
	return reciprocal_divide(offset, cache->size_reciprocal);
}

void *
unmarked(void *object)
{
	return reinterpret_cast<void *>(reinterpret_cast<uintptr_t>(object) & ~uintptr_t(1));
}

} // namespace

void
objects_return_irqs_off(kmem_cache *cache, void **objects, u32 count, list_link *destroy)
{
	cache_node *node = cache->node;
	for (u32 i = 0; i < count; i++) {
		void *object = unmarked(objects[i]);
		page *head = slab_page_of(object);
		const bool was_full = u32(head->mapcount) == cache->objperslab;
		head->mapcount--;
		slab_index_array(head)[head->mapcount] = u8(object_index(cache, head, object));
		node->free_objects++;
		if (head->mapcount) {
			// A batch mostly returns objects of the same slab: once it is the last
			// partial one, it stays where it is.
			if (was_full || node->slabs_partial.prev != &head->lru) {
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
