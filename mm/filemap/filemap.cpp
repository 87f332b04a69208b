// The page cache core: a mapping's pages in its radix tree, looked up singly, in runs and
// by tag, inserted when new and removed when truncated or reclaimed, and read through a
// filler when not yet valid.
//
// Locks: the tree lock is interrupts off (one processor, no preemption, and the end of
// writeback runs in interrupt context); it is held only for entry changes and lookups,
// never across a sleep. Page locks are taken after the tree lock is dropped. A page found
// in the tree gets its reference while the tree lock is held, so it cannot be freed under
// the finder; a page whose mapping changed after the finder slept was truncated meanwhile.
#include <kernel/block/buffer_head.h>
#include <kernel/errno.h>
#include <kernel/irq/irqflags.h>
#include <kernel/mm/mmzone.h>
#include <kernel/mm/page_alloc.h>
#include <kernel/mm/rmap.h>
#include <kernel/mm/reclaim/swap.h>
#include <kernel/mm/reclaim/workingset.h>
#include <kernel/pagecache/backing_dev.h>
#include <kernel/pagecache/pagemap.h>
#include <kernel/pagecache/writeback.h>
#include <kernel/printk/bug.h>
#include <kernel/printk/printk.h>
#include <kernel/sched/cond_resched.h>
#include <lib/err.h>

#include "lru_internal.h"

