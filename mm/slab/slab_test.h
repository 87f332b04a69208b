// What the object allocator's in-kernel cases share: a guard for images whose start-up does
// not bring the allocator up (their cases have nothing to run on), and small fixtures.
#pragma once

#include <kernel/mm/slab/slab_state.h>
#include <kernel/printk/printk.h>

#include "slab_cache.h"

namespace kernel {

inline bool
slab_test_allocator_up()
{
	if (slab_allocator_ready())
		return true;
	printk(KERN_INFO "    skipped: this start-up does not bring the object allocator up\n");
	return false;
}

// Slabs currently on the node's lists.
inline u32
slab_test_slab_count(const kmem_cache *cache)
{
	u32 n = 0;
	const cache_node *node = cache->node;
	const list_link *lists[] = {&node->slabs_full, &node->slabs_partial, &node->slabs_free};
	for (const list_link *list : lists)
		for (const list_link *l = list->next; l != list; l = l->next)
			n++;
	return n;
}

inline u32
slab_test_free_slab_count(const kmem_cache *cache)
{
	u32 n = 0;
	const list_link *list = &cache->node->slabs_free;
	for (const list_link *l = list->next; l != list; l = l->next)
		n++;
	return n;
}

} // namespace kernel
