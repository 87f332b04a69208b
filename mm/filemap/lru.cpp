// The LRU lists of each zone and the moves between them: new pages arrive through a
// pending vector of 14 pages, accessed pages are promoted, rotated and deactivated pages
// move through vectors of their own, and reclaim isolates pages and puts them back.
// Lock: every list and counter change runs with interrupts off (the zone's LRU lock on one
// processor); the pending vectors are touched with interrupts off too, because the end of
// writeback rotates pages from interrupt context.
#include <kernel/errno.h>
#include <kernel/irq/irqflags.h>
#include <kernel/locking/mutex.h>
#include <kernel/mm/mm.h>
#include <kernel/mm/mm_types.h>
#include <kernel/mm/mmzone.h>
#include <kernel/mm/rmap.h>
#include <kernel/mm/reclaim/swap.h>
#include <kernel/mm/reclaim/workingset.h>
#include <kernel/pagecache/pagemap.h>
#include <kernel/printk/bug.h>

#include "lru_internal.h"

namespace kernel {

namespace {

// The pending vectors of the one processor.
pagevec add_vector, rotate_vector, deactivate_vector;

lruvec *page_lruvec(page *pg) { return &page_zone(pg)->lruvec; }
bool page_is_file_cache(const page *pg) { return !page_flag_test(pg, PG_swapbacked); }

void
lru_counter_add(page *pg, lru_list lru, long delta)
{
	mod_zone_page_state(page_zone(pg), zone_stat_item(int(NR_INACTIVE_ANON) + int(lru)), delta);
}

void
list_add_page(page *pg, lruvec *vector, lru_list lru)
{
	list_add(&pg->lru, &vector->lists[lru]);
	lru_counter_add(pg, lru, 1);
}

void
list_add_page_tail(page *pg, lruvec *vector, lru_list lru)
{
	list_add_tail(&pg->lru, &vector->lists[lru]);
	lru_counter_add(pg, lru, 1);
}

void
list_del_page(page *pg, lru_list lru)
{
	list_del(&pg->lru);
	lru_counter_add(pg, lru, -1);
}

// Queues a referenced page on a vector, flushing the vector with op when it fills or the
// page is compound.
void
vector_queue(pagevec *pv, page *pg, void (*op)(page *, lruvec *, void *))
{
	if (!pagevec_add(pv, pg) || page_is_head(pg))
		pagevec_lru_apply(pv, op, nullptr);
}

void
lru_add_apply(page *pg, lruvec *vector, void *)
{
	lru_add_one(pg, vector);
}

void
lru_rotate_one(page *pg, lruvec *vector, void *)
{
	if (page_flag_test(pg, PG_lru) && !page_flag_test(pg, PG_active) &&
	    !page_flag_test(pg, PG_unevictable)) {
		const lru_list lru = page_lru_base(pg);
		list_move_tail(&pg->lru, &vector->lists[lru]);
	}
}

void
lru_deactivate_one(page *pg, lruvec *vector, void *)
{
	if (!page_flag_test(pg, PG_lru) || page_flag_test(pg, PG_unevictable) ||
	    __atomic_load_n(&pg->mapcount, __ATOMIC_RELAXED) >= 0)
		return;
	const lru_list from = page_lru(pg);
	list_del_page(pg, from);
	page_flag_clear(pg, PG_active);
	page_flag_clear(pg, PG_referenced);
	const lru_list to = page_lru_base(pg);
	if (page_flag_test(pg, PG_writeback) || page_flag_test(pg, PG_dirty)) {
		list_add_page(pg, vector, to);
		page_flag_set(pg, PG_reclaim);
	} else {
		list_add_page_tail(pg, vector, to);
	}
	vector->reclaim_stat.recent_scanned[page_is_file_cache(pg)]++;
}

void
lru_activate_locked(page *pg, lruvec *vector)
{
	assert_irqs_disabled();
	if (!page_flag_test(pg, PG_lru) || page_flag_test(pg, PG_active) ||
	    page_flag_test(pg, PG_unevictable))
		return;
	const lru_list base = page_lru_base(pg);
	list_del_page(pg, base);
	page_flag_set(pg, PG_active);
	list_add_page(pg, vector, lru_list(base + 1));
	const int file = page_is_file_cache(pg);
	vector->reclaim_stat.recent_scanned[file]++;
	vector->reclaim_stat.recent_rotated[file]++;
}

// Whether the page is still waiting in the add vector (newest first).
bool
pending_add_holds(page *pg)
{
	for (unsigned i = pagevec_count(&add_vector); i-- > 0;)
		if (add_vector.pages[i] == pg)
			return true;
	return false;
}

mutex flush_everywhere_lock = MUTEX_INITIALIZER(flush_everywhere_lock);

} // namespace

lru_list
page_lru_base(const page *pg)
{
	return page_is_file_cache(pg) ? LRU_INACTIVE_FILE : LRU_INACTIVE_ANON;
}

lru_list
page_lru(const page *pg)
{
	if (page_flag_test(pg, PG_unevictable))
		return LRU_UNEVICTABLE;
	return lru_list(page_lru_base(pg) + (page_flag_test(pg, PG_active) ? 1 : 0));
}

void
page_lru_release(page *pg)
{
	irq_guard guard;
	if (!page_flag_test(pg, PG_lru))
		return;
	list_del_page(pg, page_lru(pg));
	page_flag_clear(pg, PG_lru);
	page_flag_clear(pg, PG_active);
	page_flag_clear(pg, PG_unevictable);
}

void
lru_vector_init(lruvec *vector)
{
	*vector = {};
	for (auto &list : vector->lists)
		list_init(&list);
}

bool
page_evictable_test(page *pg)
{
	auto *mapping = static_cast<address_space *>(pg->mapping);
	const bool mapping_unevictable = mapping && !page_is_anon(pg) &&
					 (mapping->flags & (1u << AS_UNEVICTABLE));
	return !mapping_unevictable && !page_flag_test(pg, PG_mlocked);
}

void
lru_add_one(page *pg, lruvec *vector)
{
	page_flag_set(pg, PG_lru);
	const lru_list lru = page_lru(pg);
	list_add_page(pg, vector, lru);
	if (lru != LRU_UNEVICTABLE) {
		const int file = page_is_file_cache(pg);
		vector->reclaim_stat.recent_scanned[file]++;
		if (page_flag_test(pg, PG_active))
			vector->reclaim_stat.recent_rotated[file]++;
	}
}

void
lru_pending_add(page *pg)
{
	get_page(pg);
	irq_guard guard;
	vector_queue(&add_vector, pg, lru_add_apply);
}

void lru_cache_add_page(page *pg) { lru_pending_add(pg); }

void
lru_cache_add_file(page *pg)
{
	page_flag_clear(pg, PG_active);
	lru_pending_add(pg);
}

void
lru_cache_add_anon_page(page *pg)
{
	page_flag_clear(pg, PG_active);
	lru_pending_add(pg);
}

void
lru_cache_add_new_anon(page *pg, vm_area_struct *area)
{
	// Locked and none of the special-mapping bits.
	if ((area->vm_flags & 0x10046400) != VMA_LOCKED) {
		page_flag_set(pg, PG_active);
		lru_cache_add_page(pg);
		return;
	}
	if (!page_flag_test(pg, PG_mlocked)) {
		page_flag_set(pg, PG_mlocked);
		inc_zone_page_state(pg, NR_MLOCK);
	}
	page_add_unevictable(pg);
}

void
page_add_unevictable(page *pg)
{
	irq_guard guard;
	page_flag_clear(pg, PG_active);
	page_flag_set(pg, PG_unevictable);
	page_flag_set(pg, PG_lru);
	list_add_page(pg, page_lruvec(pg), LRU_UNEVICTABLE);
}

void
page_activate(page *pg)
{
	irq_guard guard;
	lru_activate_locked(pg, page_lruvec(pg));
}

void
mark_page_accessed(page *pg)
{
	if (!page_flag_test(pg, PG_active) && !page_flag_test(pg, PG_unevictable) &&
	    page_flag_test(pg, PG_referenced)) {
		if (page_flag_test(pg, PG_lru)) {
			page_activate(pg);
		} else {
			irq_guard guard;
			if (pending_add_holds(pg))
				page_flag_set(pg, PG_active);
		}
		page_flag_clear(pg, PG_referenced);
		if (page_is_file_cache(pg))
			workingset_activate_note(pg);
	} else if (!page_flag_test(pg, PG_referenced)) {
		page_flag_set(pg, PG_referenced);
	}
}

void
page_deactivate(page *pg)
{
	if (page_flag_test(pg, PG_unevictable))
		return;
	if (!__atomic_load_n(&pg->count, __ATOMIC_RELAXED))
		return;
	get_page(pg);
	irq_guard guard;
	vector_queue(&deactivate_vector, pg, lru_deactivate_one);
}

void
page_rotate_reclaimable(page *pg)
{
	if (page_flag_test(pg, PG_locked) || page_flag_test(pg, PG_dirty) ||
	    page_flag_test(pg, PG_active) || page_flag_test(pg, PG_unevictable) ||
	    !page_flag_test(pg, PG_lru))
		return;
	get_page(pg);
	irq_guard guard;
	vector_queue(&rotate_vector, pg, lru_rotate_one);
}

void
lru_pending_flush_cpu(int)
{
	{
		irq_guard guard;
		if (pagevec_count(&add_vector))
			pagevec_lru_apply(&add_vector, lru_add_apply, nullptr);
		if (pagevec_count(&rotate_vector))
			pagevec_lru_apply(&rotate_vector, lru_rotate_one, nullptr);
		if (pagevec_count(&deactivate_vector))
			pagevec_lru_apply(&deactivate_vector, lru_deactivate_one, nullptr);
	}
}

void lru_pending_flush_local() { lru_pending_flush_cpu(0); }

// One processor: flushing everywhere is flushing here, serialised like the real thing.
void
lru_pending_flush_everywhere()
{
	mutex_lock(&flush_everywhere_lock);
	lru_pending_flush_local();
	mutex_unlock(&flush_everywhere_lock);
}

void
__pagevec_lru_add(pagevec *pv)
{
	pagevec_lru_apply(pv, lru_add_apply, nullptr);
}

void
pagevec_lru_apply(pagevec *pv, void (*operation)(page *, lruvec *, void *), void *arg)
{
	{
		irq_guard guard;
		for (unsigned i = 0; i < pagevec_count(pv); i++)
			operation(pv->pages[i], page_lruvec(pv->pages[i]), arg);
	}
	release_pages(pv->pages, int(pagevec_count(pv)), pv->cold);
	pv->nr = 0;
}

int
lru_isolate_check(page *pg, unsigned mode)
{
	if (!page_flag_test(pg, PG_lru))
		return -EINVAL;
	if (page_flag_test(pg, PG_unevictable) && !(mode & ISOLATE_UNEVICTABLE))
		return -EINVAL;
	if (mode & (ISOLATE_CLEAN | ISOLATE_ASYNC_MIGRATE)) {
		if (page_flag_test(pg, PG_writeback))
			return -EBUSY;
		if (page_flag_test(pg, PG_dirty)) {
			if (mode & ISOLATE_CLEAN)
				return -EBUSY;
			auto *mapping = static_cast<address_space *>(pg->mapping);
			if (!mapping || page_is_anon(pg) || !mapping->a_ops->migratepage)
				return -EBUSY;
		}
	}
	if ((mode & ISOLATE_UNMAPPED) && __atomic_load_n(&pg->mapcount, __ATOMIC_RELAXED) >= 0)
		return -EBUSY;
	if (!__atomic_load_n(&pg->count, __ATOMIC_RELAXED))
		return -EBUSY;
	get_page(pg);
	page_flag_clear(pg, PG_lru);
	return 0;
}

int
lru_isolate_page(page *pg)
{
	irq_guard guard;
	if (!page_flag_test(pg, PG_lru))
		return -EBUSY;
	get_page(pg);
	page_flag_clear(pg, PG_lru);
	list_del_page(pg, page_lru(pg));
	return 0;
}

void
lru_putback_page(page *pg)
{
	for (;;) {
		page_flag_clear(pg, PG_unevictable);
		if (page_evictable_test(pg)) {
			lru_cache_add_page(pg);
			break;
		}
		page_add_unevictable(pg);
		// The page may have become evictable meanwhile: take it off again and retry.
		if (!page_evictable_test(pg) || lru_isolate_page(pg))
			break;
		put_page(pg);
	}
	put_page(pg);
}

void
lru_recheck_unevictable(page **pages, int n)
{
	for (int i = 0; i < n; i++) {
		page *pg = pages[i];
		irq_guard guard;
		if (!page_flag_test(pg, PG_lru) || !page_flag_test(pg, PG_unevictable) ||
		    !page_evictable_test(pg))
			continue;
		list_del_page(pg, LRU_UNEVICTABLE);
		page_flag_clear(pg, PG_unevictable);
		list_add_page(pg, page_lruvec(pg), page_lru_base(pg));
	}
}

} // namespace kernel
