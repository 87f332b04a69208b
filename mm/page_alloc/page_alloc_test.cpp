// The buddy allocator on a private node (see page_alloc_fixture.h): splitting and merging,
// the watermark rule, the free and prepare checks, fallback between migrate types, the
// per-CPU lists, compound blocks, size limits, and zone choice by request flags.
#include <kernel/ktest.h>
#include <kernel/printk/panic.h>
#include <kernel/sched/sched.h>

#include "page_alloc_fixture.h"

namespace kernel {

namespace {

using page_alloc_fixture::node_swap;

constexpr gfp_t ATOMIC_QUIET = GFP_ATOMIC | __GFP_NOWARN;

unsigned long
free_blocks(const zone *z, unsigned order)
{
	return z->free_area[order].nr_free;
}

bool
on_list(const list_link *list, const page *pg)
{
	for (const list_link *l = list->next; l != list; l = l->next)
		if (l == &pg->lru)
			return true;
	return false;
}

KTEST(page_alloc, split_for_a_small_take_merges_back_to_the_full_order)
{
	static const unsigned orders[] = {0, 1, 3, 9, 10};
	for (unsigned order : orders) {
		node_swap node;
		zone *z = node.normal();
		node.release(0, 10);
		KTEST_EXPECT_EQ(free_blocks(z, 10), 1ul);
		page *pg = kernel_pages_alloc(ATOMIC_QUIET, order);
		KTEST_EXPECT(pg == node.at(0));
		// One free block of each order from the taken one up to 9 remains.
		for (unsigned o = 0; o < 10; o++)
			KTEST_EXPECT_EQ(free_blocks(z, o), o >= order ? 1ul : 0ul);
		KTEST_EXPECT_EQ(node.free_pages(z), 1024ul - (1ul << order));
		KTEST_EXPECT_EQ(page_count_raw(pg), 1);
		__free_pages(pg, order);
		KTEST_EXPECT_EQ(free_blocks(z, 10), 1ul);
		for (unsigned o = 0; o < 10; o++)
			KTEST_EXPECT_EQ(free_blocks(z, o), 0ul);
		KTEST_EXPECT_EQ(node.free_pages(z), 1024ul);
		KTEST_EXPECT_EQ(node.at(0)->mapcount, PAGE_BUDDY_MAPCOUNT);
	}
}

KTEST(page_alloc, buddies_merge_within_a_zone_only)
{
	// Normal ends at 1016; 1008 and 1016 are buddies by index but lie in different zones.
	node_swap node(1016);
	node.release(1008, 3);
	node.release(1016, 3);
	KTEST_EXPECT_EQ(free_blocks(node.normal(), 3), 1ul);
	KTEST_EXPECT_EQ(free_blocks(node.movable(), 3), 1ul);
	KTEST_EXPECT_EQ(free_blocks(node.normal(), 4), 0ul);
	// Two order-3 buddies of one zone become one order-4 block.
	node.release(1000, 3);
	node.release(992, 3);
	KTEST_EXPECT_EQ(free_blocks(node.normal(), 4), 1ul);
	KTEST_EXPECT_EQ(free_blocks(node.normal(), 3), 1ul);
	// Two order-10 blocks never merge further.
	node_swap whole;
	whole.release(0, 10);
	for (unsigned long off = 1024; off < 2048; off += 8)
		whole.release(off, 3);
	KTEST_EXPECT_EQ(free_blocks(whole.normal(), 10), 1ul);
	KTEST_EXPECT_EQ(free_blocks(whole.movable(), 10), 1ul);
}

KTEST(page_alloc, watermark_check_follows_the_reserve_rules)
{
	struct watermark_case {
		long free;
		unsigned order;
		unsigned long mark;
		int classzone;
		int mode;
		unsigned long free_blocks[3];
		bool pass;
	};
	static const watermark_case cases[] = {
		{51, 0, 50, 0, 0, {}, true},
		{50, 0, 50, 0, 0, {}, false},		// free must lie above the mark
		{51, 0, 100, 0, ALLOC_HIGH, {}, true},	// halved: 50
		{50, 0, 100, 0, ALLOC_HIGH, {}, false},
		{76, 0, 100, 0, ALLOC_HARDER, {}, true},	// a quarter off: 75
		{75, 0, 100, 0, ALLOC_HARDER, {}, false},
		{39, 0, 100, 0, ALLOC_HIGH | ALLOC_HARDER, {}, true},	// 50, then 38
		{38, 0, 100, 0, ALLOC_HIGH | ALLOC_HARDER, {}, false},
		{71, 0, 50, 1, 0, {}, true},		// lowmem reserve of class 1: 20
		{70, 0, 50, 1, 0, {}, false},
		{70, 0, 50, 0, 0, {}, true},		// class 0 has no reserve here
		// Order 2: 100 - 3 = 97 > 10; 97 - 40 = 57 > 5; then 57 - 2 x 20 = 17 > 2.
		{100, 2, 10, 0, 0, {40, 20}, true},
		{100, 2, 10, 0, 0, {40, 30}, false},	// 57 - 60 < 2
		{100, 2, 10, 0, 0, {95}, false},	// 97 - 95 = 2, not above 5
	};
	node_swap node;
	zone *z = node.normal();
	z->lowmem_reserve[1] = 20;
	for (const watermark_case &c : cases) {
		z->vm_stat[NR_FREE_PAGES] = c.free;
		for (unsigned o = 0; o < 3; o++)
			z->free_area[o].nr_free = c.free_blocks[o];
		bool pass = zone_watermark_check(z, c.order, c.mark, c.classzone, c.mode);
		if (pass != c.pass)
			ktest_fail(ktest_self, __FILE__, __LINE__,
				   "free %ld order %u mark %lu class %d mode %#x: %d", c.free, c.order,
				   c.mark, c.classzone, c.mode, pass);
	}
}

KTEST(page_alloc, a_page_freed_in_a_forbidden_state_is_reported_and_never_reused)
{
	struct bad_free_case {
		const char *what;
		unsigned long flags;
		int mapcount;
		bool mapping;
	};
	static const bad_free_case cases[] = {
		{"locked", 1ul << PG_locked, -1, false},
		{"lru", 1ul << PG_lru, -1, false},
		{"slab", 1ul << PG_slab, -1, false},
		{"reserved", 1ul << PG_reserved, -1, false},
		{"writeback", 1ul << PG_writeback, -1, false},
		{"swapcache", 1ul << PG_swapcache, -1, false},
		{"mlocked", 1ul << PG_mlocked, -1, false},
		{"mapped", 0, 0, false},
		{"mapping", 0, -1, true},
	};
	static int owner;
	for (const bad_free_case &c : cases) {
		node_swap node;
		zone *z = node.normal();
		node.release(0, 3);
		page *pg = kernel_pages_alloc(ATOMIC_QUIET, 0);
		KTEST_EXPECT(pg == node.at(0));
		pg->flags |= c.flags;
		pg->mapcount = c.mapcount;
		pg->mapping = c.mapping ? &owner : nullptr;
		__free_pages(pg, 0);
		KTEST_EXPECT(test_taint(TAINT_BAD_PAGE));
		KTEST_EXPECT_EQ(pg->mapcount, -1);
		if (node.free_pages(z) != 7)
			ktest_fail(ktest_self, __FILE__, __LINE__, "%s: the bad page was freed", c.what);
		// Every page the zone still gives is another one.
		for (int i = 0; i < 7; i++)
			KTEST_EXPECT(kernel_pages_alloc(ATOMIC_QUIET, 0) != pg);
		KTEST_EXPECT(!kernel_pages_alloc(ATOMIC_QUIET, 0));
	}
	// Flags outside the free mask are simply cleared, and an anonymous mapping dropped.
	node_swap node;
	node.release(0, 0);
	page *pg = kernel_pages_alloc(ATOMIC_QUIET, 0);
	pg->flags |= 1ul << PG_dirty | 1ul << PG_referenced | 1ul << PG_uptodate;
	pg->mapping = reinterpret_cast<void *>(reinterpret_cast<uintptr_t>(&owner) | 1);
	__free_pages(pg, 0);
	KTEST_EXPECT_EQ(node.free_pages(node.normal()), 1ul);
	KTEST_EXPECT_EQ(pg->flags & PAGE_FLAGS_CHECK_AT_PREP, 0ul);
	KTEST_EXPECT(!pg->mapping);
}

KTEST(page_alloc, a_free_block_found_corrupt_is_dropped_and_another_handed_out)
{
	node_swap node;
	node.release(0, 1);
	node.release(4, 1);
	// The block at 4 sits first on the list; a stray flag on its second page fails the
	// prepare check.
	page_flag_set(node.at(5), PG_dirty);
	page *pg = kernel_pages_alloc(ATOMIC_QUIET, 1);
	KTEST_EXPECT(pg == node.at(0));
	KTEST_EXPECT(test_taint(TAINT_BAD_PAGE));
	KTEST_EXPECT(!kernel_pages_alloc(ATOMIC_QUIET, 1));
	KTEST_EXPECT(!kernel_pages_alloc(ATOMIC_QUIET, 0));
}

KTEST(page_alloc, empty_lists_fall_back_in_the_table_order)
{
	struct fallback_case {
		int wanted;
		int present[2];		// types with a free order-2 block
		int expected;		// the type the block is taken from
		int split;		// the type its rest goes back as
	};
	static const fallback_case cases[] = {
		{MIGRATE_UNMOVABLE, {MIGRATE_RECLAIMABLE, MIGRATE_MOVABLE}, MIGRATE_RECLAIMABLE,
		 MIGRATE_RECLAIMABLE},
		{MIGRATE_UNMOVABLE, {MIGRATE_MOVABLE, MIGRATE_RESERVE}, MIGRATE_MOVABLE,
		 MIGRATE_MOVABLE},
		// Reclaimable requests claim even small stolen blocks.
		{MIGRATE_RECLAIMABLE, {MIGRATE_UNMOVABLE, MIGRATE_MOVABLE}, MIGRATE_UNMOVABLE,
		 MIGRATE_RECLAIMABLE},
		{MIGRATE_MOVABLE, {MIGRATE_RECLAIMABLE, MIGRATE_UNMOVABLE}, MIGRATE_RECLAIMABLE,
		 MIGRATE_RECLAIMABLE},
		{MIGRATE_MOVABLE, {MIGRATE_UNMOVABLE, MIGRATE_RESERVE}, MIGRATE_UNMOVABLE,
		 MIGRATE_UNMOVABLE},
		// The reserve type is the very last resort.
		{MIGRATE_MOVABLE, {MIGRATE_RESERVE, MIGRATE_RESERVE}, MIGRATE_RESERVE,
		 MIGRATE_RESERVE},
	};
	for (const fallback_case &c : cases) {
		node_swap node;
		zone *z = node.normal();
		page *blocks[2] = {node.at(0), node.at(16)};
		for (int i = 0; i < 2; i++) {
			set_page_count(blocks[i], 0);
			buddy_merge(z, blocks[i], 2, c.present[i]);
		}
		page *pg = buddy_take_block(z, 0, c.wanted);
		int source = pg == blocks[0] ? c.present[0] : pg == blocks[1] ? c.present[1] : -1;
		if (source != c.expected)
			ktest_fail(ktest_self, __FILE__, __LINE__, "wanted %d: took from %d, not %d",
				   c.wanted, source, c.expected);
		// The rest of the split block; a small steal leaves the page block's type alone.
		if (pg)
			KTEST_EXPECT(on_list(&z->free_area[1].free_list[c.split], pg + 2));
		KTEST_EXPECT_EQ(pageblock_migratetype_get(z, page_to_pfn(node.at(0))), int(MIGRATE_MOVABLE));
	}
	// Fallback looks at the largest blocks first.
	node_swap node;
	zone *z = node.normal();
	buddy_merge(z, node.at(0), 1, MIGRATE_RECLAIMABLE);
	buddy_merge(z, node.at(8), 3, MIGRATE_MOVABLE);
	KTEST_EXPECT(buddy_take_block(z, 0, MIGRATE_UNMOVABLE) == node.at(8));
}

KTEST(page_alloc, a_stolen_page_block_changes_type)
{
	node_swap node;
	zone *z = node.normal();
	node.release(0, 10);
	// An unmovable request of a whole movable page block claims it.
	page *pg = kernel_pages_alloc(ATOMIC_QUIET, 0);
	KTEST_EXPECT(pg == node.at(0));
	KTEST_EXPECT_EQ(pageblock_migratetype(pg), int(MIGRATE_UNMOVABLE));
	KTEST_EXPECT(on_list(&z->free_area[9].free_list[MIGRATE_UNMOVABLE], node.at(512)));
	__free_pages(pg, 0);
	KTEST_EXPECT(on_list(&z->free_area[10].free_list[MIGRATE_UNMOVABLE], node.at(0)));

	// With grouping off every request is unmovable, even a movable one.
	node_swap off;
	page_group_by_mobility_disabled = 1;
	off.release(0, 3);
	pg = kernel_pages_alloc(ATOMIC_QUIET | __GFP_MOVABLE, 0);
	KTEST_EXPECT(pg == off.at(0));
	KTEST_EXPECT(on_list(&off.normal()->free_area[2].free_list[MIGRATE_UNMOVABLE], off.at(4)));
	KTEST_EXPECT_EQ(pageblock_migratetype(off.at(0)), int(MIGRATE_UNMOVABLE));
}

KTEST(page_alloc, per_cpu_lists_refill_in_physical_order_and_drain)
{
	node_swap node(1024, 12, 4);
	zone *z = node.normal();
	per_cpu_pages *pcp = z->pageset;
	node.release(0, 10);
	page *taken[6];
	for (int i = 0; i < 6; i++)
		taken[i] = kernel_pages_alloc(ATOMIC_QUIET, 0);
	for (int i = 0; i < 6; i++)
		KTEST_EXPECT(taken[i] == node.at(i));
	// Two refills of four pages each, six handed out.
	KTEST_EXPECT_EQ(pcp->count, 2);
	KTEST_EXPECT_EQ(node.free_pages(z), 1016ul);
	for (int i = 0; i < 6; i++)
		__free_pages(taken[i], 0);
	KTEST_EXPECT_EQ(pcp->count, 8);
	// A cold request takes from the tail: the first page a refill gave, here the oldest
	// cached one.
	page *cold = kernel_pages_alloc(ATOMIC_QUIET | __GFP_COLD, 0);
	KTEST_EXPECT(cold != nullptr);
	KTEST_EXPECT_EQ(pcp->count, 7);
	__free_pages(cold, 0);
	pcp_drain_local();
	KTEST_EXPECT_EQ(pcp->count, 0);
	KTEST_EXPECT_EQ(node.free_pages(z), 1024ul);
	KTEST_EXPECT_EQ(free_blocks(z, 10), 1ul);

	node_swap high(1024, 4, 2);
	high.release(0, 10);
	page *four[4];
	for (page *&pg : four)
		pg = kernel_pages_alloc(ATOMIC_QUIET, 0);
	KTEST_EXPECT_EQ(high.normal()->pageset->count, 0);
	for (page *pg : four)
		__free_pages(pg, 0);
	// The fourth free reached high 4 and returned a batch of 2.
	KTEST_EXPECT_EQ(high.normal()->pageset->count, 2);
	pcp_drain_all();
	KTEST_EXPECT_EQ(high.normal()->pageset->count, 0);
	KTEST_EXPECT_EQ(free_blocks(high.normal(), 10), 1ul);
}

KTEST(page_alloc, compound_blocks_are_built_and_dismantled)
{
	node_swap node;
	zone *z = node.normal();
	node.release(0, 3);
	page *head = kernel_pages_alloc(ATOMIC_QUIET | __GFP_COMP, 2);
	KTEST_EXPECT(head == node.at(0));
	KTEST_EXPECT(page_is_head(head));
	KTEST_EXPECT_EQ(compound_order(head), 2u);
	KTEST_EXPECT(get_compound_page_dtor(head) == compound_page_release);
	for (int i = 1; i < 4; i++) {
		KTEST_EXPECT(page_is_tail(head + i));
		KTEST_EXPECT(compound_head(head + i) == head);
		KTEST_EXPECT_EQ(page_count_raw(head + i), 0);
	}
	__free_pages(head, 2);
	KTEST_EXPECT_EQ(free_blocks(z, 3), 1ul);
	for (int i = 0; i < 8; i++)
		KTEST_EXPECT_EQ(node.at(i)->flags & PAGE_FLAGS_CHECK_AT_PREP, 0ul);

	// A tail that points elsewhere is reported; the block is left out.
	head = kernel_pages_alloc(ATOMIC_QUIET | __GFP_COMP, 2);
	node.at(3)->private_ = reinterpret_cast<unsigned long>(node.at(1));
	__free_pages(head, 2);
	KTEST_EXPECT_EQ(node.free_pages(z), 4ul);
	KTEST_EXPECT(test_taint(TAINT_BAD_PAGE));
}

KTEST(page_alloc, impossible_sizes_fail_cleanly)
{
	node_swap node;
	node.release(0, 10);
	KTEST_EXPECT(!kernel_pages_alloc(ATOMIC_QUIET, 11));
	KTEST_EXPECT(!kernel_pages_alloc(ATOMIC_QUIET, 31));
	KTEST_EXPECT(!kernel_pages_alloc(ATOMIC_QUIET, 40));
	KTEST_EXPECT(!alloc_pages_exact(0xfffff000, ATOMIC_QUIET));
	KTEST_EXPECT(!alloc_pages_exact(0xffffffff, ATOMIC_QUIET));
	KTEST_EXPECT(!alloc_pages_exact((4u << 20) + 1, ATOMIC_QUIET));
	KTEST_EXPECT(!alloc_pages_exact(0, ATOMIC_QUIET));
	KTEST_EXPECT_EQ(node.free_pages(node.normal()), 1024ul);
	// An exact request keeps only the pages it covers, each independent.
	void *addr = alloc_pages_exact(5 * PAGE_SIZE + 1, ATOMIC_QUIET);
	KTEST_EXPECT(addr != nullptr);
	KTEST_EXPECT(virt_to_page(addr) == node.at(0));
	KTEST_EXPECT_EQ(node.free_pages(node.normal()), 1018ul);
	for (int i = 0; i < 6; i++)
		KTEST_EXPECT_EQ(page_count_raw(node.at(i)), 1);
	KTEST_EXPECT_EQ(page_count_raw(node.at(6)), 0);
	free_pages_exact(addr, 5 * PAGE_SIZE + 1);
	KTEST_EXPECT_EQ(node.free_pages(node.normal()), 1024ul);
	KTEST_EXPECT_EQ(free_blocks(node.normal(), 10), 1ul);
}

KTEST(page_alloc, request_flags_choose_the_zone)
{
	node_swap node;
	node.release(0, 10);
	node.release(1024, 10);
	struct zone_case {
		gfp_t gfp;
		int zone;
	};
	static const zone_case cases[] = {
		{ATOMIC_QUIET, 0},
		{ATOMIC_QUIET | __GFP_HIGHMEM, 0},
		{ATOMIC_QUIET | __GFP_MOVABLE, 0},
		{ATOMIC_QUIET | __GFP_HIGHMEM | __GFP_MOVABLE, 1},
	};
	for (const zone_case &c : cases) {
		page *pg = kernel_pages_alloc(c.gfp, 0);
		KTEST_EXPECT(pg != nullptr);
		if (pg && int(page_zone_index(pg)) != c.zone)
			ktest_fail(ktest_self, __FILE__, __LINE__, "gfp %#x: zone %u", c.gfp,
				   page_zone_index(pg));
		if (pg)
			__free_pages(pg, 0);
	}
	// A Normal-only request never takes a Movable page, even when Normal runs dry.
	for (int i = 0; i < 1024; i++)
		KTEST_EXPECT(kernel_pages_alloc(ATOMIC_QUIET, 0) != nullptr);
	KTEST_EXPECT(!kernel_pages_alloc(ATOMIC_QUIET | __GFP_HIGHMEM, 0));
	KTEST_EXPECT(kernel_pages_alloc(ATOMIC_QUIET | __GFP_HIGHMEM | __GFP_MOVABLE, 0) != nullptr);
}

KTEST(page_alloc, watermarks_hold_back_pages_for_privileged_requests)
{
	node_swap node;
	zone *z = node.normal();
	node.release(0, 4);		// 16 free pages
	z->watermark[WMARK_MIN] = 12;
	z->watermark[WMARK_LOW] = 14;
	z->watermark[WMARK_HIGH] = 16;
	// Low watermark 14 for the fast pass; the slow pass of an atomic __GFP_HIGH request
	// goes down to 12 - 12/2 = 6, then 6 - 6/4 = 5.
	// Without __GFP_HIGH only the quarter comes off: 12 - 3 = 9.
	int got = 0;
	while (page *pg = kernel_pages_alloc(ATOMIC_QUIET & ~__GFP_HIGH, 0)) {
		KTEST_EXPECT_EQ(pg->index, 0ul);
		got++;
	}
	KTEST_EXPECT_EQ(got, 16 - 9);
	got = 0;
	while (kernel_pages_alloc(ATOMIC_QUIET, 0))
		got++;
	KTEST_EXPECT_EQ(got, 9 - 5);
	// Only a request allowed the emergency reserves takes the rest, marked as such.
	page *pg = kernel_pages_alloc(ATOMIC_QUIET | __GFP_MEMALLOC, 0);
	KTEST_EXPECT(pg != nullptr);
	if (pg)
		KTEST_EXPECT_EQ(pg->index & 0xff, 1ul);
	KTEST_EXPECT(!kernel_pages_alloc(ATOMIC_QUIET | __GFP_MEMALLOC | __GFP_NOMEMALLOC, 0));
	// So does a task that is itself freeing memory (its memory-allocator flag), and only
	// while it carries the flag.
	KTEST_EXPECT(!kernel_pages_alloc(ATOMIC_QUIET, 0));
	task_struct *self = get_current();
	self->task_flags |= TF_MEMALLOC;
	pg = kernel_pages_alloc(ATOMIC_QUIET, 0);
	self->task_flags &= ~TF_MEMALLOC;
	KTEST_EXPECT(pg != nullptr);
	KTEST_EXPECT(!kernel_pages_alloc(ATOMIC_QUIET, 0));
}

KTEST(page_alloc, free_reserved_area_hands_boot_pages_over)
{
	node_swap node;
	u8 *ram = page_alloc_fixture::ram;
	unsigned long first = node.ram_offset();
	// From inside the first page to inside the fifth: pages 1 to 3 only.
	unsigned long pages = free_reserved_area(ram + 100, ram + 4 * PAGE_SIZE + 100, 0xa5, nullptr);
	KTEST_EXPECT_EQ(pages, 3ul);
	KTEST_EXPECT_EQ(node.free_pages(node.normal()), 3ul);
	KTEST_EXPECT_EQ(node.normal()->managed_pages, 3ul);
	KTEST_EXPECT(page_flag_test(node.at(first), PG_reserved));
	KTEST_EXPECT(!page_flag_test(node.at(first + 1), PG_reserved));
	KTEST_EXPECT_EQ(ram[PAGE_SIZE + 7], 0xa5);
	// The pages come back zeroed on request.
	unsigned long addr = get_zeroed_page(ATOMIC_QUIET);
	KTEST_EXPECT(addr >= reinterpret_cast<unsigned long>(ram + PAGE_SIZE));
	KTEST_EXPECT(addr < reinterpret_cast<unsigned long>(ram + 4 * PAGE_SIZE));
	if (addr)
		KTEST_EXPECT_EQ(reinterpret_cast<u8 *>(addr)[7], 0);
	free_page(addr);
	KTEST_EXPECT_EQ(free_reserved_area(reinterpret_cast<void *>(0xfffff001),
					   reinterpret_cast<void *>(0xffffffff), -1, nullptr), 0ul);
}

} // namespace

} // namespace kernel
