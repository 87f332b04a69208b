// Swap-in read-ahead: a fault reads an aligned window of slots around the one it needs, as
// pages swapped out together tend to be wanted together. The window grows while read-ahead
// pages are being used (hits counted by swap-cache lookups), shrinks by half at most per
// fault when they are not, and is 2 to the power "page-cluster" at the most.
#include <kernel/block/blkdev.h>
#include <kernel/mm/gfp.h>
#include <kernel/mm/mm_types.h>
#include <kernel/pagecache/pagemap.h>

#include "swap_internal.h"

namespace kernel {

int page_cluster = 3;
unsigned long swapin_readahead_hits;

namespace {

unsigned long last_window = 1;
u32 last_offset;

unsigned long
window_choose(u32 offset)
{
	const unsigned long limit = 1ul << page_cluster;
	if (limit == 1)
		return 1;
	const unsigned long hits = __atomic_exchange_n(&swapin_readahead_hits, 0, __ATOMIC_SEQ_CST);
	unsigned long window;
	if (!hits) {
		window = (offset == last_offset + 1 || offset + 1 == last_offset) ? 2 : 1;
		last_offset = offset;
	} else {
		window = 4;
		while (window < hits + 2)
			window <<= 1;
	}
	if (window > limit)
		window = limit;
	if (window < last_window / 2)
		window = last_window / 2;
	last_window = window;
	return window;
}

} // namespace

page *
swapin_readahead_read(u32 swap_value, vm_area_struct *area, u32 address)
{
	const gfp_t gfp = GFP_HIGHUSER_MOVABLE;
	const u32 offset = swap_entry_offset(swap_value);
	const unsigned long window = window_choose(offset);
	if (window > 1) {
		const u32 mask = u32(window - 1);
		blk_plug plug;
		blk_start_plug(&plug);
		for (u32 o = offset & ~mask; o <= (offset | mask); o++) {
			if (!o)
				continue;	// the header
			swap_info *si = swap_area_of(swap_value);
			if (!si || o >= si->max)
				break;
			page *pg = swap_cache_read_async(swap_entry_make(swap_entry_type(swap_value), o),
							 gfp, area, address);
			if (!pg)
				continue;
			if (o != offset)
				page_flag_set(pg, PG_reclaim);
			put_page(pg);
		}
		blk_finish_plug(&plug);
		lru_pending_flush_local();
	}
	return swap_cache_read_async(swap_value, gfp, area, address);
}

page *
swap_readahead_in(u32 swap_value, gfp_t gfp)
{
	(void)gfp;
	return swapin_readahead_read(swap_value, nullptr, 0);
}

} // namespace kernel
