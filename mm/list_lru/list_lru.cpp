// list_lru: one counted list per memory node of objects a shrinker may free, with the walk
// that hands each item to an isolate callback under the node's lock. A negative count means
// an item was removed twice; it is reported once per site and the count left as it is.
#include <kernel/errno.h>
#include <kernel/irq/irqflags.h>
#include <kernel/mm/reclaim/list_lru.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/printk/bug.h>
#include <kernel/printk/panic.h>

namespace kernel {

namespace {

constexpr const char *list_lru_source = "mm/list_lru";

void
negative_count_warn(const list_lru_node *n, bool *warned, int line)
{
	if (n->nr_items >= 0 || *warned)
		return;
	*warned = true;
	warn_slowpath_null(list_lru_source, line);
}

bool add_warned, del_warned, count_warned, walk_warned;

void
item_uncount(list_lru *lru, list_lru_node *n, int nid, bool *warned, int line)
{
	n->nr_items--;
	if (!n->nr_items)
		lru->active_nodes &= ~(1ul << nid);
	negative_count_warn(n, warned, line);
}

} // namespace

int
list_lru_init_key(list_lru *lru, const void *)
{
	lru->node = static_cast<list_lru_node *>(kzalloc(sizeof(list_lru_node), GFP_KERNEL));
	if (!lru->node)
		return -ENOMEM;
	lru->active_nodes = 0;
	list_init(&lru->node[0].list);
	lru->node[0].nr_items = 0;
	return 0;
}

void
list_lru_destroy(list_lru *lru)
{
	kfree(lru->node);
	lru->node = nullptr;
}

bool
list_lru_add(list_lru *lru, list_link *item)
{
	// Before its owner set it up a list takes nothing: the item is simply not tracked.
	if (!lru->node)
		return false;
	list_lru_node *n = &lru->node[0];
	spin_irq_guard guard(&n->lock);
	negative_count_warn(n, &add_warned, 19);
	if (!list_empty(item))
		return false;
	list_add_tail(item, &n->list);
	if (!n->nr_items++)
		lru->active_nodes |= 1;
	return true;
}

bool
list_lru_del(list_lru *lru, list_link *item)
{
	if (!lru->node)
		return false;
	list_lru_node *n = &lru->node[0];
	spin_irq_guard guard(&n->lock);
	if (list_empty(item))
		return false;
	list_del_init(item);
	item_uncount(lru, n, 0, &del_warned, 42);
	return true;
}

long
list_lru_count_node(list_lru *lru, int nid)
{
	list_lru_node *n = &lru->node[nid];
	spin_irq_guard guard(&n->lock);
	negative_count_warn(n, &count_warned, 58);
	return n->nr_items;
}

unsigned long
list_lru_walk_node(list_lru *lru, int nid, list_lru_walk_cb isolate, void *arg,
		   unsigned long *budget)
{
	list_lru_node *n = &lru->node[nid];
	unsigned long isolated = 0;
	const u32 flags = local_irq_save();
	spin_lock(&n->lock);
restart:
	for (list_link *item = n->list.next, *next; item != &n->list; item = next) {
		next = item->next;
		if (!*budget)
			break;
		--*budget;
		switch (isolate(item, &n->lock, arg)) {
		case LRU_REMOVED_RETRY:
			item_uncount(lru, n, nid, &walk_warned, 95);
			isolated++;
			goto restart;
		case LRU_REMOVED:
			item_uncount(lru, n, nid, &walk_warned, 95);
			isolated++;
			break;
		case LRU_ROTATE:
			list_move_tail(item, &n->list);
			break;
		case LRU_SKIP:
			break;
		case LRU_RETRY:
			goto restart;
		default:
			panic("list_lru: isolate callback gave an unknown answer");
		}
	}
	spin_unlock(&n->lock);
	local_irq_restore(flags);
	return isolated;
}

} // namespace kernel
