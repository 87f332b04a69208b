// Taking batches of pages off the LRU lists for reclaim and putting them back, and the
// references of kernel pages handed to I/O. Callers of the batch functions hold the zone's
// LRU lock (interrupts off); a page taken off a list carries an isolation reference and
// has "lru" clear until it is put back.
#include <kernel/errno.h>
#include <kernel/irq/irqflags.h>
#include <kernel/mm/mm_types.h>
#include <kernel/mm/mmzone.h>
#include <kernel/mm/page_alloc.h>
#include <kernel/mm/reclaim/swap.h>
#include <kernel/pagecache/pagemap.h>
#include <kernel/printk/bug.h>
#include <lib/list.h>

#include "lru_internal.h"

namespace kernel {

namespace {

void
lru_counter_add(page *pg, lru_list lru, long delta)
{
	mod_zone_page_state(page_zone(pg), zone_stat_item(int(NR_INACTIVE_ANON) + int(lru)), delta);
}

bool page_is_file_cache(const page *pg) { return !page_flag_test(pg, PG_swapbacked); }

// Drops the isolation reference of a page coming back; a page whose last reference that
// was leaves the list again and is freed by its destructor or collected for the caller.
void
putback_reference_drop(page *pg, lru_list lru, list_link *to_free)
{
	if (!page_ref_dec_and_test(pg))
		return;
	page_flag_clear(pg, PG_lru);
	page_flag_clear(pg, PG_active);
	list_del(&pg->lru);
	lru_counter_add(pg, lru, -1);
	if (page_is_head(pg)) {
		compound_page_dtor dtor = get_compound_page_dtor(pg);
		(dtor ? dtor : compound_page_release)(pg);
		return;
	}
	list_add(&pg->lru, to_free);
}

} // namespace

unsigned long
lru_isolate_batch(unsigned long n, lruvec *vector, list_link *destination,
		  unsigned long *scanned, unsigned mode, int list_index)
{
	const lru_list list = lru_list(list_index);
	list_link *src = &vector->lists[list];
	unsigned long taken = 0, looked = 0;
	while (looked < n && !list_empty(src)) {
		page *pg = container_of(src->prev, page, lru);
		looked++;
		const int err = lru_isolate_check(pg, mode);
		if (!err) {
			list_move(&pg->lru, destination);
			lru_counter_add(pg, list, -1);
			taken++;
		} else if (err == -EBUSY) {
			list_move(&pg->lru, src);
		} else {
			// Every page on an evictable list is on a list and evictable.
			__builtin_trap();
		}
	}
	*scanned = looked;
	return taken;
}

void
lru_putback_inactive(lruvec *vector, list_link *pages)
{
	list_link to_free;
	list_init(&to_free);
	while (!list_empty(pages)) {
		page *pg = container_of(pages->prev, page, lru);
		list_del(&pg->lru);
		if (!page_evictable_test(pg)) {
			lru_putback_page(pg);
			continue;
		}
		page_flag_set(pg, PG_lru);
		const lru_list lru = page_lru(pg);
		list_add(&pg->lru, &vector->lists[lru]);
		lru_counter_add(pg, lru, 1);
		if (page_flag_test(pg, PG_active))
			vector->reclaim_stat.recent_rotated[page_is_file_cache(pg)]++;
		putback_reference_drop(pg, lru, &to_free);
	}
	list_splice(&to_free, pages);
}

unsigned long
lru_splice_back(lruvec *vector, list_link *pages, list_link *to_free, int lru_index)
{
	const lru_list lru = lru_list(lru_index);
	unsigned long moved = 0;
	while (!list_empty(pages)) {
		page *pg = container_of(pages->prev, page, lru);
		page_flag_set(pg, PG_lru);
		list_move(&pg->lru, &vector->lists[lru]);
		lru_counter_add(pg, lru, 1);
		moved++;
		putback_reference_drop(pg, lru, to_free);
	}
	return moved;
}

bool
__get_page_tail(page *pg)
{
	page *head = compound_head(pg);
	int count = __atomic_load_n(&head->count, __ATOMIC_RELAXED);
	do {
		if (!count)
			return false;
	} while (!__atomic_compare_exchange_n(&head->count, &count, count + 1, false,
					      __ATOMIC_SEQ_CST, __ATOMIC_RELAXED));
	if (!page_flag_test(head, PG_slab))
		__atomic_add_fetch(&pg->mapcount, 1, __ATOMIC_SEQ_CST);
	return true;
}

int
get_kernel_pages(const kernel_page_segment *segments, int n, int write, page **pages)
{
	(void)write;
	for (int i = 0; i < n; i++) {
		if (segments[i].length != 4096) {
			warn_slowpath_null("mm/swap", 377);
			return i;
		}
		pages[i] = virt_to_page(segments[i].base);
		page_ref_get(pages[i]);
	}
	return n;
}

int
get_kernel_page(unsigned long address, int write, page **pages)
{
	const kernel_page_segment one = {reinterpret_cast<void *>(address), 4096};
	return get_kernel_pages(&one, 1, write, pages);
}

} // namespace kernel
