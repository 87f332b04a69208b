// The decision on each page that reclaim isolated: keep it (it returns to its list), keep
// it but unlock it, activate it, write it out, or free it. Clean file pages leave their cache
// with a shadow entry; dirty file pages are written only by the reclaim thread and only when
// a zone's LRU tail is full of them (direct reclaim leaves them to the flushers); anonymous
// pages first get a swap slot, then are unmapped and written like file pages.
//
// Every page arrives isolated (an extra reference, "lru" clear) and is locked here before
// anything looks inside it.
#include <kernel/block/buffer_head.h>
#include <kernel/mm/mm.h>
#include <kernel/mm/page_alloc.h>
#include <kernel/mm/rmap.h>
#include <kernel/mm/reclaim/swap.h>
#include <kernel/pagecache/backing_dev.h>
#include <kernel/pagecache/pagemap.h>
#include <kernel/pagecache/writeback.h>
#include <kernel/printk/printk.h>
#include <kernel/sched/cond_resched.h>

#include "reclaim_internal.h"

namespace kernel {

namespace {

enum class page_refs { activate, keep, reclaim, reclaim_clean };
enum class pageout_result { keep, activate, success, clean };

bool
page_flag_test_and_clear(page *pg, page_flag_bit bit)
{
	return __atomic_fetch_and(&pg->flags, ~(1ul << bit), __ATOMIC_SEQ_CST) & (1ul << bit);
}

// Who used the page since reclaim last looked: its page-table entries (their accessed
// bits, cleared on the way) and its own "referenced" flag.
page_refs
page_references_check(page *pg)
{
	unsigned long vm_flags = 0;
	const int ptes = page_referenced_count(pg, true, nullptr, &vm_flags);
	const bool referenced = page_flag_test_and_clear(pg, PG_referenced);
	// A locked area's page goes on to the unmap, which culls it as unevictable.
	if (vm_flags & VMA_LOCKED)
		return page_refs::reclaim;
	if (ptes) {
		if (page_flag_test(pg, PG_swapbacked))
			return page_refs::activate;
		// Mapped file pages get a second trip round the inactive list unless used twice
		// or executable.
		page_flag_set(pg, PG_referenced);
		if (referenced || ptes > 1 || (vm_flags & VMA_EXEC))
			return page_refs::activate;
		return page_refs::keep;
	}
	if (referenced && page_is_file_cache(pg))
		return page_refs::reclaim_clean;
	return page_refs::reclaim;
}

bool
bdi_write_congested(backing_dev_info *bdi)
{
	return bdi_is_congested(bdi, BDI_ASYNC_CONGESTED_BIT);
}

bool
may_write_to_queue(backing_dev_info *bdi)
{
	task_struct *task = get_current();
	if (task && (task->task_flags & TF_SWAPWRITE))
		return true;
	return !bdi_write_congested(bdi);
}

// A write the file system refused: the error is recorded on the mapping for the writer's
// next sync, and the page stays dirty in memory, so that its data is never dropped.
void
write_error_handle(address_space *mapping, page *pg, int error)
{
	(void)set_page_dirty(pg);
	lock_page(pg);
	if (page_owner_mapping(pg) == mapping)
		mapping_set_error(mapping, error);
	unlock_page(pg);
}

pageout_result
pageout(page *pg, address_space *mapping)
{
	// Only the cache and this isolation may hold it: anyone else may be about to dirty it.
	if (page_count_raw(pg) - (page_has_private(pg) ? 1 : 0) != 2)
		return pageout_result::keep;
	if (!mapping) {
		if (page_has_private(pg) && try_to_free_buffers(pg)) {
			page_flag_clear(pg, PG_dirty);
			printk(KERN_INFO "vmscan: %s: orphaned page\n", "pageout");
			return pageout_result::clean;
		}
		return pageout_result::keep;
	}
	if (!mapping->a_ops || !mapping->a_ops->writepage)
		return pageout_result::activate;
	if (!may_write_to_queue(mapping_bdi(mapping)))
		return pageout_result::keep;
	if (!clear_page_dirty_for_io(pg))
		return pageout_result::clean;
	writeback_control wbc = {
		.nr_to_write = long(SWAP_CLUSTER_PAGES),
		.pages_skipped = 0,
		.range_start = 0,
		.range_end = WBC_RANGE_END_MAX,
		.sync_mode = WB_SYNC_NONE,
		.mode = WBC_FOR_RECLAIM,
	};
	page_flag_set(pg, PG_reclaim);
	const int res = mapping->a_ops->writepage(pg, &wbc);
	if (res == AOP_WRITEPAGE_ACTIVATE) {
		page_flag_clear(pg, PG_reclaim);
		return pageout_result::activate;
	}
	if (!page_flag_test(pg, PG_writeback))
		page_flag_clear(pg, PG_reclaim);
	if (res < 0) {
		write_error_handle(mapping, pg, res);
		return pageout_result::keep;
	}
	mod_zone_page_state_of(pg, NR_VMSCAN_WRITE, 1);
	return pageout_result::success;
}

// The dirty and writeback state of a file page; anonymous pages count as neither.
void
dirty_writeback_note(page *pg, address_space *mapping, reclaim_counts *counts)
{
	if (!page_is_file_cache(pg))
		return;
	const bool dirty = page_flag_test(pg, PG_dirty);
	const bool writeback = page_flag_test(pg, PG_writeback);
	if (dirty || writeback)
		counts->dirty++;
	if (dirty && !writeback)
		counts->unqueued_dirty++;
	if ((mapping && bdi_write_congested(mapping_bdi(mapping))) ||
	    (writeback && page_flag_test(pg, PG_reclaim)))
		counts->congested++;
}

// Frees a page's slot when swap is more than half full: an active page will not go out
// again soon, and its slot is better used by another.
void
swap_slot_free_if_tight(page *pg)
{
	if (page_flag_test(pg, PG_swapcache) && nr_swap_pages * 2 < total_swap_pages)
		(void)swap_page_try_free(pg);
}

} // namespace

unsigned long
reclaim_page_list(list_link *page_list, zone *z, scan_control *sc, bool forced,
		  reclaim_counts *counts)
{
	list_link ret_pages, free_pages;
	list_init(&ret_pages);
	list_init(&free_pages);
	unsigned long nr_reclaimed = 0;
	*counts = {};
	const bool kswapd = current_is_kswapd();

	while (!list_empty(page_list)) {
		_cond_resched();
		page *pg = container_of(page_list->prev, page, lru);
		list_del(&pg->lru);
		page_refs references = page_refs::reclaim;
		address_space *mapping;
		bool may_enter_fs;

		if (!trylock_page(pg))
			goto keep;
		sc->nr_scanned++;
		if (!page_evictable_test(pg))
			goto cull_mlocked;
		if (!sc->may_unmap && page_is_mapped(pg))
			goto keep_locked;
		// A mapped or swap-cache page costs a second look: count it twice.
		if (page_is_mapped(pg) || page_flag_test(pg, PG_swapcache))
			sc->nr_scanned++;
		may_enter_fs = (sc->gfp_mask & __GFP_FS) ||
			       (page_flag_test(pg, PG_swapcache) && (sc->gfp_mask & __GFP_IO));

		mapping = page_owner_mapping(pg);
		dirty_writeback_note(pg, mapping, counts);

		if (page_flag_test(pg, PG_writeback)) {
			// Written for reclaim already and met again while the zone is full of such
			// pages: the reclaim thread moves on without waiting.
			if (kswapd && page_flag_test(pg, PG_reclaim) &&
			    (z->flags & (1ul << ZONE_WRITEBACK))) {
				counts->immediate++;
				goto keep_locked;
			}
			page_flag_set(pg, PG_reclaim);
			counts->writeback++;
			goto keep_locked;
		}

		if (!forced) {
			references = page_references_check(pg);
			if (references == page_refs::activate)
				goto activate_locked;
			if (references == page_refs::keep)
				goto keep_locked;
		} else {
			references = page_refs::reclaim_clean;
		}

		if (page_is_anonymous(pg) && !page_flag_test(pg, PG_swapcache)) {
			if (!(sc->gfp_mask & __GFP_IO))
				goto keep_locked;
			if (!swap_slot_assign(pg, page_list))
				goto activate_locked;
			may_enter_fs = true;
			mapping = page_owner_mapping(pg);
		}

		if (page_is_mapped(pg) && mapping) {
			switch (page_unmap_all(pg, UNMAP_FLAG_UNMAP)) {
			case UNMAP_FAIL:
				goto activate_locked;
			case UNMAP_AGAIN:
				goto keep_locked;
			case UNMAP_MLOCK:
				goto cull_mlocked;
			default:
				break;
			}
		}

		if (page_flag_test(pg, PG_dirty)) {
			// Writing single pages from reclaim is slow and seeks: direct reclaim leaves
			// dirty file pages to the flushers, and so does the reclaim thread until the
			// zone's LRU tail is full of them.
			if (page_is_file_cache(pg) &&
			    (!kswapd || !(z->flags & (1ul << ZONE_TAIL_LRU_DIRTY)))) {
				mod_zone_page_state(z, NR_VMSCAN_IMMEDIATE, 1);
				page_flag_set(pg, PG_reclaim);
				goto keep_locked;
			}
			if (references == page_refs::reclaim_clean || !may_enter_fs ||
			    !sc->may_writepage)
				goto keep_locked;
			switch (pageout(pg, mapping)) {
			case pageout_result::keep:
				goto keep_locked;
			case pageout_result::activate:
				goto activate_locked;
			case pageout_result::success:
				if (page_flag_test(pg, PG_writeback) || page_flag_test(pg, PG_dirty))
					goto keep;
				if (!trylock_page(pg))
					goto keep;
				if (page_flag_test(pg, PG_dirty) || page_flag_test(pg, PG_writeback))
					goto keep_locked;
				mapping = page_owner_mapping(pg);
				break;
			case pageout_result::clean:
				break;
			}
		}

		if (page_has_private(pg)) {
			if (!try_to_release_page(pg, sc->gfp_mask))
				goto activate_locked;
			if (!mapping && page_count_raw(pg) == 1) {
				unlock_page(pg);
				if (page_ref_dec_and_test(pg))
					goto free_it;
				// Truncated under us: whoever holds it frees it.
				nr_reclaimed++;
				continue;
			}
		}

		if (!mapping || !page_mapping_detach(mapping, pg, true))
			goto keep_locked;
		// Nobody can find the page any more: the lock bit goes without a wake-up.
		page_flag_clear(pg, PG_locked);
free_it:
		nr_reclaimed++;
		list_add(&pg->lru, &free_pages);
		continue;
cull_mlocked:
		if (page_flag_test(pg, PG_swapcache))
			(void)swap_page_try_free(pg);
		unlock_page(pg);
		list_add(&pg->lru, &ret_pages);
		continue;
activate_locked:
		swap_slot_free_if_tight(pg);
		page_flag_set(pg, PG_active);
keep_locked:
		unlock_page(pg);
keep:
		list_add(&pg->lru, &ret_pages);
	}
	pcp_release_page_list(&free_pages, true);
	list_splice(&ret_pages, page_list);
	return nr_reclaimed;
}

} // namespace kernel
