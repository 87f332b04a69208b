// What the files of the page allocator share: the buddy lists, the page-block types, the
// per-CPU lists and the checks on pages entering and leaving the allocator. Callers hold
// interrupts off around every function that touches free lists or per-CPU lists.
#pragma once

#include <kernel/mm/mm_types.h>
#include <kernel/mm/mmzone.h>
#include <kernel/mm/page_alloc.h>

namespace kernel {

// Blocks merge up to this order; the merge index is the frame number modulo 2^11.
constexpr unsigned MAX_MERGE_ORDER = MAX_ORDER - 1;

inline bool
page_is_buddy_head(const page *pg)
{
	return pg->mapcount == PAGE_BUDDY_MAPCOUNT;
}

inline void
page_set_buddy_order(page *pg, unsigned order)
{
	pg->private_ = order;
	pg->mapcount = PAGE_BUDDY_MAPCOUNT;
}

inline void
page_clear_buddy_order(page *pg)
{
	pg->mapcount = -1;
	pg->private_ = 0;
}

inline int
page_free_migratetype(const page *pg)
{
	return static_cast<int>(pg->index);
}

inline void
page_set_free_migratetype(page *pg, int type)
{
	pg->index = static_cast<unsigned long>(type);
}

// Freeing pages shows reclaim that the zone is not stuck: its scan count starts again.
inline void
zone_pages_scanned_reset(zone *z)
{
	mod_zone_page_state(z, NR_PAGES_SCANNED, -zone_page_state_raw(z, NR_PAGES_SCANNED));
}

// Page-block types (migrate types of the 1024-page blocks).
int pageblock_migratetype_get(const zone *z, unsigned long pfn);
void pageblock_migratetype_set_in(zone *z, unsigned long pfn, int type);
unsigned long pageblock_free_pages_move(zone *z, page *pg, int type);

// Buddy lists (interrupts off).
page *buddy_take_block(zone *z, unsigned order, int wanted);
void buddy_merge(zone *z, page *pg, unsigned order, int type);

// Checks: true when every page of the block is fit to be freed (or handed out).
bool page_free_checks(page *pg, unsigned order);
bool page_prep_checks(page *pg, unsigned order);
int compound_page_dismantle(page *pg, unsigned order);

// Per-CPU lists (interrupts off).
unsigned pcp_refill(zone *z, per_cpu_pages *pcp, int type, bool cold);
void pcp_return_to_buddy(zone *z, int count, per_cpu_pages *pcp);

} // namespace kernel
