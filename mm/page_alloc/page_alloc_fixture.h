// A private node for the allocator's tests and benchmarks: two zones of its own over 2048
// page descriptors of its own, swapped in for the real node and memory map (interrupts
// off) and swapped back out at the end. Only the descriptors are real; the pages behind
// them lie beyond RAM, except for a small page-aligned buffer in the image at the start of
// the Normal zone's span, so only those pages may be zeroed or written.
#pragma once

#include <kernel/irq/irqflags.h>
#include <lib/string.h>

#include "internal.h"

namespace kernel::page_alloc_fixture {

constexpr unsigned long SPAN = 2 * pageblock_nr_pages;
constexpr unsigned long RAM_PAGES = 8;

inline page descriptors[SPAN];
inline unsigned long block_flags[MAX_NR_ZONES][2];
inline per_cpu_pages pagesets[MAX_NR_ZONES];
alignas(RAM_PAGES * PAGE_SIZE) inline u8 ram[RAM_PAGES * PAGE_SIZE];

class node_swap {
public:
	// normal_pages frames of "Normal" from the start, the rest of the span "Movable";
	// per-CPU lists with the given high mark and batch. All pages start reserved.
	explicit node_swap(unsigned long normal_pages = pageblock_nr_pages, int pcp_high = 0,
			   int pcp_batch = 1)
		: irq(local_irq_save())
	{
		memcpy(&saved_node, &pgdat, sizeof(pgdat));
		memcpy(saved_stat, vm_stat, sizeof(vm_stat));
		saved_map = mem_map;
		saved_first = mem_map_first_pfn;
		saved_grouping = page_group_by_mobility_disabled;
		saved_mask = alloc_flags_allowed_mask;
		saved_totalram = totalram_pages;

		ram_pfn = (reinterpret_cast<uintptr_t>(ram) - 0x80000000) >> PAGE_SHIFT;
		base = ram_pfn & ~(pageblock_nr_pages - 1);
		mem_map = descriptors;
		mem_map_first_pfn = base;
		memset(vm_stat, 0, sizeof(vm_stat));
		memset(&pgdat, 0, sizeof(pgdat));
		memset(block_flags, 0, sizeof(block_flags));
		page_group_by_mobility_disabled = 0;
		alloc_flags_allowed_mask = GFP_ALLOWED_ALL;

		zone_init(0, "Normal", base, normal_pages, pcp_high, pcp_batch);
		zone_init(1, "Movable", base + normal_pages, SPAN - normal_pages, pcp_high, pcp_batch);
		zonelist *zl = &pgdat.node_zonelists[0];
		zl->_zonerefs[0] = {&pgdat.node_zones[1], 1};
		zl->_zonerefs[1] = {&pgdat.node_zones[0], 0};
		zl->_zonerefs[2] = {nullptr, 0};
		pgdat.nr_zones = 2;
		pgdat.node_start_pfn = base;
		pgdat.node_spanned_pages = pgdat.node_present_pages = SPAN;
		for (unsigned long i = 0; i < SPAN; i++) {
			page *pg = &descriptors[i];
			memset(pg, 0, sizeof(*pg));
			pg->flags = (i >= normal_pages ? 1ul << ZONE_SHIFT : 0) | 1ul << PG_reserved;
			pg->mapcount = -1;
			pg->count = 1;
			list_init(&pg->lru);
		}
	}

	~node_swap()
	{
		memcpy(&pgdat, &saved_node, sizeof(pgdat));
		memcpy(vm_stat, saved_stat, sizeof(vm_stat));
		mem_map = saved_map;
		mem_map_first_pfn = saved_first;
		page_group_by_mobility_disabled = saved_grouping;
		alloc_flags_allowed_mask = saved_mask;
		totalram_pages = saved_totalram;
		local_irq_restore(irq);
	}

	node_swap(const node_swap &) = delete;
	node_swap &operator=(const node_swap &) = delete;

	zone *normal() { return &pgdat.node_zones[0]; }
	zone *movable() { return &pgdat.node_zones[1]; }
	page *at(unsigned long offset) { return &descriptors[offset]; }
	unsigned long offset_of(const page *pg) { return static_cast<unsigned long>(pg - descriptors); }
	// The first page of the buffer in RAM, as an offset into the span.
	unsigned long ram_offset() const { return ram_pfn - base; }

	// Hands a reserved block to the allocator as the boot hand-over does.
	void release(unsigned long offset, unsigned order)
	{
		for (unsigned long i = 0; i < 1ul << order; i++) {
			page_flag_clear(at(offset + i), PG_reserved);
			set_page_count(at(offset + i), 0);
		}
		page_zone(at(offset))->managed_pages += 1ul << order;
		buddy_release_block(at(offset), order);
	}

	unsigned long free_pages(const zone *z) const
	{
		return static_cast<unsigned long>(zone_page_state_raw(z, NR_FREE_PAGES));
	}

private:
	void zone_init(int idx, const char *name, unsigned long start, unsigned long pages,
		       int pcp_high, int pcp_batch)
	{
		zone *z = &pgdat.node_zones[idx];
		z->name = name;
		z->zone_pgdat = &pgdat;
		z->zone_start_pfn = start;
		z->spanned_pages = z->present_pages = pages;
		z->pageblock_flags = block_flags[idx];
		for (free_area &area : z->free_area)
			for (list_link &list : area.free_list)
				list_init(&list);
		per_cpu_pages *pcp = &pagesets[idx];
		pcp->count = 0;
		pcp->high = pcp_high;
		pcp->batch = pcp_batch;
		for (list_link &list : pcp->lists)
			list_init(&list);
		z->pageset = pcp;
		// Every page block starts movable.
		for (unsigned long pfn = start & ~(pageblock_nr_pages - 1); pfn < start + pages;
		     pfn += pageblock_nr_pages)
			pageblock_migratetype_set_in(z, pfn, MIGRATE_MOVABLE);
	}

	u32 irq;
	pglist_data saved_node;
	long saved_stat[NR_VM_ZONE_STAT_ITEMS];
	page *saved_map;
	unsigned long saved_first;
	int saved_grouping;
	gfp_t saved_mask;
	unsigned long saved_totalram;
	unsigned long ram_pfn;
	unsigned long base;
};

} // namespace kernel::page_alloc_fixture
