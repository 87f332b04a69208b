// tmpfs pages and swap: reclaim moves a file's page to a swap slot and leaves the slot's
// entry in the page's place in the file's tree (an exceptional entry); a lookup that meets
// the entry reads the page back and puts it in the entry's place; truncation frees the
// slots of the range; swapoff hands every tmpfs slot to the file that holds it.
//
// Locks: the swap-list mutex guards the list of inodes with pages in swap and orders
// swap-outs against swapoff's search; the file trees change with interrupts off. Swap
// entries count among a mapping's exceptional entries (nrshadows), so that the page
// cache's truncation sees the tree as not empty, but their tree nodes never join the
// shadow-node list: only truncation and swap-in remove them.
#include <kernel/errno.h>
#include <kernel/irq/irqflags.h>
#include <kernel/locking/mutex.h>
#include <kernel/mm/mm_fault.h>
#include <kernel/mm/mm_types.h>
#include <kernel/mm/mmzone.h>
#include <kernel/mm/reclaim/swap.h>
#include <kernel/pagecache/pagemap.h>
#include <kernel/pagecache/writeback.h>
#include <kernel/printk/bug.h>
#include <kernel/sched/cond_resched.h>
#include <lib/string.h>

#include "shmem_internal.h"

namespace kernel {

namespace {

mutex shmem_swaplist_mutex = MUTEX_INITIALIZER(shmem_swaplist_mutex);
list_link shmem_swaplist = {&shmem_swaplist, &shmem_swaplist};

void *
swap_to_tree_entry(u32 swap_value)
{
	return reinterpret_cast<void *>(uintptr_t(swap_value) << 2 | 2);
}

u32
tree_entry_to_swap(const void *entry)
{
	return u32(reinterpret_cast<uintptr_t>(entry) >> 2);
}

// Replaces the entry expected at index by replacement (a page or a swap entry) with the
// counts of both: 0, or -ENOENT when the slot no longer holds expected.
int
tree_replace(address_space *mapping, unsigned long index, void *expected, void *replacement)
{
	irq_guard tree_lock;
	void **slot = radix_tree_lookup_slot(&mapping->page_tree, u32(index));
	if (!slot || *slot != expected)
		return -ENOENT;
	for (unsigned tag = 0; tag < RADIX_TREE_MAX_TAGS; tag++)
		(void)radix_tree_tag_clear(&mapping->page_tree, u32(index), tag);
	*slot = replacement;
	if (radix_tree_exceptional_entry(replacement)) {
		auto *pg = static_cast<page *>(expected);
		mapping->nrpages--;
		mapping->nrshadows++;
		pg->mapping = nullptr;
		dec_zone_page_state(pg, NR_FILE_PAGES);
		dec_zone_page_state(pg, NR_SHMEM);
	} else {
		auto *pg = static_cast<page *>(replacement);
		get_page(pg);
		page_flag_clear(pg, PG_reclaim);	// a read-ahead mark means nothing here
		pg->mapping = mapping;
		pg->index = index;
		mapping->nrshadows--;
		mapping->nrpages++;
		inc_zone_page_state(pg, NR_FILE_PAGES);
		inc_zone_page_state(pg, NR_SHMEM);
	}
	return 0;
}

void
swaplist_join(shmem_inode_record *rec)
{
	if (list_empty(&rec->swap_link))
		list_add_tail(&rec->swap_link, &shmem_swaplist);
}

// The page stays: dirty, and for reclaim locked and active.
int
page_keep(page *pg, writeback_control *wbc)
{
	(void)set_page_dirty(pg);
	if (wbc && (wbc->mode & WBC_FOR_RECLAIM))
		return AOP_WRITEPAGE_ACTIVATE;
	unlock_page(pg);
	return 0;
}

// Looks for the swap entry in the file's tree: its index, or -1.
long
tree_index_of(address_space *mapping, void *wanted)
{
	void *entries[PAGEVEC_SIZE];
	unsigned long indices[PAGEVEC_SIZE];
	unsigned long index = 0;
	for (;;) {
		const unsigned n = page_cache_gather_entries(mapping, index, PAGEVEC_SIZE, entries,
							     indices);
		if (!n)
			return -1;
		long found = -1;
		for (unsigned i = 0; i < n; i++) {
			if (entries[i] == wanted)
				found = long(indices[i]);
			else if (!radix_tree_exceptional_entry(entries[i]))
				put_page(static_cast<page *>(entries[i]));
		}
		if (found >= 0)
			return found;
		index = indices[n - 1] + 1;
		if (!index)
			return -1;
	}
}

} // namespace

int
shmem_page_to_swap(page *pg, void *wbcp)
{
	auto *wbc = static_cast<writeback_control *>(wbcp);
	if (!wbc || !(wbc->mode & WBC_FOR_RECLAIM)) {
		static bool warned;
		if (!warned) {
			// Only reclaim writes tmpfs pages out; anyone else asking is a bug.
			warned = true;
			warn_slowpath_null("mm/shmem", __LINE__);
		}
		return page_keep(pg, wbc);
	}
	auto *mapping = static_cast<address_space *>(pg->mapping);
	inode *node = mapping->host;
	const unsigned long index = pg->index;
	if ((SHMEM_I(node)->flags & SHMEM_LOCKED) || !total_swap_pages)
		return page_keep(pg, wbc);
	if (!page_flag_test(pg, PG_uptodate)) {
		if (shmem_falloc_refuses_swap(node, index))
			return page_keep(pg, wbc);
		memset(page_address(pg), 0, SHMEM_PAGE_SIZE);
		page_flag_set(pg, PG_uptodate);
	}
	const u32 entry = swap_slot_alloc();
	if (!entry)
		return page_keep(pg, wbc);
	mutex_lock(&shmem_swaplist_mutex);
	shmem_inode_record *rec = SHMEM_I(node);
	swaplist_join(rec);
	if (swap_cache_add(pg, entry, GFP_ATOMIC | __GFP_NOWARN) == 0) {
		swap_slot_tmpfs_mark(entry);
		if (tree_replace(mapping, index, pg, swap_to_tree_entry(entry)))
			__builtin_trap();	// the page is locked: nobody else can move it
		put_page(pg);		// the file's reference
		rec->swapped_pages++;
		shmem_inode_recount(node);
		mutex_unlock(&shmem_swaplist_mutex);
		return swap_page_write(pg, wbc);
	}
	mutex_unlock(&shmem_swaplist_mutex);
	swap_cache_slot_free(entry);
	return page_keep(pg, wbc);
}

int
shmem_swapin(inode *node, unsigned long index, void *tree_entry, gfp_t gfp, u32 *fault_result,
	     page **pagep)
{
	const u32 entry = tree_entry_to_swap(tree_entry);
	page *pg = swap_cache_lookup(entry);
	if (!pg) {
		if (fault_result)
			*fault_result |= FAULT_RES_MAJOR;
		pg = swap_readahead_in(entry, gfp);
		if (!pg)
			return -ENOMEM;
	}
	lock_page(pg);
	int err = 0;
	if (!page_flag_test(pg, PG_swapcache) || u32(pg->private_) != entry)
		err = -EEXIST;
	else if (!page_flag_test(pg, PG_uptodate))
		err = -EIO;
	if (!err) {
		wait_on_page_writeback(pg);
		err = tree_replace(node->mapping, index, tree_entry, pg) ? -EEXIST : 0;
	}
	if (err) {
		unlock_page(pg);
		put_page(pg);
		return err;
	}
	SHMEM_I(node)->swapped_pages--;
	shmem_inode_recount(node);
	swap_cache_delete(pg);
	(void)set_page_dirty(pg);
	swap_slot_free(entry);
	*pagep = pg;
	return 0;
}

unsigned long
shmem_swap_entries_free(inode *node, unsigned long start, unsigned long end)
{
	address_space *mapping = node->mapping;
	void *entries[PAGEVEC_SIZE];
	unsigned long indices[PAGEVEC_SIZE];
	unsigned long freed = 0, index = start;
	while (index < end && mapping->nrshadows) {
		const unsigned n = page_cache_gather_entries(mapping, index, PAGEVEC_SIZE, entries,
							     indices);
		if (!n)
			break;
		for (unsigned i = 0; i < n; i++) {
			if (!radix_tree_exceptional_entry(entries[i])) {
				put_page(static_cast<page *>(entries[i]));
				continue;
			}
			if (indices[i] >= end)
				continue;
			bool removed;
			{
				irq_guard tree_lock;
				removed = radix_tree_delete_item(&mapping->page_tree, u32(indices[i]),
								 entries[i]) != nullptr;
				if (removed)
					mapping->nrshadows--;
			}
			if (removed) {
				swap_slot_release_cached(tree_entry_to_swap(entries[i]));
				freed++;
			}
		}
		index = indices[n - 1] + 1;
		if (!index)
			break;
		(void)_cond_resched();
	}
	SHMEM_I(node)->swapped_pages -= freed;
	return freed;
}

int
shmem_swapoff_unuse(u32 swap_value, page *pg)
{
	void *wanted = swap_to_tree_entry(swap_value);
	int err = -EBUSY;	// a slot no file holds would keep the area forever
	mutex_lock(&shmem_swaplist_mutex);
	for (list_link *l = shmem_swaplist.next; l != &shmem_swaplist;) {
		shmem_inode_record *rec = container_of(l, shmem_inode_record, swap_link);
		l = l->next;
		if (!rec->swapped_pages) {
			list_del_init(&rec->swap_link);
			continue;
		}
		inode *node = &rec->vfs_inode;
		const long index = tree_index_of(node->mapping, wanted);
		if (index < 0)
			continue;
		if (tree_replace(node->mapping, (unsigned long)index, wanted, pg) == 0) {
			rec->swapped_pages--;
			list_move_tail(&rec->swap_link, &shmem_swaplist);
			swap_cache_delete(pg);
			(void)set_page_dirty(pg);
			swap_slot_free(swap_value);
			err = 0;
		}
		break;
	}
	mutex_unlock(&shmem_swaplist_mutex);
	// The slot may have been freed by a truncation while the list was searched.
	if (err && !page_swap_count(pg))
		err = 0;
	unlock_page(pg);
	put_page(pg);
	return err;
}

void
shmem_swaplist_leave(shmem_inode_record *rec)
{
	mutex_guard guard(&shmem_swaplist_mutex);
	if (!list_empty(&rec->swap_link))
		list_del_init(&rec->swap_link);
}

} // namespace kernel
