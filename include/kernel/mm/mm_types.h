// The page descriptor: one 32-byte record per physical page frame, all in one array
// (mem_map) indexed by frame number from the node's first frame rounded down to 1024.
// Only memory management looks inside it; the rest of the kernel uses <kernel/page.h>.
#pragma once

#include <kernel/mm/page.h>
#include <kernel/types.h>
#include <lib/list.h>

namespace kernel {

struct page {
	// Bits 0-21 the page flags below, bit 31 the zone index.
	unsigned long flags;
	// The owning address_space; an anonymous page's record with bit 0 set; null for free
	// and kernel pages.
	void *mapping;
	// The page's index in its mapping. While free or on a per-CPU list: its free migrate
	// type; the first byte is the taken-from-reserves mark after allocation.
	unsigned long index;
	// -1 when no page table maps the page; -128 marks the head of a free buddy block.
	int mapcount;
	// 0 for free pages, 1 after allocation.
	int count;
	// A free list, per-CPU list or LRU list; in the second page of a compound block the
	// first word is the destructor and the second the order.
	list_link lru;
	// The order of a free buddy block (head page); the head page in compound tails;
	// otherwise owner data.
	unsigned long private_;
};
static_assert(sizeof(page) == 32 || sizeof(void *) != 4, "the memory map sizes descriptors at 32 bytes");

// Page flag bits, by the names page dumps print.
enum page_flag_bit : unsigned {
	PG_locked = 0,
	PG_error = 1,
	PG_referenced = 2,
	PG_uptodate = 3,
	PG_dirty = 4,
	PG_lru = 5,
	PG_active = 6,
	PG_slab = 7,
	PG_owner_priv_1 = 8,
	PG_arch_1 = 9,
	PG_reserved = 10,
	PG_private = 11,
	PG_private_2 = 12,
	PG_writeback = 13,
	PG_head = 14,
	PG_tail = 15,
	PG_swapcache = 16,
	PG_mappedtodisk = 17,
	PG_reclaim = 18,
	PG_swapbacked = 19,
	PG_unevictable = 20,
	PG_mlocked = 21,
	NR_PAGE_FLAGS = 22,
};

constexpr unsigned long PAGE_FLAGS_CHECK_AT_FREE = 0x313ce1;
constexpr unsigned long PAGE_FLAGS_CHECK_AT_PREP = 0x3fffff;
constexpr unsigned ZONE_SHIFT = 31;

inline bool page_flag_test(const page *pg, page_flag_bit bit) { return pg->flags & (1ul << bit); }
inline void page_flag_set(page *pg, page_flag_bit bit) { pg->flags |= 1ul << bit; }
inline void page_flag_clear(page *pg, page_flag_bit bit) { pg->flags &= ~(1ul << bit); }
inline unsigned page_zone_index(const page *pg) { return pg->flags >> ZONE_SHIFT; }

// The descriptor array and the frame number of its first entry: frame n is described by
// mem_map[n - mem_map_first_pfn]. The memory-map set-up at boot fills both.
extern page *mem_map;
extern unsigned long mem_map_first_pfn;

// virt_to_page in line, for the allocators' free paths: the descriptor of a kernel-segment
// address.
inline page *
kseg0_address_page(const void *addr)
{
	return mem_map + (((reinterpret_cast<uintptr_t>(addr) - 0x80000000u) >> PAGE_SHIFT) -
			  mem_map_first_pfn);
}

// The map count of the head page of a free buddy block.
constexpr int PAGE_BUDDY_MAPCOUNT = -128;

inline int page_count_raw(const page *pg) { return __atomic_load_n(&pg->count, __ATOMIC_RELAXED); }
inline void set_page_count(page *pg, int v) { __atomic_store_n(&pg->count, v, __ATOMIC_RELAXED); }
// Drops one reference; true when it was the last.
inline bool
page_ref_dec_and_test(page *pg)
{
	return __atomic_sub_fetch(&pg->count, 1, __ATOMIC_SEQ_CST) == 0;
}

inline bool page_is_tail(const page *pg) { return page_flag_test(pg, PG_tail); }
inline bool page_is_head(const page *pg) { return page_flag_test(pg, PG_head); }

// The first page of the compound block a page belongs to (the page itself otherwise).
inline page *
compound_head(page *pg)
{
	return page_is_tail(pg) ? reinterpret_cast<page *>(pg->private_) : pg;
}

// Takes a reference on a page a user mapping shows: on the head for a page of a compound
// block, and on the page itself.
inline void
page_ref_get(page *pg)
{
	page *head = compound_head(pg);
	__atomic_add_fetch(&head->count, 1, __ATOMIC_SEQ_CST);
	if (head != pg)
		__atomic_add_fetch(&pg->count, 1, __ATOMIC_SEQ_CST);
}

// A compound block keeps its destructor and order in the second page's LRU link.
using compound_page_dtor = void (*)(page *);

inline unsigned
compound_order(const page *pg)
{
	return page_is_head(pg) ? static_cast<unsigned>(reinterpret_cast<uintptr_t>(pg[1].lru.prev)) : 0;
}

inline void
set_compound_order(page *pg, unsigned order)
{
	pg[1].lru.prev = reinterpret_cast<list_link *>(static_cast<uintptr_t>(order));
}

inline compound_page_dtor
get_compound_page_dtor(const page *pg)
{
	return reinterpret_cast<compound_page_dtor>(pg[1].lru.next);
}

inline void
set_compound_page_dtor(page *pg, compound_page_dtor dtor)
{
	pg[1].lru.next = reinterpret_cast<list_link *>(dtor);
}

} // namespace kernel
