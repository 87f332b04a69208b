// The per-CPU page lists: each zone caches single pages in three lists (unmovable,
// reclaimable, movable), refilled from the buddy lists and given back batch pages at a
// time, so that most order-0 requests and frees never touch the buddy lists. Pages of
// reserve blocks are cached on the movable list but keep their free migrate type 3. The
// lists are protected by disabling interrupts (one CPU).
#include <kernel/irq/irqflags.h>

#include "internal.h"

namespace kernel {

namespace {

page *
lru_page(list_link *link)
{
	return container_of(link, page, lru);
}

// The next non-empty list after *type, cyclically; null when all are empty.
list_link *
next_nonempty_list(per_cpu_pages *pcp, int *type, int *looked)
{
	for (int tries = 0; tries < MIGRATE_PCPTYPES; tries++) {
		++*looked;
		if (++*type == MIGRATE_PCPTYPES)
			*type = 0;
		if (!list_empty(&pcp->lists[*type]))
			return &pcp->lists[*type];
	}
	return nullptr;
}

} // namespace

unsigned
pcp_refill(zone *z, per_cpu_pages *pcp, int type, bool cold)
{
	assert_irqs_disabled();
	list_link *list = &pcp->lists[type];
	// Each page goes right after (cold: right before) the one added before it, so that
	// the next take returns pages in the order the buddy lists gave them.
	list_link *prev = list;
	unsigned taken = 0;
	for (int i = 0; i < pcp->batch; i++) {
		page *pg = buddy_take_block(z, 0, type);
		if (!pg)
			break;
		if (cold)
			list_add_tail(&pg->lru, prev);
		else
			list_add(&pg->lru, prev);
		prev = &pg->lru;
		taken++;
	}
	pcp->count += static_cast<int>(taken);
	mod_zone_page_state(z, NR_FREE_PAGES, -static_cast<long>(taken));
	return taken;
}

void
pcp_return_to_buddy(zone *z, int count, per_cpu_pages *pcp)
{
	assert_irqs_disabled();
	int type = 0;
	int batch_free = 0;
	zone_pages_scanned_reset(z);
	while (count > 0) {
		// Take from the lists in turn; when only one list has pages (three looked at
		// without finding another) it may give all the rest.
		list_link *list = next_nonempty_list(pcp, &type, &batch_free);
		if (!list)
			break;
		if (batch_free == MIGRATE_PCPTYPES)
			batch_free = count;
		do {
			page *pg = lru_page(list->prev);
			list_del(&pg->lru);
			buddy_merge(z, pg, 0, page_free_migratetype(pg));
			mod_zone_page_state(z, NR_FREE_PAGES, 1);
			count--;
			batch_free--;
		} while (count > 0 && batch_free > 0 && !list_empty(list));
	}
}

void
pcp_release_page(page *pg, bool cold)
{
	if (!page_free_checks(pg, 0))
		return;
	zone *z = page_zone(pg);
	int type = pageblock_migratetype(pg);
	page_set_free_migratetype(pg, type);
	irq_guard guard;
	per_cpu_pages *pcp = z->pageset;
	if (!pcp) {
		zone_pages_scanned_reset(z);
		buddy_merge(z, pg, 0, type);
		mod_zone_page_state(z, NR_FREE_PAGES, 1);
		return;
	}
	list_link *list = &pcp->lists[type < MIGRATE_PCPTYPES ? type : MIGRATE_MOVABLE];
	if (cold)
		list_add_tail(&pg->lru, list);
	else
		list_add(&pg->lru, list);
	pcp->count++;
	if (pcp->count >= pcp->high) {
		pcp_return_to_buddy(z, pcp->batch, pcp);
		pcp->count -= pcp->batch < pcp->count ? pcp->batch : pcp->count;
	}
}

void
pcp_release_page_list(list_link *list, bool cold)
{
	while (!list_empty(list)) {
		page *pg = lru_page(list->next);
		list_del(&pg->lru);
		pcp_release_page(pg, cold);
	}
}

void
pcp_drain_local()
{
	for_each_populated_zone(z) {
		irq_guard guard;
		per_cpu_pages *pcp = z->pageset;
		if (pcp && pcp->count) {
			pcp_return_to_buddy(z, pcp->count, pcp);
			pcp->count = 0;
		}
	}
}

// With one CPU the mask of CPUs holding cached pages is this CPU or nobody, and draining
// it is a local call.
void
pcp_drain_all()
{
	bool cached = false;
	for_each_populated_zone(z)
		if (z->pageset && z->pageset->count)
			cached = true;
	if (cached)
		pcp_drain_local();
}

} // namespace kernel
