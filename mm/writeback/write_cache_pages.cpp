// Writing a mapping's dirty pages: the tagged page walk that file systems' writepages use
// (write_cache_pages), the default writepages, and the writing of one page.
//
// A data-integrity pass (WB_SYNC_ALL, or the tagged-pages mode) first moves the dirty tag to
// the towrite tag over its range and then walks only towrite pages, so that pages dirtied
// while it runs cannot keep it going for ever. A cyclic pass starts where the last one
// stopped (writeback_index) and wraps around once.
#include <kernel/errno.h>
#include <kernel/irq/irqflags.h>
#include <kernel/mm/reclaim/swap.h>
#include <kernel/pagecache/backing_dev.h>
#include <kernel/pagecache/pagemap.h>
#include <kernel/pagecache/writeback.h>
#include <kernel/printk/bug.h>
#include <kernel/sched/cond_resched.h>

#include "page_state.h"

namespace kernel {

using namespace writeback_internal;

namespace {

constexpr unsigned PAGES_PER_BATCH = 14;
constexpr unsigned long WRITEBACK_TAG_BATCH = 4096;

bool warned_tag_batch;

// Up to nr pages carrying tag from *index on, each with a reference; *index goes one past
// the last page found. The walk is under the tree lock, so no entry changes under it.
unsigned
tagged_pages_get(address_space *mapping, unsigned long *index, unsigned tag, unsigned nr,
		 page **pages)
{
	irq_guard tree_lock;
	void *entries[PAGES_PER_BATCH];
	unsigned found = radix_tree_gang_lookup_tag(&mapping->page_tree, entries, u32(*index), nr, tag);
	unsigned kept = 0;
	for (unsigned i = 0; i < found; i++) {
		auto bits = reinterpret_cast<uintptr_t>(entries[i]);
		if (bits & 3)
			continue;	// an exceptional entry carries no page
		auto *pg = static_cast<page *>(entries[i]);
		page_ref_get(pg);
		pages[kept++] = pg;
	}
	if (kept)
		*index = pages[kept - 1]->index + 1;
	return kept;
}

void
pages_release(page **pages, unsigned nr)
{
	for (unsigned i = 0; i < nr; i++)
		put_page(pages[i]);
}

// The writepage of generic_writepages. Only errors are collected on the mapping: a page
// kept active is a success.
int
page_write_one(page *pg, writeback_control *wbc, void *data)
{
	auto *mapping = static_cast<address_space *>(data);
	int ret = mapping->a_ops->writepage(pg, wbc);
	if (ret < 0)
		mapping_set_error(mapping, ret);
	return ret;
}

enum class page_verdict { write, skip };

// The checks on a locked page before it is written: still in this mapping, still dirty,
// not under writeback (waited for in a data-integrity pass), and cleaned for I/O.
page_verdict
page_prepare_for_write(page *pg, address_space *mapping, const writeback_control *wbc)
{
	if (page_cache_mapping(pg) != mapping || !page_flag_test(pg, PG_dirty))
		return page_verdict::skip;
	if (page_flag_test(pg, PG_writeback)) {
		if (wbc->sync_mode == WB_SYNC_NONE)
			return page_verdict::skip;
		wait_on_page_writeback(pg);
	}
	return clear_page_dirty_for_io(pg) ? page_verdict::write : page_verdict::skip;
}

} // namespace

bool
mapping_tagged(address_space *mapping, unsigned tag)
{
	return radix_tree_tagged(&mapping->page_tree, tag);
}

void
tag_pages_for_writeback(address_space *mapping, unsigned long start, unsigned long end)
{
	u32 first = u32(start);
	unsigned long tagged;
	do {
		{
			irq_guard tree_lock;
			tagged = radix_tree_range_tag_if_tagged(&mapping->page_tree, &first, u32(end),
								WRITEBACK_TAG_BATCH, PAGECACHE_TAG_DIRTY,
								PAGECACHE_TAG_TOWRITE);
		}
		if (tagged > WRITEBACK_TAG_BATCH && !warned_tag_batch) {
			warned_tag_batch = true;
			warn_slowpath_null("mm/page-writeback", __LINE__);
		}
		(void)_cond_resched();
	} while (tagged >= WRITEBACK_TAG_BATCH && first != 0);
}

int
write_cache_pages(address_space *mapping, writeback_control *wbc, writepage_t writepage, void *data)
{
	int ret = 0;
	bool done = false;
	bool cycled;
	bool range_whole = false;
	unsigned long index, end, resume = 0;
	if (wbc->mode & WBC_RANGE_CYCLIC) {
		resume = mapping->writeback_index;
		index = resume;
		cycled = index == 0;	// a pass from 0 has nothing to wrap to
		end = ~0ul;
	} else {
		index = static_cast<unsigned long>(wbc->range_start >> 12);
		end = static_cast<unsigned long>(wbc->range_end >> 12);
		range_whole = wbc->range_start == 0 && wbc->range_end == WBC_RANGE_END_MAX;
		cycled = true;
	}
	unsigned tag = (wbc->sync_mode == WB_SYNC_ALL || (wbc->mode & WBC_TAGGED_WRITEPAGES))
			       ? PAGECACHE_TAG_TOWRITE
			       : PAGECACHE_TAG_DIRTY;
	unsigned long done_index;
	for (;;) {
		if (tag == PAGECACHE_TAG_TOWRITE)
			tag_pages_for_writeback(mapping, index, end);
		done_index = index;
		while (!done && index <= end) {
			page *pages[PAGES_PER_BATCH];
			unsigned long left = end - index;
			unsigned want = left < PAGES_PER_BATCH - 1 ? unsigned(left) + 1 : PAGES_PER_BATCH;
			unsigned long before = index;
			unsigned nr = tagged_pages_get(mapping, &index, tag, want, pages);
			if (!nr)
				break;
			for (unsigned i = 0; i < nr; i++) {
				page *pg = pages[i];
				if (pg->index > end) {
					done = true;
					break;
				}
				done_index = pg->index;
				lock_page(pg);
				if (page_prepare_for_write(pg, mapping, wbc) == page_verdict::skip) {
					unlock_page(pg);
					continue;
				}
				int err = writepage(pg, wbc, data);
				if (err == AOP_WRITEPAGE_ACTIVATE) {
					unlock_page(pg);
				} else if (err) {
					ret = err;
					done_index = pg->index + 1;
					done = true;
					break;
				}
				if (--wbc->nr_to_write <= 0 && wbc->sync_mode == WB_SYNC_NONE) {
					done = true;
					break;
				}
			}
			pages_release(pages, nr);
			(void)_cond_resched();
			// The last index of the tree was written: nothing lies beyond it.
			if (index == 0 && before != 0)
				break;
		}
		if (cycled || done)
			break;
		// Wrap once: from the start up to where this pass began.
		cycled = true;
		index = 0;
		end = resume - 1;
	}
	if ((wbc->mode & WBC_RANGE_CYCLIC) || (range_whole && wbc->nr_to_write > 0))
		mapping->writeback_index = done_index;
	return ret;
}

int
generic_writepages(address_space *mapping, writeback_control *wbc)
{
	if (!mapping->a_ops || !mapping->a_ops->writepage)
		return 0;
	int ret = write_cache_pages(mapping, wbc, page_write_one, mapping);
	return ret;
}

int
do_writepages(address_space *mapping, writeback_control *wbc)
{
	if (wbc->nr_to_write <= 0)
		return 0;
	if (mapping->a_ops && mapping->a_ops->writepages)
		return mapping->a_ops->writepages(mapping, wbc);
	return generic_writepages(mapping, wbc);
}

int
mapping_errors_take(address_space *mapping)
{
	unsigned long old = __atomic_fetch_and(&mapping->flags,
					       ~((1u << AS_ENOSPC) | (1u << AS_EIO)), __ATOMIC_SEQ_CST);
	if (old & (1u << AS_ENOSPC))
		return -ENOSPC;
	if (old & (1u << AS_EIO))
		return -EIO;
	return 0;
}

int
write_one_page(page *pg, int wait)
{
	address_space *mapping = page_cache_mapping(pg);
	writeback_control wbc = {};
	wbc.sync_mode = WB_SYNC_ALL;
	wbc.nr_to_write = 1;
	if (wait)
		wait_on_page_writeback(pg);
	int ret = 0;
	if (mapping && clear_page_dirty_for_io(pg)) {
		page_ref_get(pg);
		ret = mapping->a_ops->writepage(pg, &wbc);
		if (ret == 0 && wait) {
			wait_on_page_writeback(pg);
			if (page_flag_test(pg, PG_error))
				ret = -EIO;
		}
		put_page(pg);
	} else {
		unlock_page(pg);
	}
	if (!ret && mapping)
		ret = mapping_errors_take(mapping);
	return ret;
}

} // namespace kernel
