// Swap is not built yet.
// A subsystem not built yet has one strong stub file that says what absent means; the real
// subsystem replaces it in the build when it lands; no weak symbols outside linker-section
// symbols and architecture hooks.
//
// Absent means: there are no swap devices, so no slot exists, no page is in the swap cache,
// reclaim can give no anonymous page a slot, and an anonymous page is written in place when
// one mapping alone uses it.
#include <kernel/mm/mm_types.h>
#include <kernel/mm/swap.h>
#include <kernel/pagecache/pagemap.h>

namespace kernel {

long nr_swap_pages;
long total_swap_pages;
// Never looked up: no page is ever in the swap cache.
address_space swap_address_spaces[1];

int
swap_slot_assign(page *, list_link *)
{
	return 0;
}

// Unreachable: no page is ever in the swap cache.
void
swap_cache_remove_page(page *)
{
}

page *
swap_cache_lookup(u32)
{
	return nullptr;
}

page *
swapin_readahead_read(u32, vm_area_struct *, u32)
{
	return nullptr;
}

bool
swap_page_reuse(page *pg)
{
	return pg->mapcount == 0 && !page_flag_test(pg, PG_swapcache);
}

void
swap_slot_free(u32)
{
}

int
swap_page_try_free(page *)
{
	return 0;
}

int
swap_slot_dup(u32)
{
	return 0;
}

void
swap_slot_release_cached(u32)
{
}

// No page sits in the swap cache: the pending LRU additions are flushed, so that pages
// waiting there can go now, and the references dropped, which takes pages off their LRU
// lists under one zone lock per run of pages.
void
swap_pages_release(page **pages, int count)
{
	lru_pending_flush_local();
	release_pages(pages, count, false);
}

void
swap_cache_report()
{
}

} // namespace kernel
