// The swap cache: pages on their way to or from a slot, in one page tree per area number
// indexed by the full entry value. A swap-cache page keeps its anonymous owner in its
// mapping word; PG_swapcache and the entry in its private word say where it is cached, and
// the cache holds one reference and the slot's cache flag.
//
// The trees change with interrupts off (the tree lock); the page lock serialises a page's
// entry into and exit from the cache, and the slot's cache flag lets exactly one task add
// the page of a slot.
#include <kernel/errno.h>
#include <kernel/init/initcall.h>
#include <kernel/mm/mm_types.h>
#include <kernel/mm/mmzone.h>
#include <kernel/mm/page_alloc.h>
#include <kernel/pagecache/backing_dev.h>
#include <kernel/pagecache/pagemap.h>
#include <kernel/pagecache/writeback.h>
#include <kernel/printk/printk.h>
#include <kernel/sched/cond_resched.h>
#include <lib/compiler.h>

#include "swap_internal.h"

namespace kernel {

namespace {

int
swap_writepage(page *pg, void *wbc)
{
	return swap_page_write(pg, static_cast<writeback_control *>(wbc));
}

// A swap-cache page of a block device or plain file carries its dirty state in the flag.
int
swap_page_set_dirty(page *pg)
{
	return set_page_dirty_flag_only(pg);
}

const mapping_operations swap_cache_mapping_ops = {
	.writepage = swap_writepage,
	.set_page_dirty = swap_page_set_dirty,
};

backing_dev_info swap_backing_dev_info = {
	.capabilities = BDI_CAP_NO_ACCT_AND_WRITEBACK | BDI_CAP_SWAP_BACKED,
	.name = "swap",
};

// Node allocations of inserts made with interrupts off: atomic, no warning.
constexpr gfp_t SWAP_TREE_GFP = GFP_ATOMIC | __GFP_NOWARN;
// What a new reclaim slot's insert may use: high priority, no reserves, no warning.
constexpr gfp_t SWAP_NEW_SLOT_GFP = __GFP_HIGH | __GFP_NOMEMALLOC | __GFP_NOWARN;

bool
page_mapped(const page *pg)
{
	return pg->mapcount >= 0;
}

__init int
swap_address_spaces_init()
{
	(void)bdi_init(&swap_backing_dev_info);
	for (address_space &space : swap_address_spaces) {
		address_space_init_once(&space);
		radix_tree_init(&space.page_tree, SWAP_TREE_GFP);
		space.a_ops = &swap_cache_mapping_ops;
		space.bdi = &swap_backing_dev_info;
	}
	return 0;
}

// Inserts a locked page at the entry: 0 or the tree's error.
int
swap_cache_insert(page *pg, u32 entry)
{
	get_page(pg);
	page_flag_set(pg, PG_swapcache);
	pg->private_ = entry;
	address_space *space = &swap_address_spaces[swap_entry_type(entry)];
	int err;
	{
		irq_guard tree_lock;
		err = radix_tree_insert(&space->page_tree, entry, pg);
		if (!err) {
			space->nrpages++;
			inc_zone_page_state(pg, NR_FILE_PAGES);
			swap_cache_added++;
		}
	}
	if (err) {
		pg->private_ = 0;
		page_flag_clear(pg, PG_swapcache);
		put_page(pg);
	}
	return err;
}

} // namespace

address_space swap_address_spaces[MAX_SWAP_AREAS];
unsigned long swap_cache_added, swap_cache_deleted, swap_cache_found, swap_cache_lookups;

int
swap_cache_add(page *pg, u32 swap_value, gfp_t gfp)
{
	if (int err = radix_tree_maybe_preload(gfp))
		return err;
	return swap_cache_insert(pg, swap_value);
}

void
swap_cache_remove(page *pg)
{
	const u32 entry = u32(pg->private_);
	address_space *space = &swap_address_spaces[swap_entry_type(entry)];
	(void)radix_tree_delete_item(&space->page_tree, entry, pg);
	pg->private_ = 0;
	page_flag_clear(pg, PG_swapcache);
	space->nrpages--;
	dec_zone_page_state(pg, NR_FILE_PAGES);
	swap_cache_deleted++;
}

void
swap_cache_remove_page(page *pg)
{
	swap_cache_remove(pg);
}

void
swap_cache_delete(page *pg)
{
	const u32 entry = u32(pg->private_);
	{
		irq_guard tree_lock;
		swap_cache_remove(pg);
	}
	swap_cache_slot_free(entry);
	put_page(pg);
}

int
swap_slot_assign(page *pg, list_link *)
{
	const u32 entry = swap_slot_alloc();
	if (!entry)
		return 0;
	if (swap_cache_add(pg, entry, SWAP_NEW_SLOT_GFP)) {
		swap_cache_slot_free(entry);
		return 0;
	}
	(void)set_page_dirty(pg);
	return 1;
}

page *
swap_cache_lookup(u32 swap_value)
{
	swap_cache_lookups++;
	if (!swap_value)
		return nullptr;
	address_space *space = &swap_address_spaces[swap_entry_type(swap_value)];
	void *entry = find_get_entry(space, swap_value);
	if (!entry || radix_tree_exceptional_entry(entry))
		return nullptr;
	auto *pg = static_cast<page *>(entry);
	swap_cache_found++;
	if (page_flag_test(pg, PG_reclaim) && !page_flag_test(pg, PG_writeback)) {
		page_flag_clear(pg, PG_reclaim);
		swapin_readahead_hits++;
	}
	return pg;
}

page *
swap_cache_read_async(u32 swap_value, gfp_t gfp, vm_area_struct *, u32)
{
	page *fresh = nullptr;
	for (;;) {
		if (page *found = swap_cache_lookup(swap_value)) {
			if (fresh)
				put_page(fresh);
			return found;
		}
		if (!fresh) {
			fresh = kernel_pages_alloc(gfp, 0);
			if (!fresh)
				return nullptr;
		}
		if (radix_tree_maybe_preload(gfp & GFP_KERNEL))
			break;
		const int claimed = swap_cache_claim(swap_value);
		if (claimed == -EEXIST) {
			// Another task is adding this slot's page: let it finish.
			(void)_cond_resched();
			continue;
		}
		if (claimed)
			break;
		page_flag_set(fresh, PG_locked);
		page_flag_set(fresh, PG_swapbacked);
		const int err = swap_cache_insert(fresh, swap_value);
		if (!err) {
			lru_cache_add_anon_page(fresh);
			(void)swap_page_read(fresh);
			return fresh;
		}
		page_flag_clear(fresh, PG_swapbacked);
		page_flag_clear(fresh, PG_locked);
		swap_cache_slot_free(swap_value);
		if (err == -ENOMEM)
			break;
	}
	put_page(fresh);
	return nullptr;
}

int
swap_page_try_free(page *pg)
{
	if (!page_flag_test(pg, PG_swapcache) || page_flag_test(pg, PG_writeback))
		return 0;
	if (page_swap_count(pg))
		return 0;
	swap_cache_delete(pg);
	(void)set_page_dirty(pg);
	return 1;
}

bool
swap_page_reuse(page *pg)
{
	if (pg->mapcount > 0)
		return false;
	if (!page_flag_test(pg, PG_swapcache))
		return true;
	const int users = pg->mapcount + 1 + page_swap_count(pg);
	if (users == 1 && !page_flag_test(pg, PG_writeback)) {
		swap_cache_delete(pg);
		(void)set_page_dirty(pg);
	}
	return users <= 1;
}

void
swap_slot_release_cached(u32 swap_value)
{
	bool only_cache;
	{
		swap_lock_guard guard;
		swap_info *si = swap_info_check(swap_value);
		if (!si)
			return;
		swap_use_drop(si, swap_value, 1);
		only_cache = si->swap_map[swap_entry_offset(swap_value)] == SWAP_CACHE_FLAG;
	}
	if (!only_cache)
		return;
	page *pg = swap_cache_lookup(swap_value);
	if (!pg)
		return;
	if (trylock_page(pg)) {
		const bool swap_tight = nr_swap_pages * 2 < total_swap_pages;
		if (page_flag_test(pg, PG_swapcache) && u32(pg->private_) == swap_value &&
		    !page_flag_test(pg, PG_writeback) && (!page_mapped(pg) || swap_tight)) {
			swap_cache_delete(pg);
			(void)set_page_dirty(pg);
		}
		unlock_page(pg);
	}
	put_page(pg);
}

void
swap_pages_release(page **pages, int count)
{
	lru_pending_flush_local();
	for (int i = 0; i < count; i++) {
		page *pg = pages[i];
		if (page_flag_test(pg, PG_swapcache) && !page_mapped(pg) && trylock_page(pg)) {
			(void)swap_page_try_free(pg);
			unlock_page(pg);
		}
	}
	release_pages(pages, count, false);
}

unsigned long
swap_cache_page_count()
{
	unsigned long n = 0;
	for (const address_space &space : swap_address_spaces)
		n += space.nrpages;
	return n;
}

void
swap_cache_report()
{
	printk("%lu pages in swap cache\n", swap_cache_page_count());
	printk("Swap cache stats: add %lu, delete %lu, find %lu/%lu\n", swap_cache_added,
	       swap_cache_deleted, swap_cache_found, swap_cache_lookups);
	printk("Free swap  = %ldkB\n", nr_swap_pages * 4);
	printk("Total swap = %lukB\n", (unsigned long)total_swap_pages * 4);
}

core_initcall(swap_address_spaces_init);

} // namespace kernel
