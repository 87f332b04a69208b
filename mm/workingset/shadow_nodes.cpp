// The shadow-node list and its shrinker. Page-cache tree nodes whose entries are all
// shadows cost memory without holding data; beyond one such node per 16 present pages of
// the node the shrinker clears their shadows and frees them.
//
// Lock order: normally the mapping's tree lock comes first and the list lock inside it;
// the walk comes the other way round, which on this one processor is safe because both are
// interrupts off and the tree lock is then already held.
#include <kernel/init/initcall.h>
#include <kernel/irq/irqflags.h>
#include <kernel/mm/mmzone.h>
#include <kernel/mm/reclaim/shrinker.h>
#include <kernel/mm/reclaim/workingset.h>
#include <kernel/pagecache/address_space.h>
#include <kernel/pagecache/pagemap.h>
#include <kernel/printk/panic.h>
#include <kernel/sched/cond_resched.h>
#include <lib/compiler.h>

namespace kernel {

list_lru workingset_shadow_nodes;

namespace {

constexpr u32 SHADOW_WEIGHT = 128;
constexpr u32 PAGE_ENTRIES_MASK = SHADOW_WEIGHT - 1;

long
shadow_nodes_count(shrinker *, shrink_control *)
{
	long nodes;
	{
		irq_guard guard;
		nodes = list_lru_count_node(&workingset_shadow_nodes, 0);
	}
	const long limit = long(pgdat.node_present_pages / 16);
	return nodes > limit ? nodes - limit : 0;
}

// Clears every shadow of a node that holds nothing else and frees it (tree lock held).
void
shadow_node_clear(radix_tree_node *node, address_space *mapping)
{
	if (!node->count || (node->count & PAGE_ENTRIES_MASK))
		panic("workingset: shadow node %p holds pages", static_cast<void *>(node));
	for (void *&slot : node->slots) {
		if (!slot)
			continue;
		if (!radix_tree_exceptional_entry(slot))
			panic("workingset: shadow node %p holds a page entry", static_cast<void *>(node));
		slot = nullptr;
		node->count -= SHADOW_WEIGHT;
		mapping->nrshadows--;
	}
	if (node->count)
		panic("workingset: shadow node %p miscounted", static_cast<void *>(node));
	mod_zone_page_state(page_zone_of(node), WORKINGSET_NODERECLAIM, 1);
	if (!radix_tree_node_prune(&mapping->page_tree, node))
		panic("workingset: shadow node %p could not be freed", static_cast<void *>(node));
}

lru_status
shadow_node_isolate(list_link *item, spinlock *lock, void *) REQUIRES(lock)
{
	auto *node = container_of(item, radix_tree_node, private_list);
	auto *mapping = static_cast<address_space *>(node->private_data);
	// The mapping's tree lock is interrupts off, which the walk already holds.
	list_del_init(item);
	spin_unlock(lock);
	shadow_node_clear(node, mapping);
	local_irq_enable();
	_cond_resched();
	list_lru_relock(lock);
	return LRU_REMOVED_RETRY;
}

long
shadow_nodes_scan(shrinker *, shrink_control *sc)
{
	irq_guard guard;
	unsigned long budget = sc->nr_to_scan;
	return long(list_lru_walk_node(&workingset_shadow_nodes, 0, shadow_node_isolate, nullptr,
				       &budget));
}

shrinker shadow_nodes_shrinker = {
	.count_objects = shadow_nodes_count,
	.scan_objects = shadow_nodes_scan,
	.seeks = DEFAULT_SEEKS,
	.batch = 0,
	.flags = SHRINKER_NUMA_AWARE,
	.list = {},
	.nr_deferred = nullptr,
};

__init int
workingset_init()
{
	int err = list_lru_init(&workingset_shadow_nodes);
	if (err)
		return err;
	err = register_shrinker(&shadow_nodes_shrinker);
	if (err)
		list_lru_destroy(&workingset_shadow_nodes);
	return err;
}

} // namespace

device_initcall(workingset_init);

} // namespace kernel
