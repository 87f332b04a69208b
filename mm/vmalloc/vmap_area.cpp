// The address-range records of the vmalloc range: a red-black tree by start address for
// lookups and an address-ordered list for the free-range search, a search hint that lets a
// run of allocations continue where the last one ended, and lazy freeing: an unmapped range
// keeps its addresses (its stale TLB entries may still be loaded) until a purge flushes the
// TLB once for every lazily freed range and releases them all.
#include <asm/mm/cacheflush.h>
#include <asm/mm/tlbflush.h>
#include <kernel/locking/rcu_head.h>
#include <kernel/mm/vmalloc.h>
#include <kernel/printk/bug.h>
#include <lib/err.h>
#include <kernel/errno.h>
#include <kernel/printk/printk.h>
#include <lib/ratelimit.h>
#include <kernel/mm/slab/slab.h>

#include "vmap_area.h"

namespace kernel {

list_link vmap_area_list = {&vmap_area_list, &vmap_area_list};
unsigned long lazy_unmapped_pages;

namespace {

rb_root vmap_area_root;

// The search hint: the last range allocated, the largest hole seen below it, and the lower
// bound and alignment of the search that set it. A request that might fit into a hole below
// the hint, or that searches from lower down or with a looser alignment, starts afresh.
rbtree_node *free_vmap_cache;
unsigned long cached_hole_size;
unsigned long cached_vstart;
unsigned long cached_align;

rate_limit_state alloc_vmap_area_ratelimit = {DEFAULT_RATELIMIT_INTERVAL,
					      DEFAULT_RATELIMIT_BURST, 0, 0, 0};

// Only the placement and reclaim bits reach the record's allocation.
constexpr gfp_t GFP_RECORD_MASK = 0x13ef0;

inline vmap_area *
area_of(rbtree_node *node)
{
	return rb_entry(node, vmap_area, tree_node);
}

inline vmap_area *
next_in_list(vmap_area *va)
{
	return list_entry(va->list.next, vmap_area, list);
}

// Rounds up to a power-of-two alignment; 0 when that wraps past the top of memory.
inline unsigned long
align_up(unsigned long addr, unsigned long align)
{
	return (addr + align - 1) & ~(align - 1);
}

void
vmap_area_insert(vmap_area *va)
{
	rbtree_node **link = &vmap_area_root.node;
	rbtree_node *parent = nullptr;

	while (*link) {
		parent = *link;
		vmap_area *tmp = area_of(parent);
		if (va->end <= tmp->start)
			link = &parent->left;
		else if (va->start >= tmp->end)
			link = &parent->right;
		else
			vmalloc_bug(__LINE__);	// two ranges overlap
	}
	rb_link_node(&va->tree_node, parent, link);
	rb_insert_color(&va->tree_node, &vmap_area_root);

	rbtree_node *prev = rb_prev(&va->tree_node);
	if (prev)
		list_add(&va->list, &area_of(prev)->list);
	else
		list_add(&va->list, &vmap_area_list);
}

// The lowest range whose end is not below addr, or null.
vmap_area *
first_area_ending_at_or_above(unsigned long addr)
{
	vmap_area *first = nullptr;
	for (rbtree_node *n = vmap_area_root.node; n;) {
		vmap_area *tmp = area_of(n);
		if (tmp->end >= addr) {
			first = tmp;
			if (tmp->start <= addr)
				break;
			n = n->left;
		} else {
			n = n->right;
		}
	}
	return first;
}

void
vmap_area_record_free(rcu_head *head)
{
	kfree(container_of(head, vmap_area, rcu));
}

void
vmap_area_release(vmap_area *va)
{
	if (free_vmap_cache) {
		if (va->end < cached_vstart) {
			free_vmap_cache = nullptr;
		} else if (va->start <= area_of(free_vmap_cache)->start) {
			free_vmap_cache = rb_prev(&va->tree_node);
		}
	}
	rb_erase(&va->tree_node, &vmap_area_root);
	rb_clear_node(&va->tree_node);
	list_del(&va->list);
	call_rcu(&va->rcu, vmap_area_record_free);
}

// Where a range of size bytes fits, or 0 when it does not fit below upper.
unsigned long
vmap_area_search(unsigned long size, unsigned long align, unsigned long lower,
		 unsigned long upper)
{
	if (!free_vmap_cache || size < cached_hole_size || lower < cached_vstart ||
	    align < cached_align) {
		cached_hole_size = 0;
		free_vmap_cache = nullptr;
	}
	cached_vstart = lower;
	cached_align = align;

	unsigned long addr;
	vmap_area *first;
	if (free_vmap_cache) {
		first = area_of(free_vmap_cache);
		addr = align_up(first->end, align);
		if (addr < lower) {
			cached_hole_size = 0;
			free_vmap_cache = nullptr;
			return vmap_area_search(size, align, lower, upper);
		}
	} else {
		addr = align_up(lower, align);
		if (addr < lower)
			return 0;
		first = first_area_ending_at_or_above(addr);
		if (!first)
			return addr + size > addr && addr + size <= upper ? addr : 0;
	}

	// Step over the ranges in the way, noting the largest hole passed.
	while (addr + size > first->start && addr + size <= upper && addr + size > addr) {
		if (addr + cached_hole_size < first->start)
			cached_hole_size = first->start - addr;
		addr = align_up(first->end, align);
		if (addr < first->end)
			return 0;
		if (list_is_last(&first->list, &vmap_area_list))
			break;
		first = next_in_list(first);
	}
	if (addr + size < addr || addr + size > upper)
		return 0;
	return addr;
}

} // namespace

vmap_area *
alloc_vmap_area(unsigned long size, unsigned long align, unsigned long lower,
		unsigned long upper, int, gfp_t gfp)
{
	if (!size || (size & (PAGE_SIZE - 1)) || !align || (align & (align - 1)))
		vmalloc_bug(__LINE__);

	auto *va = static_cast<vmap_area *>(__kmalloc(sizeof(vmap_area), gfp & GFP_RECORD_MASK));
	if (!va)
		return ERR_PTR<vmap_area>(-ENOMEM);

	bool purged = false;
	for (;;) {
		unsigned long addr = size < upper - lower ? vmap_area_search(size, align, lower, upper)
							 : 0;
		if (addr) {
			va->start = addr;
			va->end = addr + size;
			va->flags = 0;
			va->area = nullptr;
			list_init(&va->purge_list);
			vmap_area_insert(va);
			free_vmap_cache = &va->tree_node;
			return va;
		}
		if (purged)
			break;
		vmap_purge(~0ul, 0, true, false);
		purged = true;
	}

	if (___ratelimit(&alloc_vmap_area_ratelimit, "alloc_vmap_area"))
		printk(KERN_WARNING
		       "vmap allocation for size %lu failed: use vmalloc=<size> to increase size.\n",
		       size);
	kfree(va);
	return ERR_PTR<vmap_area>(-EBUSY);
}

vmap_area *
find_vmap_area(unsigned long addr)
{
	for (rbtree_node *n = vmap_area_root.node; n;) {
		vmap_area *va = area_of(n);
		if (addr < va->start)
			n = n->left;
		else if (addr >= va->end)
			n = n->right;
		else
			return va;
	}
	return nullptr;
}

void
vmap_area_free_lazy(vmap_area *va)
{
	va->flags |= VMAP_AREA_LAZY_FREE;
	lazy_unmapped_pages += (va->end - va->start) >> PAGE_SHIFT;
	if (lazy_unmapped_pages > VMAP_LAZY_LIMIT_PAGES)
		vmap_purge(~0ul, 0, false, false);
}

void
vmap_area_unmap_lazy(vmap_area *va)
{
	flush_cache_vunmap(va->start, va->end);
	kernel_range_unmap(va->start, va->end);
	vmap_area_free_lazy(va);
}

void
vmap_purge(unsigned long start, unsigned long end, bool synchronous, bool force_flush)
{
	if (synchronous)
		map_ram_blocks_purge_fragmented();

	list_link purge = {&purge, &purge};
	unsigned long purged_pages = 0;
	vmap_area *va;
	list_for_each_entry(va, &vmap_area_list, list) {
		if (!(va->flags & VMAP_AREA_LAZY_FREE))
			continue;
		if (va->start < start)
			start = va->start;
		if (va->end > end)
			end = va->end;
		list_add_tail(&va->purge_list, &purge);
		va->flags = (va->flags & ~VMAP_AREA_LAZY_FREE) | VMAP_AREA_FREEING;
		purged_pages += (va->end - va->start) >> PAGE_SHIFT;
	}

	lazy_unmapped_pages -= purged_pages;
	if (purged_pages || force_flush)
		tlb_flush_kernel_range_local(start, end);

	vmap_area *tmp;
	list_for_each_entry_safe(va, tmp, &purge, purge_list)
		vmap_area_release(va);
}

vmap_area *
vmap_search_hint()
{
	return free_vmap_cache ? area_of(free_vmap_cache) : nullptr;
}

} // namespace kernel