namespace kernel {

namespace {

// Reclaim bits of an allocation mask, the part handed on to tree-node preloading.
constexpr gfp_t GFP_RECLAIM_BITS = 0x13ef0;

bool page_entry(const void *entry) { return entry && !radix_tree_exceptional_entry(entry); }

void
page_ref_take(page *pg)
{
	get_page(pg);
}

// Gives back the dirty counts of a dirty page leaving an accounting mapping.
void
dirty_counts_return(page *pg, address_space *mapping)
{
	if (!page_flag_test(pg, PG_dirty) || !mapping_accounts_dirty(mapping))
		return;
	dec_zone_page_state(pg, NR_FILE_DIRTY);
	mapping_bdi(mapping)->stat[BDI_RECLAIMABLE]--;	// under the tree lock
}

// A node's count word: page entries in the low 7 bits, shadows counted by 128.
void
node_shadow_adjust(radix_tree_node *node, int delta)
{
	if (node)
		node->count += u32(delta * SHADOW_NODE_WEIGHT);
}

// Inserts the page into the tree (tree lock held): 0 or -EEXIST; a shadow found in the
// slot is handed back.
int
page_cache_tree_insert(address_space *mapping, page *pg, void **shadowp)
{
	radix_tree_node *node;
	void **slot;
	void *entry = radix_tree_lookup_node(&mapping->page_tree, u32(pg->index), &node, &slot);
	if (entry) {
		if (!radix_tree_exceptional_entry(entry))
			return -EEXIST;
		*slot = pg;
		mapping->nrshadows--;
		node_shadow_adjust(node, -1);
		if (node) {
			node->count++;
			// A node with a page again is no longer one of shadows only.
			if (!list_empty(&node->private_list))
				(void)list_lru_del(&workingset_shadow_nodes, &node->private_list);
		}
		if (shadowp)
			*shadowp = entry;
	} else {
		const int err = radix_tree_insert(&mapping->page_tree, u32(pg->index), pg);
		if (err)
			return err;
	}
	mapping->nrpages++;
	return 0;
}

int
page_cache_insert(page *pg, address_space *mapping, unsigned long index, gfp_t gfp_mask,
		  void **shadowp)
{
	int err = radix_tree_maybe_preload(gfp_mask & ~__GFP_HIGHMEM);
	if (err)
		return err;
	page_ref_take(pg);
	pg->mapping = mapping;
	pg->index = index;
	{
		irq_guard tree_lock;
		err = page_cache_tree_insert(mapping, pg, shadowp);
		if (!err)
			inc_zone_page_state(pg, NR_FILE_PAGES);
	}
	radix_tree_preload_end();
	if (err) {
		pg->mapping = nullptr;
		put_page(pg);
	}
	return err;
}

} // namespace

// ---- Lookup ----

void *
find_get_entry(address_space *mapping, unsigned long index)
{
	irq_guard tree_lock;
	void *entry = radix_tree_lookup(&mapping->page_tree, u32(index));
	if (page_entry(entry))
		page_ref_take(static_cast<page *>(entry));
	return entry;
}

void *
page_cache_find_entry(address_space *mapping, u32 index)
{
	return find_get_entry(mapping, index);
}

void *
find_lock_entry(address_space *mapping, unsigned long index)
{
	for (;;) {
		void *entry = find_get_entry(mapping, index);
		if (!page_entry(entry))
			return entry;
		page *pg = static_cast<page *>(entry);
		lock_page(pg);
		if (pg->mapping == mapping)
			return pg;
		// Truncated while we slept on the lock.
		unlock_page(pg);
		put_page(pg);
	}
}

page *
pagecache_get_page(address_space *mapping, unsigned long index, int fgp_flags, gfp_t gfp_mask)
{
	for (;;) {
		void *entry = find_get_entry(mapping, index);
		page *pg = page_entry(entry) ? static_cast<page *>(entry) : nullptr;
		if (pg) {
			if (fgp_flags & PCG_LOCK) {
				if (fgp_flags & PCG_NOWAIT) {
					if (!trylock_page(pg)) {
						put_page(pg);
						return nullptr;
					}
				} else {
					lock_page(pg);
				}
				if (pg->mapping != mapping) {
					unlock_page(pg);
					put_page(pg);
					continue;
				}
			}
			if (fgp_flags & PCG_ACCESSED)
				mark_page_accessed(pg);
			return pg;
		}
		if (!(fgp_flags & PCG_CREATE))
			return nullptr;
		if ((fgp_flags & PCG_WRITE) && mapping_accounts_dirty(mapping))
			gfp_mask |= __GFP_WRITE;
		if (fgp_flags & PCG_NOFS)
			gfp_mask &= ~__GFP_FS;
		if (!(fgp_flags & PCG_LOCK)) {
			// New pages are always returned locked; say so once to the caller's author.
			static bool warned;
			if (!warned) {
				warned = true;
				warn_slowpath_null("mm/filemap", __LINE__);
			}
			fgp_flags |= PCG_LOCK;
		}
		pg = __alloc_pages_nodemask(gfp_mask, 0, node_zonelist(), nullptr);
		if (!pg)
			return nullptr;
		if (fgp_flags & PCG_ACCESSED)
			page_flag_set(pg, PG_referenced);
		const int err = add_to_page_cache_lru(pg, mapping, index, gfp_mask & GFP_RECLAIM_BITS);
		if (err) {
			put_page(pg);
			if (err == -EEXIST)
				continue;
			return nullptr;
		}
		// The allocation's reference is the caller's; the cache took one of its own.
		return pg;
	}
}

unsigned
page_cache_gather_entries(address_space *mapping, unsigned long start, unsigned nr,
			  void **entries, unsigned long *indices)
{
	if (!nr)
		return 0;
	void **slots[PAGEVEC_SIZE];
	u32 idx[PAGEVEC_SIZE];
	unsigned total = 0;
	irq_guard tree_lock;
	while (total < nr) {
		const unsigned want = nr - total < PAGEVEC_SIZE ? nr - total : PAGEVEC_SIZE;
		const unsigned got = radix_tree_gang_lookup_slot(&mapping->page_tree, slots, idx,
								 u32(start), want);
		for (unsigned i = 0; i < got; i++) {
			void *entry = *slots[i];
			if (page_entry(entry))
				page_ref_take(static_cast<page *>(entry));
			entries[total] = entry;
			indices[total++] = idx[i];
		}
		if (got < want || idx[got - 1] == 0xffffffffu)
			break;
		start = idx[got - 1] + 1ul;
	}
	return total;
}

unsigned
page_cache_gather_pages(address_space *mapping, unsigned long start, unsigned nr, page **pages)
{
	if (!nr)
		return 0;
	void **slots[PAGEVEC_SIZE];
	u32 idx[PAGEVEC_SIZE];
	unsigned total = 0;
	irq_guard tree_lock;
	for (;;) {
		const unsigned got = radix_tree_gang_lookup_slot(&mapping->page_tree, slots, idx,
								 u32(start), PAGEVEC_SIZE);
		for (unsigned i = 0; i < got && total < nr; i++) {
			void *entry = *slots[i];
			if (!page_entry(entry))
				continue;
			page_ref_take(static_cast<page *>(entry));
			pages[total++] = static_cast<page *>(entry);
		}
		if (total >= nr || got < PAGEVEC_SIZE || idx[got - 1] == 0xffffffffu)
			return total;
		start = idx[got - 1] + 1ul;
	}
}

unsigned
find_get_pages_contig(address_space *mapping, unsigned long index, unsigned nr, page **pages)
{
	unsigned n = 0;
	irq_guard tree_lock;
	for (; n < nr; n++, index++) {
		void *entry = radix_tree_lookup(&mapping->page_tree, u32(index));
		if (!page_entry(entry))
			break;
		page *pg = static_cast<page *>(entry);
		if (pg->mapping != mapping || pg->index != index)
			break;
		page_ref_take(pg);
		pages[n] = pg;
	}
	return n;
}

unsigned
find_get_pages_tag(address_space *mapping, unsigned long *index, unsigned tag, unsigned nr,
		   page **pages)
{
	unsigned total = 0;
	unsigned long start = *index;
	void *found[PAGEVEC_SIZE];
	irq_guard tree_lock;
	while (total < nr) {
		const unsigned want = nr - total < PAGEVEC_SIZE ? nr - total : PAGEVEC_SIZE;
		const unsigned got = radix_tree_gang_lookup_tag(&mapping->page_tree, found,
								u32(start), want, tag);
		if (!got)
			break;
		for (unsigned i = 0; i < got; i++) {
			if (!page_entry(found[i]))
				continue;
			page *pg = static_cast<page *>(found[i]);
			page_ref_take(pg);
			pages[total++] = pg;
			start = pg->index + 1;
		}
		if (got < want || start == 0)
			break;
	}
	if (total)
		*index = pages[total - 1]->index + 1;
	return total;
}

unsigned long
page_cache_next_hole(address_space *mapping, unsigned long index, unsigned long max_scan)
{
	irq_guard tree_lock;
	for (unsigned long i = 0; i < max_scan; i++) {
		void *entry = radix_tree_lookup(&mapping->page_tree, u32(index));
		if (!page_entry(entry))
			break;
		index++;
		if (index == 0)
			break;
	}
	return index;
}

unsigned long
page_cache_prev_hole(address_space *mapping, unsigned long index, unsigned long max_scan)
{
	irq_guard tree_lock;
	for (unsigned long i = 0; i < max_scan; i++) {
		void *entry = radix_tree_lookup(&mapping->page_tree, u32(index));
		if (!page_entry(entry))
			break;
		index--;
		if (index == ~0ul)
			break;
	}
	return index;
}

// ---- Insertion and removal ----

int
add_to_page_cache_locked(page *pg, address_space *mapping, unsigned long index, gfp_t gfp_mask)
{
	return page_cache_insert(pg, mapping, index, gfp_mask, nullptr);
}

int
add_to_page_cache_lru(page *pg, address_space *mapping, unsigned long index, gfp_t gfp_mask)
{
	// Not yet visible to anyone: a plain store takes the lock.
	pg->flags |= 1ul << PG_locked;
	void *shadow = nullptr;
	const int err = page_cache_insert(pg, mapping, index, gfp_mask, &shadow);
	if (err) {
		pg->flags &= ~(1ul << PG_locked);
		return err;
	}
	// A page evicted only recently is part of the working set: it starts active.
	if (shadow && workingset_refault_test(shadow)) {
		page_flag_set(pg, PG_active);
		workingset_activate_note(pg);
	} else {
		page_flag_clear(pg, PG_active);
	}
	lru_cache_add_file(pg);
	return 0;
}

void
page_cache_delete_locked(page *pg, void *shadow)
{
	assert_irqs_disabled();
	auto *mapping = static_cast<address_space *>(pg->mapping);
	radix_tree_node *node;
	void **slot;
	if (!radix_tree_lookup_node(&mapping->page_tree, u32(pg->index), &node, &slot))
		__builtin_trap();
	for (unsigned tag = 0; tag < RADIX_TREE_MAX_TAGS; tag++)
		(void)radix_tree_tag_clear(&mapping->page_tree, u32(pg->index), tag);
	if (shadow) {
		mapping->nrshadows++;
		*slot = shadow;
		if (node) {
			node->count--;
			node_shadow_adjust(node, 1);
			// Shadows only now: the shadow-node shrinker may free the node.
			if (!(node->count & (SHADOW_NODE_WEIGHT - 1)) &&
			    list_empty(&node->private_list)) {
				node->private_data = mapping;
				(void)list_lru_add(&workingset_shadow_nodes, &node->private_list);
			}
		}
	} else {
		(void)radix_tree_delete_item(&mapping->page_tree, u32(pg->index), pg);
	}
	mapping->nrpages--;
	pg->mapping = nullptr;
	dec_zone_page_state(pg, NR_FILE_PAGES);
	if (page_flag_test(pg, PG_swapbacked))
		dec_zone_page_state(pg, NR_SHMEM);
	if (__atomic_load_n(&pg->mapcount, __ATOMIC_RELAXED) >= 0)
		__builtin_trap();
	dirty_counts_return(pg, mapping);
}

void
delete_from_page_cache(page *pg)
{
	auto *mapping = static_cast<address_space *>(pg->mapping);
	if (!page_flag_test(pg, PG_locked))
		__builtin_trap();
	void (*freepage)(page *) = mapping->a_ops ? mapping->a_ops->freepage : nullptr;
	{
		irq_guard tree_lock;
		page_cache_delete_locked(pg, nullptr);
	}
	if (freepage)
		freepage(pg);
	// A page out of the cache leaves the LRU at once: whoever still holds it may give it
	// back through the plain page allocator.
	if (!page_flag_test(pg, PG_lru))
		lru_pending_flush_local();
	page_lru_release(pg);
	put_page(pg);
}

int
replace_page_cache_page(page *old, page *replacement, gfp_t gfp_mask)
{
	int err = radix_tree_preload(gfp_mask & ~__GFP_HIGHMEM);
	if (err)
		return err;
	auto *mapping = static_cast<address_space *>(old->mapping);
	void (*freepage)(page *) = mapping->a_ops ? mapping->a_ops->freepage : nullptr;
	page_ref_take(replacement);
	replacement->mapping = mapping;
	replacement->index = old->index;
	{
		irq_guard tree_lock;
		page_cache_delete_locked(old, nullptr);
		err = page_cache_tree_insert(mapping, replacement, nullptr);
		if (err)
			__builtin_trap();
		inc_zone_page_state(replacement, NR_FILE_PAGES);
		if (page_flag_test(replacement, PG_swapbacked))
			inc_zone_page_state(replacement, NR_SHMEM);
	}
	radix_tree_preload_end();
	if (freepage)
		freepage(old);
	if (!page_flag_test(old, PG_lru))
		lru_pending_flush_local();
	page_lru_release(old);
	put_page(old);
	return 0;
}

int
try_to_release_page(page *pg, gfp_t gfp_mask)
{
	if (page_flag_test(pg, PG_writeback))
		return 0;
	auto *mapping = static_cast<address_space *>(pg->mapping);
	if (mapping && !page_is_anon(pg) && mapping->a_ops && mapping->a_ops->releasepage)
		return mapping->a_ops->releasepage(pg, gfp_mask);
	if (page_flag_test(pg, PG_private))
		return try_to_free_buffers(pg);
	return !page_flag_test(pg, PG_private);
}

// ---- Filling pages ----

namespace {

// Waits for the filler's I/O; the page, or -EIO when it did not become valid.
page *
page_read_wait(page *pg)
{
	wait_on_page_locked(pg);
	if (!page_flag_test(pg, PG_uptodate)) {
		put_page(pg);
		return static_cast<page *>(ERR_PTR(-EIO));
	}
	return pg;
}

int
filler_readpage(void *data, page *pg)
{
	auto *mapping = static_cast<address_space *>(data);
	return mapping->a_ops->readpage(nullptr, pg);
}

} // namespace

page *
page_cache_read_filled(address_space *mapping, unsigned long index, page_filler filler,
		       void *data, gfp_t gfp_mask)
{
	for (;;) {
		page *pg = pagecache_get_page(mapping, index, 0, 0);
		if (!pg) {
			pg = __alloc_pages_nodemask(gfp_mask | __GFP_COLD, 0, node_zonelist(), nullptr);
			if (!pg)
				return static_cast<page *>(ERR_PTR(-ENOMEM));
			int err = add_to_page_cache_lru(pg, mapping, index, gfp_mask);
			if (err) {
				put_page(pg);
				if (err == -EEXIST)
					continue;
				return static_cast<page *>(ERR_PTR(err));
			}
			// The allocation's reference is ours; the cache took one of its own.
			err = filler(data, pg);
			if (err < 0) {
				put_page(pg);
				return static_cast<page *>(ERR_PTR(err));
			}
			pg = page_read_wait(pg);
			if (IS_ERR(pg))
				return pg;
			mark_page_accessed(pg);
			return pg;
		}
		if (!page_flag_test(pg, PG_uptodate)) {
			lock_page(pg);
			if (!pg->mapping) {
				unlock_page(pg);
				put_page(pg);
				continue;
			}
			if (!page_flag_test(pg, PG_uptodate)) {
				const int err = filler(data, pg);
				if (err < 0) {
					put_page(pg);
					return static_cast<page *>(ERR_PTR(err));
				}
				pg = page_read_wait(pg);
				if (IS_ERR(pg))
					return pg;
			} else {
				unlock_page(pg);
			}
		}
		mark_page_accessed(pg);
		return pg;
	}
}

page *
read_cache_page(address_space *mapping, unsigned long index, page_filler filler, void *data)
{
	return page_cache_read_filled(mapping, index, filler, data, mapping_gfp_mask(mapping));
}

page *
read_cache_page_gfp(address_space *mapping, unsigned long index, gfp_t gfp_mask)
{
	if (!mapping->a_ops->readpage)
		return static_cast<page *>(ERR_PTR(-EINVAL));
	return page_cache_read_filled(mapping, index, filler_readpage, mapping, gfp_mask);
}

page *
grab_cache_page_write_begin(address_space *mapping, unsigned long index, unsigned aop_flags)
{
	int fgp = PCG_LOCK | PCG_ACCESSED | PCG_WRITE | PCG_CREATE;
	if (aop_flags & AOP_FLAG_NOFS)
		fgp |= PCG_NOFS;
	page *pg = pagecache_get_page(mapping, index, fgp, mapping_gfp_mask(mapping));
	if (pg)
		wait_for_stable_page(pg);
	return pg;
}

int
pagecache_write_begin(file *f, address_space *mapping, s64 pos, unsigned len, unsigned flags,
		      page **pagep, void **fsdata)
{
	return mapping->a_ops->write_begin(f, mapping, pos, len, flags, pagep, fsdata);
}

int
pagecache_write_end(file *f, address_space *mapping, s64 pos, unsigned len, unsigned copied,
		    page *pg, void *fsdata)
{
	return mapping->a_ops->write_end(f, mapping, pos, len, copied, pg, fsdata);
}

} // namespace kernel
