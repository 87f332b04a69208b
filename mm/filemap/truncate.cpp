// Truncation and invalidation of a mapping's pages. Truncation removes every page of a
// range whatever its state (waiting for writeback, discarding dirty data) and zeroes the
// partial pages at the edges; invalidation removes only what can go without losing data.
// Callers hold the inode's mutex. Entries are handled 14 at a time, page locks one at a
// time in index order; the tree lock only around entry changes.
#include <asm/mm/cacheflush.h>
#include <kernel/block/buffer_head.h>
#include <kernel/errno.h>
#include <kernel/fs/inode.h>
#include <kernel/irq/irqflags.h>
#include <kernel/mm/mmzone.h>
#include <kernel/mm/rmap.h>
#include <kernel/mm/reclaim/swap.h>
#include <kernel/mm/reclaim/workingset.h>
#include <kernel/pagecache/backing_dev.h>
#include <kernel/pagecache/pagemap.h>
#include <kernel/pagecache/writeback.h>
#include <kernel/printk/bug.h>
#include <kernel/printk/printk.h>
#include <kernel/sched/cond_resched.h>
#include <lib/string.h>

#include "lru_internal.h"

namespace kernel {

namespace {

// Passed to try_to_release_page by invalidate_inode_pages2_range; invalidate_clean_page passes 0
// there instead.
constexpr gfp_t KERNEL_ALLOC_MASK = 0xd0;

void
index_changed_warning()
{
	warn_slowpath_null("mm/truncate", __LINE__);
}

// The map count starts at -1, so a page mapped once holds 0 and already counts as mapped.
bool page_is_mapped(const page *pg) { return __atomic_load_n(&pg->mapcount, __ATOMIC_RELAXED) >= 0; }
bool page_has_private(const page *pg) { return page_flag_test(pg, PG_private) || page_flag_test(pg, PG_private_2); }

// Removes an exceptional entry when it is still in its slot.
void
mapping_drop_exceptional(address_space *mapping, unsigned long index, void *entry)
{
	irq_guard tree_lock;
	radix_tree_node *node;
	void **slot;
	// The batch lookup ran without this lock, so the slot may hold something else by now; then it
	// is left alone.
	if (radix_tree_lookup_node(&mapping->page_tree, u32(index), &node, &slot) != entry)
		return;
	if (node) {
		// A shadow weighs 128 in its node's count, where the delete takes off 1; a node
		// losing its last shadow leaves the shadow-node list before it can be freed.
		node->count -= SHADOW_NODE_WEIGHT - 1;
		// With three pages and one shadow the count goes from 131 to 4 here and to 3 after the
		// delete. A count of 1 means this shadow was all the node held.
		if (node->count == 1 && !list_empty(&node->private_list))
			(void)list_lru_del(&workingset_shadow_nodes, &node->private_list);
	}
	(void)radix_tree_delete_item(&mapping->page_tree, u32(index), entry);
	mapping->nrshadows--;
}

// The caller holds the page lock and a reference, and keeps both. Returns -EIO, with the page
// untouched in the cache sense, when it no longer belongs to this mapping.
int
truncate_page_locked(address_space *mapping, page *pg)
{
	if (page_is_mapped(pg))
		unmap_mapping_range(mapping, s64(pg->index) << 12, PAGE_CACHE_SIZE, 0);
	// The page was found before it was locked, so it may have left the mapping in between.
	if (pg->mapping != mapping)
		return -EIO;
	if (page_has_private(pg))
		page_range_invalidate(pg, 0, PAGE_CACHE_SIZE);
	// Must come before the deletion, because the dirty accounting is undone through pg->mapping.
	cancel_dirty_page(pg, PAGE_CACHE_SIZE);
	page_flag_clear(pg, PG_mappedtodisk);
	delete_from_page_cache(pg);
	return 0;
}

// Zeroes bytes [from, to) of the locked page at index, if cached.
void
partial_page_zero(address_space *mapping, unsigned long index, unsigned from, unsigned to)
{
	// The page comes back locked and referenced; both are given up at the end. An uncached page
	// has nothing to zero.
	page *pg = find_lock_page(mapping, index);
	if (!pg)
		return;
	wait_on_page_writeback(pg);
	memset(static_cast<char *>(page_address(pg)) + from, 0, to - from);
	flush_dcache_page(pg);
	if (page_has_private(pg))
		page_range_invalidate(pg, from, to - from);
	unlock_page(pg);
	put_page(pg);
}

// end is exclusive. The request limits the number of entries, not their indexes: from 5 to 8 it
// asks for three, and over a hole it may get 7, 20 and 21. Callers therefore check each index
// against end.
unsigned
lookup_batch(pagevec *pv, address_space *mapping, unsigned long index, unsigned long end,
	     unsigned long *indices)
{
	const unsigned long left = end - index;
	const unsigned n = left < PAGEVEC_SIZE ? unsigned(left) : PAGEVEC_SIZE;
	return pagevec_lookup_slots(pv, mapping, index, n, indices);
}

// The entries of a batch that are pages are released; exceptional ones need nothing.
void
batch_release(pagevec *pv)
{
	// Exceptional entries are not page pointers, so they must be squeezed out before the release
	// drops a reference on each element.
	pagevec_drop_exceptional(pv);
	pagevec_release(pv);
}

// Visits the pages cached at indexes start to end (inclusive), a batch at a time, dropping
// the exceptional entries on the way: visit(page, index) gets each page unlocked, with the
// batch's reference.
template <typename Visit>
void
range_pages_visit(address_space *mapping, unsigned long start, unsigned long end, Visit visit)
{
	pagevec pv;
	unsigned long indices[PAGEVEC_SIZE];
	unsigned long index = start;
	pagevec_init(&pv, 0);
	while (index <= end) {
		const unsigned long left = end - index;
		// The 1 for the inclusive end is added after clamping, since end - index + 1 would wrap to
		// 0 for the range 0 to ~0ul. From 3 to 5 it asks for 3 entries.
		const unsigned n = (left < PAGEVEC_SIZE - 1 ? unsigned(left) : PAGEVEC_SIZE - 1) + 1;
		if (!pagevec_lookup_slots(&pv, mapping, index, n, indices))
			break;
		bool past = false;
		for (unsigned i = 0; i < pagevec_count(&pv); i++) {
			page *pg = pv.pages[i];
			index = indices[i];
			if (index > end) {
				past = true;
				break;
			}
			if (radix_tree_exceptional_entry(pg)) {
				mapping_drop_exceptional(mapping, index, pg);
				continue;
			}
			visit(pg, index);
		}
		batch_release(&pv);
		(void)_cond_resched();
		// index is the last one seen, so the next batch starts behind it; an increment to 0 means
		// the last possible index was done.
		if (past || ++index == 0)
			break;
	}
}

} // namespace

void
cancel_dirty_page(page *pg, unsigned)
{
	// The old flags decide who does the accounting: of several callers racing here, just the one
	// that cleared the bit lowers the counters.
	if (!(__atomic_fetch_and(&pg->flags, ~(1ul << PG_dirty), __ATOMIC_SEQ_CST) & (1ul << PG_dirty)))
		return;
	auto *mapping = static_cast<address_space *>(pg->mapping);
	if (mapping_accounts_dirty(mapping)) {
		irq_guard guard;
		dec_zone_page_state(pg, NR_FILE_DIRTY);
		mapping_bdi(mapping)->stat[BDI_RECLAIMABLE]--;
	}
}

void
page_range_invalidate(page *pg, unsigned offset, unsigned length)
{
	auto *mapping = static_cast<address_space *>(pg->mapping);
	// The mapping's own hook takes precedence. The buffer-head fallback runs for PG_private alone,
	// not for a page with just PG_private_2.
	if (mapping && mapping->a_ops && mapping->a_ops->invalidatepage)
		mapping->a_ops->invalidatepage(pg, offset, length);
	else if (page_flag_test(pg, PG_private))
		block_invalidatepage(pg, offset, length);
}

int
generic_error_remove_page(address_space *mapping, page *pg)
{
	if (!mapping)
		return -EINVAL;
	if (!mapping->host || !S_ISREG(mapping->host->i_mode))
		return -EIO;
	return truncate_page_locked(mapping, pg);
}

// lend is the last byte, inclusive, and -1 means no upper limit. For bytes 5000 to 12999, start is
// 2 and end is 3: page 2 is removed, page 1 is zeroed from byte 904 and page 3 up to byte 712.
void
truncate_inode_pages_range(address_space *mapping, s64 lstart, s64 lend)
{
	if (!mapping->nrpages && !mapping->nrshadows)
		return;
	const unsigned partial_start = unsigned(lstart & (PAGE_CACHE_SIZE - 1));
	const unsigned partial_end = unsigned((lend + 1) & (PAGE_CACHE_SIZE - 1));
	const unsigned long start = static_cast<unsigned long>((u64(lstart) + PAGE_CACHE_SIZE - 1) >> 12);
	const unsigned long end = lend == -1 ? ~0ul : static_cast<unsigned long>(u64(lend + 1) >> 12);

	pagevec pv;
	unsigned long indices[PAGEVEC_SIZE];
	pagevec_init(&pv, 0);

	// First pass: what can go without waiting.
	unsigned long index = start;
	while (index < end && lookup_batch(&pv, mapping, index, end, indices)) {
		for (unsigned i = 0; i < pagevec_count(&pv); i++) {
			page *pg = pv.pages[i];
			index = indices[i];
			if (index >= end)
				break;
			if (radix_tree_exceptional_entry(pg)) {
				mapping_drop_exceptional(mapping, index, pg);
				continue;
			}
			// Locked pages, like those under writeback below, are left for the second pass so that
			// this one does not stall.
			if (!trylock_page(pg))
				continue;
			if (pg->index != index)
				index_changed_warning();
			if (page_flag_test(pg, PG_writeback)) {
				unlock_page(pg);
				continue;
			}
			(void)truncate_page_locked(mapping, pg);
			unlock_page(pg);
		}
		batch_release(&pv);
		(void)_cond_resched();
		if (++index == 0)
			break;
	}

	if (partial_start) {
		// start exceeds end when the range lies inside one page. For bytes 5000 to 5999, start is
		// 2 and end is 1, and page 1 is zeroed from 904 to 1904.
		const unsigned to = start > end ? partial_end : PAGE_CACHE_SIZE;
		partial_page_zero(mapping, start - 1, partial_start, to);
	}
	// In the single-page case the zeroing above was complete; running this too would wipe the
	// bytes before lstart.
	if (partial_end && !(partial_start && start > end))
		partial_page_zero(mapping, end, 0, partial_end);
	if (start >= end)
		return;

	// Second pass: everything else, waiting for locks and writeback.
	index = start;
	for (;;) {
		(void)_cond_resched();
		// Pages can be added behind the scan, so running out of entries ends the loop only when
		// the lookup began at start; otherwise the range is scanned again.
		if (!lookup_batch(&pv, mapping, index, end, indices)) {
			if (index == start)
				break;
			index = start;
			continue;
		}
		// A scan from start whose first entry is already at or past end proves the range empty.
		if (index == start && indices[0] >= end) {
			batch_release(&pv);
			break;
		}
		bool restart = false;
		for (unsigned i = 0; i < pagevec_count(&pv); i++) {
			page *pg = pv.pages[i];
			index = indices[i];
			if (index >= end) {
				restart = true;
				break;
			}
			if (radix_tree_exceptional_entry(pg)) {
				mapping_drop_exceptional(mapping, index, pg);
				continue;
			}
			lock_page(pg);
			if (pg->index != index)
				index_changed_warning();
			wait_on_page_writeback(pg);
			(void)truncate_page_locked(mapping, pg);
			unlock_page(pg);
		}
		batch_release(&pv);
		if (restart) {
			index = start;
			continue;
		}
		if (++index == 0)
			break;
	}
}

void
truncate_inode_pages(address_space *mapping, s64 lstart)
{
	truncate_inode_pages_range(mapping, lstart, -1);
}

void
truncate_inode_pages_final(address_space *mapping)
{
	// Set even for an empty mapping, and before the counters are read.
	__atomic_fetch_or(&mapping->flags, 1u << AS_EXITING, __ATOMIC_SEQ_CST);
	if (mapping->nrpages || mapping->nrshadows) {
		// Orders the exiting bit before the emptiness tests of reclaim.
		{ irq_guard tree_lock; }
		truncate_inode_pages(mapping, 0);
	}
}

void
truncate_pagecache(inode *node, s64 newsize)
{
	address_space *mapping = node->mapping;
	// Rounded up so that a partly kept page stays mapped: a newsize of 5000 gives 8192. The length
	// 0 passed below means up to the end of the file.
	const s64 holebegin = (newsize + PAGE_CACHE_SIZE - 1) & ~s64(PAGE_CACHE_SIZE - 1);
	unmap_mapping_range(mapping, holebegin, 0, 1);
	truncate_inode_pages(mapping, newsize);
	// Private copies may have been faulted in since the first unmap, and the truncation's own
	// unmapping passes even_cows as 0, so a second round removes them.
	unmap_mapping_range(mapping, holebegin, 0, 1);
}

void
truncate_setsize(inode *node, s64 newsize)
{
	const s64 oldsize = node->size;
	// Stored before the call below, which warns when its target lies beyond node->size.
	node->size = newsize;
	if (newsize > oldsize)
		pagecache_isize_extended(node, oldsize, newsize);
	truncate_pagecache(node, newsize);
}

void
truncate_pagecache_range(inode *node, s64 lstart, s64 lend)
{
	address_space *mapping = node->mapping;
	const s64 unmap_start = (lstart + PAGE_CACHE_SIZE - 1) & ~s64(PAGE_CACHE_SIZE - 1);
	const s64 unmap_end = ((lend + 1) & ~s64(PAGE_CACHE_SIZE - 1)) - 1;
	// Bytes 5000 to 8999 hold no whole page: unmap_start is 8192 and unmap_end 8191. Without this
	// test the length would be 0, which unmap_mapping_range takes as everything to the end of the
	// file.
	if (unmap_end > unmap_start)
		unmap_mapping_range(mapping, unmap_start, unmap_end - unmap_start + 1, 0);
	truncate_inode_pages_range(mapping, lstart, lend);
}

void
pagecache_isize_extended(inode *node, s64 from, s64 to)
{
	if (to > node->size)
		warn_slowpath_null("mm/truncate", __LINE__);
	const unsigned bsize = 1u << node->blkbits;
	if (from >= to || bsize == PAGE_CACHE_SIZE)
		return;
	const s64 rounded = (from + bsize - 1) & ~s64(bsize - 1);
	// Continues only if the growth passes the old last block and that block ends inside a page.
	// With 1024-byte blocks, from 1000 rounds to 1024 and goes on; from 4000 rounds to 4096 and
	// returns.
	if (to <= rounded || !(rounded & (PAGE_CACHE_SIZE - 1)))
		return;
	page *pg = find_lock_page(node->mapping, static_cast<unsigned long>(u64(from) >> 12));
	if (!pg)
		return;
	// Write-protecting the page makes the next write through a mapping fault, so the filesystem
	// can prepare the blocks now inside the file. Dirtiness taken from the page tables moves to
	// the page, or that data would be lost.
	if (page_mkclean(pg))
		(void)set_page_dirty(pg);
	unlock_page(pg);
	put_page(pg);
}

namespace {

// Needs the page lock. Returns 1 if the page was removed, or 0 if it is dirty, under writeback,
// mapped, gone from the mapping or unable to give up its private data.
unsigned long
invalidate_clean_page(address_space *mapping, page *pg)
{
	if (!pg->mapping || page_flag_test(pg, PG_dirty) || page_flag_test(pg, PG_writeback) ||
	    page_is_mapped(pg) || pg->mapping != mapping)
		return 0;
	if (page_has_private(pg) && !try_to_release_page(pg, 0))
		return 0;
	delete_from_page_cache(pg);
	return 1;
}

} // namespace

// end is inclusive. Pages locked by someone else are skipped, and the result counts just the pages
// removed.
unsigned long
invalidate_mapping_pages(address_space *mapping, unsigned long start, unsigned long end)
{
	unsigned long count = 0;
	range_pages_visit(mapping, start, end, [&](page *pg, unsigned long index) {
		if (!trylock_page(pg))
			return;
		if (pg->index != index)
			index_changed_warning();
		const unsigned long gone = invalidate_clean_page(mapping, pg);
		unlock_page(pg);
		if (!gone)
			page_deactivate(pg);
		count += gone;
	});
	return count;
}

// Waits for locks and writeback, unlike invalidate_mapping_pages. Returns 0, the latest
// launder_page error, or -EBUSY if a page stayed; a failure does not stop the walk.
int
invalidate_inode_pages2_range(address_space *mapping, unsigned long start, unsigned long end)
{
	int ret = 0;
	bool did_range_unmap = false;
	range_pages_visit(mapping, start, end, [&](page *pg, unsigned long index) {
		lock_page(pg);
		if (pg->index != index)
			index_changed_warning();
		if (pg->mapping != mapping) {
			unlock_page(pg);
			return;
		}
		wait_on_page_writeback(pg);
		if (page_is_mapped(pg)) {
			if (!did_range_unmap) {
				// The first mapped page unmaps the whole rest of the range at once; later ones
				// were mapped again and go singly. With index 0 and end ~0ul the length wraps to
				// 0, which still means everything.
				unmap_mapping_range(mapping, s64(index) << 12, s64(end - index + 1) << 12,
						    0);
				did_range_unmap = true;
			} else {
				unmap_mapping_range(mapping, s64(index) << 12, PAGE_CACHE_SIZE, 0);
			}
		}
		int err = 0;
		if (page_flag_test(pg, PG_dirty) && pg->mapping == mapping &&
		    mapping->a_ops->launder_page) {
			err = mapping->a_ops->launder_page(pg);
			if (err < 0)
				ret = err;
		}
		bool dropped = false;
		// The state is tested anew because launder_page may have changed it, and dirtiness last,
		// after the private data has been released.
		if (err >= 0 && pg->mapping == mapping && !page_is_mapped(pg) &&
		    (!page_has_private(pg) || try_to_release_page(pg, KERNEL_ALLOC_MASK)) &&
		    !page_flag_test(pg, PG_dirty)) {
			delete_from_page_cache(pg);
			dropped = true;
		}
		// An error already recorded is not replaced by -EBUSY.
		if (!dropped && !ret)
			ret = -EBUSY;
		unlock_page(pg);
	});
	return ret;
}

int
invalidate_inode_pages2(address_space *mapping)
{
	return invalidate_inode_pages2_range(mapping, 0, ~0ul);
}

} // namespace kernel
