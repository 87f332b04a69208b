// Taking a reclaimed page out of its cache. The page is locked and held by its cache and by
// reclaim alone; its count is frozen from 2 to 0 under the tree lock, so that a lookup that
// races with the removal either got its reference first (and the freeze fails) or finds the
// slot without the page.
#include <kernel/irq/irqflags.h>
#include <kernel/mm/mm_types.h>
#include <kernel/mm/reclaim/swap.h>
#include <kernel/mm/reclaim/workingset.h>
#include <kernel/pagecache/address_space.h>
#include <kernel/pagecache/pagemap.h>

namespace kernel {

namespace {

bool
page_count_freeze(page *pg, int expected)
{
	return __atomic_compare_exchange_n(&pg->count, &expected, 0, false, __ATOMIC_SEQ_CST,
					   __ATOMIC_RELAXED);
}

} // namespace

int
page_mapping_detach(address_space *mapping, page *pg, bool keep_shadow)
{
	const u32 flags = local_irq_save();	// the tree lock
	if (!page_count_freeze(pg, 2))
		goto busy;
	// Dirtied again through a mapping's entry that the unmap missed: it must be written.
	if (page_flag_test(pg, PG_dirty)) {
		set_page_count(pg, 2);
		goto busy;
	}
	if (page_flag_test(pg, PG_swapcache)) {
		const u32 swap = u32(pg->private_);
		swap_cache_remove_page(pg);
		local_irq_restore(flags);
		swap_slot_free(swap);
		return 1;
	}
	{
		void (*freepage)(page *) = mapping->a_ops ? mapping->a_ops->freepage : nullptr;
		void *shadow = nullptr;
		if (keep_shadow && !page_flag_test(pg, PG_swapbacked) &&
		    !(mapping->flags & (1u << AS_EXITING)))
			shadow = workingset_shadow_make(mapping, pg);
		page_cache_delete_locked(pg, shadow);
		local_irq_restore(flags);
		if (freepage)
			freepage(pg);
	}
	return 1;
busy:
	local_irq_restore(flags);
	return 0;
}

int
page_cache_detach_clean(address_space *mapping, page *pg)
{
	if (!page_mapping_detach(mapping, pg, false))
		return 0;
	// The caller's reference is the only one left.
	set_page_count(pg, 1);
	return 1;
}

} // namespace kernel
