// The buddy lists: each zone keeps its free blocks in one list per order (0-10) and migrate
// type, the head page of a free block marked with map count -128 and its order in private.
// Blocks split on the way out and merge with their free buddy (the block whose index
// differs in bit `order`) on the way back. Page blocks of 1024 pages carry a migrate type;
// when a type's lists are empty, another type's block is stolen and, when large enough,
// its page block is claimed for the wanted type. Callers keep interrupts off.
#include <kernel/irq/irqflags.h>

#include "internal.h"

namespace kernel {

int page_group_by_mobility_disabled;

namespace {

// The types tried, in order, when a type's own lists are empty. The reserve type is only
// ever taken by the last retry.
constexpr int fallbacks[MIGRATE_PCPTYPES][2] = {
	{MIGRATE_RECLAIMABLE, MIGRATE_MOVABLE},		// unmovable
	{MIGRATE_UNMOVABLE, MIGRATE_MOVABLE},		// reclaimable
	{MIGRATE_RECLAIMABLE, MIGRATE_UNMOVABLE},	// movable
};

page *
first_free_block(list_link *list)
{
	return container_of(list->next, page, lru);
}

// The bitmap word and shift of a page block's four bits: blocks count from the zone's start
// frame rounded down to 1024, packed from the most significant end of each word; the
// migrate type is the upper three of the four bits.
unsigned long *
pageblock_word(const zone *z, unsigned long pfn, unsigned *shift)
{
	unsigned long block = (pfn - (z->zone_start_pfn & ~(pageblock_nr_pages - 1))) >> pageblock_order;
	*shift = 32 - NR_PAGEBLOCK_BITS * (block % 8 + 1) + 1;
	return &z->pageblock_flags[block / 8];
}

// Moves the upper half of a block onto the free lists, halving until order low is left.
void
block_split(zone *z, page *pg, unsigned low, unsigned high, int type)
{
	while (high > low) {
		high--;
		page *upper = pg + (1ul << high);
		free_area *area = &z->free_area[high];
		list_add(&upper->lru, &area->free_list[type]);
		area->nr_free++;
		page_set_buddy_order(upper, high);
	}
}

page *
take_smallest(zone *z, unsigned order, int type)
{
	for (unsigned current = order; current < MAX_ORDER; current++) {
		free_area *area = &z->free_area[current];
		if (list_empty(&area->free_list[type]))
			continue;
		page *pg = first_free_block(&area->free_list[type]);
		list_del(&pg->lru);
		page_clear_buddy_order(pg);
		area->nr_free--;
		block_split(z, pg, order, current, type);
		page_set_free_migratetype(pg, type);
		return pg;
	}
	return nullptr;
}

// The type a block stolen from another type's list is split with, claiming its page block
// for the wanted type when the block is large (or grouping is off).
int
stolen_block_type(zone *z, page *pg, unsigned current, int wanted, int fallback)
{
	if (current >= pageblock_order) {
		unsigned long pfn = page_to_pfn(pg);
		for (unsigned long i = 0; i < 1ul << (current - pageblock_order); i++)
			pageblock_migratetype_set_in(z, pfn + i * pageblock_nr_pages, wanted);
		return wanted;
	}
	if (current >= pageblock_order / 2 || wanted == MIGRATE_RECLAIMABLE ||
	    page_group_by_mobility_disabled) {
		unsigned long moved = pageblock_free_pages_move(z, pg, wanted);
		if (moved >= pageblock_nr_pages / 2 || page_group_by_mobility_disabled)
			pageblock_migratetype_set_in(z, page_to_pfn(pg), wanted);
		return wanted;
	}
	return fallback;
}

page *
take_fallback(zone *z, unsigned order, int wanted)
{
	for (int current = MAX_ORDER - 1; current >= static_cast<int>(order); current--) {
		free_area *area = &z->free_area[current];
		for (int fallback : fallbacks[wanted]) {
			if (list_empty(&area->free_list[fallback]))
				continue;
			page *pg = first_free_block(&area->free_list[fallback]);
			area->nr_free--;
			int type = stolen_block_type(z, pg, unsigned(current), wanted, fallback);
			// The block may have moved lists above; it is still marked, so unlink it
			// wherever it now is.
			list_del(&pg->lru);
			page_clear_buddy_order(pg);
			block_split(z, pg, order, unsigned(current), type);
			page_set_free_migratetype(pg, type);
			return pg;
		}
	}
	return nullptr;
}

// Whether the block of the given order at pfn is a free buddy of that order in the zone.
// The zone test comes first: outside the zone there may be no descriptor at all.
bool
free_buddy_at(const zone *z, unsigned long pfn, unsigned order)
{
	if (!zone_spans_pfn(z, pfn))
		return false;
	const page *pg = pfn_to_page(pfn);
	return page_is_buddy_head(pg) && pg->private_ == order && page_zone(pg) == z;
}

} // namespace

int
pageblock_migratetype_get(const zone *z, unsigned long pfn)
{
	unsigned shift;
	const unsigned long *word = pageblock_word(z, pfn, &shift);
	return static_cast<int>((*word >> shift) & 7);
}

void
pageblock_migratetype_set_in(zone *z, unsigned long pfn, int type)
{
	unsigned shift;
	unsigned long *word = pageblock_word(z, pfn, &shift);
	unsigned long old = __atomic_load_n(word, __ATOMIC_RELAXED);
	unsigned long desired;
	do {
		desired = (old & ~(7ul << shift)) | (static_cast<unsigned long>(type) << shift);
	} while (!__atomic_compare_exchange_n(word, &old, desired, false, __ATOMIC_SEQ_CST,
					      __ATOMIC_RELAXED));
}

void
pageblock_migratetype_set(page *pg, int type)
{
	if (page_group_by_mobility_disabled && type < MIGRATE_PCPTYPES)
		type = MIGRATE_UNMOVABLE;
	pageblock_migratetype_set_in(page_zone(pg), page_to_pfn(pg), type);
}

int
pageblock_migratetype(const page *pg)
{
	return pageblock_migratetype_get(page_zone(pg), page_to_pfn(pg));
}

unsigned long
pageblock_free_pages_move(zone *z, page *pg, int type)
{
	unsigned long pfn = page_to_pfn(pg);
	unsigned long start_pfn = pfn & ~(pageblock_nr_pages - 1);
	unsigned long end_pfn = start_pfn + pageblock_nr_pages - 1;
	if (zone_spans_pfn(z, start_pfn))
		pfn = start_pfn;
	if (!zone_spans_pfn(z, end_pfn))
		return 0;
	unsigned long moved = 0;
	while (pfn <= end_pfn) {
		page *cur = pfn_to_page(pfn);
		if (!page_is_buddy_head(cur)) {
			pfn++;
			continue;
		}
		unsigned order = static_cast<unsigned>(cur->private_);
		list_move(&cur->lru, &z->free_area[order].free_list[type]);
		page_set_free_migratetype(cur, type);
		pfn += 1ul << order;
		moved += 1ul << order;
	}
	return moved;
}

page *
buddy_take_block(zone *z, unsigned order, int wanted)
{
	assert_irqs_disabled();
	page *pg = take_smallest(z, order, wanted);
	if (!pg && wanted != MIGRATE_RESERVE)
		pg = take_fallback(z, order, wanted);
	if (!pg)
		pg = take_smallest(z, order, MIGRATE_RESERVE);
	return pg;
}

void
buddy_merge(zone *z, page *pg, unsigned order, int type)
{
	assert_irqs_disabled();
	unsigned long pfn = page_to_pfn(pg);
	while (order < MAX_MERGE_ORDER) {
		unsigned long buddy_pfn = pfn ^ (1ul << order);
		if (!free_buddy_at(z, buddy_pfn, order))
			break;
		page *buddy = pfn_to_page(buddy_pfn);
		list_del(&buddy->lru);
		z->free_area[order].nr_free--;
		page_clear_buddy_order(buddy);
		pfn &= buddy_pfn;
		order++;
	}
	pg = pfn_to_page(pfn);
	page_set_buddy_order(pg, order);
	// When the parent's buddy is free, this block is likely to merge soon: keep it at the
	// tail so that it is not split again first.
	list_link *list = &z->free_area[order].free_list[type];
	unsigned long parent_pfn = pfn & ~(1ul << order);
	if (order < MAX_MERGE_ORDER - 1 &&
	    free_buddy_at(z, parent_pfn ^ (1ul << (order + 1)), order + 1))
		list_add_tail(&pg->lru, list);
	else
		list_add(&pg->lru, list);
	z->free_area[order].nr_free++;
}

void
buddy_release_block(page *pg, unsigned order)
{
	if ((page_is_head(pg) || page_is_tail(pg)) && compound_page_dismantle(pg, order))
		return;
	if (!page_free_checks(pg, order))
		return;
	zone *z = page_zone(pg);
	int type = pageblock_migratetype(pg);
	irq_guard guard;
	page_set_free_migratetype(pg, type);
	zone_pages_scanned_reset(z);
	buddy_merge(z, pg, order, type);
	mod_zone_page_state(z, NR_FREE_PAGES, 1l << order);
}

} // namespace kernel
