// Inside the vmalloc range: the address-range records, the kernel page-table walks and the
// vm_map_ram blocks, shared by the files of this folder.
//
// Exclusion: one processor and no kernel preemption. The tree, the list, the search hint
// and the block lists change only in process context, in sections that do not sleep;
// interrupt handlers only push onto the deferred-free list (lock-free).
#pragma once

#include <asm/mm/pgtable.h>
#include <kernel/locking/rcu_head.h>
#include <kernel/mm/page.h>
#include <kernel/mm/vmalloc.h>
#include <kernel/printk/panic.h>
#include <lib/list.h>
#include <lib/tree/rbtree.h>

namespace kernel {

// vmap_area flags.
constexpr u32 VMAP_AREA_LAZY_FREE = 0x1;	// unmapped, TLB not flushed yet
constexpr u32 VMAP_AREA_FREEING = 0x2;		// on a purge in progress
constexpr u32 VMAP_AREA_HAS_AREA = 0x4;	// area points at the vmalloc_area

// One allocated range [start, end) of the vmalloc range.
struct vmap_area {
	unsigned long start;
	unsigned long end;	// page aligned
	u32 flags;
	rbtree_node tree_node;	// area tree, by start
	list_link list;		// area list, address order
	list_link purge_list;	// while being purged
	vmalloc_area *area;	// while VMAP_AREA_HAS_AREA
	rcu_head rcu;
};

// Pages of the whole vmalloc range (0x3ffcd pages).
constexpr unsigned long VMALLOC_TOTAL = VMALLOC_END - VMALLOC_START;

// Pages that may be lazily unmapped before a purge: 32 MiB.
constexpr unsigned long VMAP_LAZY_LIMIT_PAGES = 8192;

// Programming errors of callers are fatal.
[[noreturn]] inline void
vmalloc_bug(int line)
{
	panic("kernel BUG at mm/vmalloc:%d!\n", line);
}

inline unsigned long
page_round_up(unsigned long size)
{
	return (size + PAGE_SIZE - 1) & ~(PAGE_SIZE - 1);
}

// The vmalloc family's worker (vmalloc.cpp): a mapped, page-granular block of size bytes
// in [start, end), or null.
[[nodiscard]] void *vmalloc_range_alloc(unsigned long size, unsigned long align,
					unsigned long start, unsigned long end, gfp_t gfp,
					pgprot_t prot, int node, const void *caller);

// Area records (vmap_area.cpp).
extern list_link vmap_area_list;
extern unsigned long lazy_unmapped_pages;
// A new range of size bytes aligned to align within [lower, upper), or an error pointer:
// -ENOMEM without a record, -EBUSY when the range has no room even after a purge.
[[nodiscard]] vmap_area *alloc_vmap_area(unsigned long size, unsigned long align,
					 unsigned long lower, unsigned long upper, int node,
					 gfp_t gfp);
// The range that holds addr, or null.
[[nodiscard]] vmap_area *find_vmap_area(unsigned long addr);
// Unmaps the range and frees it lazily.
void vmap_area_unmap_lazy(vmap_area *va);
// Frees an already unmapped range lazily.
void vmap_area_free_lazy(vmap_area *va);
// Flushes the lazily freed ranges (with [start, end) at least when force_flush) and
// releases them; synchronous purges first retire the fragmented map_ram blocks.
void vmap_purge(unsigned long start, unsigned long end, bool synchronous, bool force_flush);
// The search-hint state, for the tests.
[[nodiscard]] vmap_area *vmap_search_hint();

// The kernel page tables (kernel_range.cpp). Maps one page per 4 KiB of [addr, end): the
// number of pages mapped, or -ENOMEM.
[[nodiscard]] int kernel_range_map(unsigned long addr, unsigned long end, pgprot_t prot,
				   page **pages);
void kernel_range_unmap(unsigned long addr, unsigned long end);
// Makes sure every directory slot of [addr, end) has a page table; 0 or -ENOMEM. With
// ptes, each page's entry address is stored there in order.
[[nodiscard]] int kernel_range_tables_alloc(unsigned long addr, unsigned long end, u32 **ptes);
// The entry of a vmalloc address, or null when its slot has no table.
[[nodiscard]] pte_t *kernel_pte_lookup(unsigned long addr);

// vm_map_ram blocks (map_ram.cpp): the synchronous purge's first step, and whether any
// block has dirty pages (widening [*start, *end) over them).
void map_ram_blocks_purge_fragmented();
bool map_ram_blocks_dirty_range(unsigned long *start, unsigned long *end);
void map_ram_boot_setup();

} // namespace kernel
