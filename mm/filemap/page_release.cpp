// Page release: the last reference to a page takes it off its LRU list and gives it to the
// allocator's per-CPU lists. Compound pages keep their references on the head; a tail's
// reference also lives in its map count unless the head is a slab page.
#include <kernel/irq/irqflags.h>
#include <kernel/mm/mm_types.h>
#include <kernel/mm/page_alloc.h>
#include <kernel/mm/reclaim/swap.h>
#include <kernel/pagecache/pagemap.h>
#include <kernel/printk/bug.h>
#include <kernel/printk/printk.h>
#include <lib/list.h>

#include "lru_internal.h"

namespace kernel {

namespace {

constexpr int RELEASE_LOCK_BATCH = 32;

void
single_page_put_final(page *pg)
{
	page_lru_release(pg);
	pcp_release_page(pg, false);
}

void
compound_page_put_final(page *pg)
{
	page_lru_release(pg);
	compound_page_dtor dtor = get_compound_page_dtor(pg);
	(dtor ? dtor : compound_page_release)(pg);
}

void
compound_page_put(page *pg)
{
	if (!page_is_tail(pg)) {
		if (page_ref_dec_and_test(pg))
			compound_page_put_final(pg);
		return;
	}
	page *head = compound_head(pg);
	if (!page_flag_test(head, PG_slab))
		__atomic_sub_fetch(&pg->mapcount, 1, __ATOMIC_SEQ_CST);
	if (page_ref_dec_and_test(head))
		compound_page_put_final(head);
}

} // namespace

void
get_page(page *pg)
{
	__atomic_add_fetch(&compound_head(pg)->count, 1, __ATOMIC_SEQ_CST);
}

void
put_page(page *pg)
{
	if (page_is_head(pg) || page_is_tail(pg)) {
		compound_page_put(pg);
		return;
	}
	if (page_ref_dec_and_test(pg))
		single_page_put_final(pg);
}

void
release_pages(page **pages, int n, bool cold)
{
	list_link freed;
	list_init(&freed);
	int held = 0;
	u32 flags = 0;
	bool locked = false;
	for (int i = 0; i < n; i++) {
		page *pg = pages[i];
		if (page_is_head(pg) || page_is_tail(pg)) {
			if (locked) {
				local_irq_restore(flags);
				locked = false;
			}
			put_page(pg);
			continue;
		}
		if (!page_ref_dec_and_test(pg))
			continue;
		if (page_flag_test(pg, PG_lru)) {
			// The zone lock is one interrupt-off section, given up every 32 pages so
			// that interrupts are not held off too long.
			if (locked && ++held >= RELEASE_LOCK_BATCH) {
				local_irq_restore(flags);
				locked = false;
			}
			if (!locked) {
				flags = local_irq_save();
				locked = true;
				held = 0;
			}
			page_lru_release(pg);
		}
		page_flag_clear(pg, PG_active);
		list_add(&pg->lru, &freed);
	}
	if (locked)
		local_irq_restore(flags);
	pcp_release_page_list(&freed, cold);
}

void
__pagevec_release(pagevec *pv)
{
	lru_pending_flush_local();
	release_pages(pv->pages, int(pagevec_count(pv)), pv->cold);
	pv->nr = 0;
}

void
put_pages_list(list_link *pages)
{
	while (!list_empty(pages)) {
		page *pg = container_of(pages->prev, page, lru);
		list_del(&pg->lru);
		put_page(pg);
	}
}

unsigned
pagevec_lookup(pagevec *pv, address_space *mapping, unsigned long start, unsigned nr)
{
	pv->nr = page_cache_gather_pages(mapping, start, nr, pv->pages);
	return pagevec_count(pv);
}

unsigned
pagevec_lookup_tag(pagevec *pv, address_space *mapping, unsigned long *index, unsigned tag,
		   unsigned nr)
{
	pv->nr = find_get_pages_tag(mapping, index, tag, nr, pv->pages);
	return pagevec_count(pv);
}

unsigned
pagevec_lookup_slots(pagevec *pv, address_space *mapping, unsigned long start, unsigned nr,
		     unsigned long *indices)
{
	pv->nr = page_cache_gather_entries(mapping, start, nr,
					   reinterpret_cast<void **>(pv->pages), indices);
	return pagevec_count(pv);
}

void
pagevec_drop_exceptional(pagevec *pv)
{
	unsigned j = 0;
	for (unsigned i = 0; i < pagevec_count(pv); i++)
		if (!radix_tree_exceptional_entry(pv->pages[i]))
			pv->pages[j++] = pv->pages[i];
	pv->nr = j;
}

} // namespace kernel
