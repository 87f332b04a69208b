// Readahead: the per-file window and the on-demand algorithm that grows it for sequential
// streams, recognises interleaved streams by the readahead mark and context-sequential
// reads by the pages already cached before the request, and leaves small random reads
// alone; the submission of a window's missing pages; forced reads; and the batch insertion
// of a file system's own page list.
//
// The window's async part starts the next window: the page ra_async pages before the
// window's end carries the mark (the "reclaim" flag, which a page under writeback uses for
// reclaim, so such a page never counts as marked).
#include <kernel/errno.h>
#include <kernel/fs/fs.h>
#include <kernel/fs/inode.h>
#include <kernel/irq/irqflags.h>
#include <kernel/mm/gfp.h>
#include <kernel/mm/page_alloc.h>
#include <kernel/mm/reclaim/swap.h>
#include <kernel/pagecache/address_space.h>
#include <kernel/pagecache/backing_dev.h>
#include <kernel/pagecache/pagemap.h>
#include <kernel/pagecache/readahead.h>

#include "page_state.h"

namespace kernel {

using namespace writeback_internal;

namespace {

constexpr gfp_t READAHEAD_GFP_EXTRA = __GFP_COLD | __GFP_NOWARN | __GFP_NORETRY;

bool
entry_is_page(const void *entry)
{
	return entry && !(reinterpret_cast<uintptr_t>(entry) & 3);
}

bool
page_cached(address_space *mapping, unsigned long index)
{
	irq_guard tree_lock;
	return entry_is_page(radix_tree_lookup(&mapping->page_tree, u32(index)));
}

// The first index from index on (at most max_scan of them) without a page; index +
// max_scan when all hold one, and 0 when the scan wrapped.
unsigned long
next_hole(address_space *mapping, unsigned long index, unsigned long max_scan)
{
	for (unsigned long i = 0; i < max_scan; i++) {
		if (!page_cached(mapping, index))
			return index;
		if (++index == 0)
			return 0;
	}
	return index;
}

// The same backwards: all ones when the scan wrapped below 0.
unsigned long
prev_hole(address_space *mapping, unsigned long index, unsigned long max_scan)
{
	for (unsigned long i = 0; i < max_scan; i++) {
		if (!page_cached(mapping, index))
			return index;
		if (index-- == 0)
			return ~0ul;
	}
	return index;
}

// Drops a readahead page that never entered the cache; file-system private data goes
// through invalidation first.
void
readahead_page_discard(address_space *mapping, page *pg)
{
	if (page_flag_test(pg, PG_private) || page_flag_test(pg, PG_private_2)) {
		page_flag_set(pg, PG_locked);	// nobody else knows the page
		pg->mapping = mapping;
		page_range_invalidate(pg, 0, 4096);
		pg->mapping = nullptr;
		page_flag_clear_atomic(pg, PG_locked);
	}
	page_flag_clear_atomic(pg, PG_reclaim);
	put_page(pg);
}

// Hands the pages of a window to the file system: all at once through readpages, else one
// by one into the cache and through readpage. Read errors are not reported here: a page
// that does not become up to date is read again by the reader.
void
window_pages_read(address_space *mapping, file *f, list_link *pages, unsigned long count)
{
	const mapping_operations *ops = mapping->a_ops;
	if (ops->readpages) {
		(void)ops->readpages(f, mapping, pages, unsigned(count));
		put_pages_list(pages);
	} else {
		while (!list_empty(pages)) {
			page *pg = list_entry(pages->prev, page, lru);
			list_del(&pg->lru);
			if (add_to_page_cache_lru(pg, mapping, pg->index, GFP_KERNEL) == 0)
				(void)ops->readpage(f, pg);
			else
				page_flag_clear_atomic(pg, PG_reclaim);
			put_page(pg);
		}
	}
}

unsigned long
readahead_cap(unsigned long n)
{
	return n < READAHEAD_CAP_PAGES ? n : READAHEAD_CAP_PAGES;
}

unsigned long
round_up_pow2(unsigned long n)
{
	if (n <= 1)
		return 1;
	return 1ul << (32 - __builtin_clz(n - 1));
}

void
window_initial(file_ra_state *ra, unsigned long index, unsigned long req, unsigned long max)
{
	ra->ra_start = index;
	ra->ra_size = unsigned(readahead_initial_size(req, max));
	ra->ra_async = ra->ra_size > req ? unsigned(ra->ra_size - req) : ra->ra_size;
}

unsigned long
window_submit(address_space *mapping, file_ra_state *ra, file *f, unsigned long index,
	      unsigned long max)
{
	// A window whose mark is its own first page would be hit at once: grow it by a step.
	if (index == ra->ra_start && ra->ra_size == ra->ra_async) {
		ra->ra_async = unsigned(readahead_next_size(ra->ra_size, max));
		ra->ra_size += ra->ra_async;
	}
	return readahead_submit(mapping, f, ra->ra_start, ra->ra_size, ra->ra_async);
}

void
readahead_on_demand(address_space *mapping, file_ra_state *ra, file *f, bool hit_mark,
		    unsigned long index, unsigned long req)
{
	unsigned long max = readahead_cap(ra->ra_max);
	unsigned long window_end = ra->ra_start + ra->ra_size;

	if (index == 0) {
		window_initial(ra, index, req, max);
	} else if (index == window_end - ra->ra_async || index == window_end) {
		// The expected continuation: the next window follows the current one.
		ra->ra_start += ra->ra_size;
		ra->ra_size = unsigned(readahead_next_size(ra->ra_size, max));
		ra->ra_async = ra->ra_size;
	} else if (hit_mark) {
		// A mark of another stream's window (interleaved reads): continue after its cached run.
		unsigned long hole = next_hole(mapping, index + 1, max);
		if (!hole || hole - index > max)
			return;
		ra->ra_start = hole;
		ra->ra_size = unsigned(readahead_next_size(hole - index + req, max));
		ra->ra_async = ra->ra_size;
	} else if (req > max) {
		window_initial(ra, index, req, max);
	} else if (ra->last_pos != -1 && index - static_cast<unsigned long>(ra->last_pos >> 12) <= 1) {
		window_initial(ra, index, req, max);
	} else {
		// Context readahead: the run cached just before the request tells how sequential it is.
		unsigned long hole = prev_hole(mapping, index - 1, max);
		unsigned long history = index - 1 - hole;
		if (history <= req) {
			(void)readahead_submit(mapping, f, index, req, 0);
			return;
		}
		if (history >= index)
			history *= 2;
		ra->ra_start = index;
		ra->ra_size = unsigned(history + req < max ? history + req : max);
		ra->ra_async = 1;
	}
	(void)window_submit(mapping, ra, f, index, max);
}

} // namespace

unsigned long
readahead_initial_size(unsigned long req, unsigned long max)
{
	unsigned long size = round_up_pow2(req);
	if (size <= max / 32)
		size *= 4;
	else if (size <= max / 4)
		size *= 2;
	else
		size = max;
	return size;
}

unsigned long
readahead_next_size(unsigned long cur, unsigned long max)
{
	unsigned long next = cur < max / 16 ? 4 * cur : 2 * cur;
	return next < max ? next : max;
}

void
file_ra_state_init(file_ra_state *ra, address_space *mapping)
{
	ra->ra_max = unsigned(mapping_bdi(mapping)->ra_pages);
	ra->last_pos = -1;
}

unsigned long
readahead_submit(address_space *mapping, file *f, unsigned long index, unsigned long nr,
		 unsigned long async)
{
	inode *host = mapping->host;
	const mapping_operations *ops = mapping->a_ops;
	if (!host || host->size <= 0 || !ops || (!ops->readpages && !ops->readpage))
		return 0;
	unsigned long end_index = static_cast<unsigned long>((host->size - 1) >> 12);
	list_link pages;
	list_init(&pages);
	unsigned long count = 0;
	for (unsigned long i = 0; i < nr; i++) {
		unsigned long at = index + i;
		if (at > end_index)
			break;
		if (page_cached(mapping, at))
			continue;
		page *pg = kernel_pages_alloc(mapping_gfp_mask(mapping) | READAHEAD_GFP_EXTRA, 0);
		if (!pg)
			break;
		pg->index = at;
		list_add(&pg->lru, &pages);
		if (i == nr - async)
			page_flag_set(pg, PG_reclaim);
		count++;
	}
	if (count)
		window_pages_read(mapping, f, &pages, count);
	return count;
}

void
page_cache_sync_readahead(address_space *mapping, file_ra_state *ra, file *f, unsigned long index,
			  unsigned long req_size)
{
	if (!ra->ra_max)
		return;
	if (f && (f->mode & FMODE_RANDOM)) {
		(void)readahead_force(mapping, f, index, req_size);
		return;
	}
	readahead_on_demand(mapping, ra, f, false, index, req_size);
}

void
page_cache_async_readahead(address_space *mapping, file_ra_state *ra, file *f, page *pg,
			   unsigned long index, unsigned long req_size)
{
	if (!ra->ra_max || page_flag_test(pg, PG_writeback))
		return;
	page_flag_clear_atomic(pg, PG_reclaim);
	if (bdi_is_congested(mapping_bdi(mapping), BDI_SYNC_CONGESTED_BIT))
		return;
	readahead_on_demand(mapping, ra, f, true, index, req_size);
}

int
readahead_force(address_space *mapping, file *f, unsigned long index, unsigned long nr)
{
	const mapping_operations *ops = mapping->a_ops;
	if (!ops || (!ops->readpage && !ops->readpages))
		return -EINVAL;
	nr = readahead_cap(nr);
	while (nr) {
		unsigned long chunk = readahead_cap(nr);
		(void)readahead_submit(mapping, f, index, chunk, 0);
		index += chunk;
		nr -= chunk;
	}
	return 0;
}

int
read_cache_pages(address_space *mapping, list_link *pages, int (*filler)(void *data, page *pg),
		 void *data)
{
	while (!list_empty(pages)) {
		page *pg = list_entry(pages->prev, page, lru);
		list_del(&pg->lru);
		if (add_to_page_cache_lru(pg, mapping, pg->index, GFP_KERNEL)) {
			readahead_page_discard(mapping, pg);
			continue;
		}
		put_page(pg);
		int ret = filler(data, pg);
		if (ret) {
			while (!list_empty(pages)) {
				page *rest = list_entry(pages->prev, page, lru);
				list_del(&rest->lru);
				readahead_page_discard(mapping, rest);
			}
			return ret;
		}
	}
	return 0;
}

} // namespace kernel
