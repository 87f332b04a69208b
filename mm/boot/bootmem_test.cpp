// The boot bitmap allocator on nodes of the tests' own: a node over a small page-aligned
// buffer for allocations, and a node over made-up frames for the hand-over (whose releases
// are only recorded).
#include <kernel/errno.h>
#include <kernel/ktest.h>
#include <lib/list.h>
#include <lib/string.h>

#include "boot_memory.h"
#include "bootmem_internal.h"

namespace kernel {

namespace {

constexpr unsigned BUFFER_PAGES = 17;
// 16384-aligned, so that a node may start one page in, at an odd frame, and a goal's
// rounding to four pages is known.
alignas(16384) u8 node_memory[BUFFER_PAGES * BOOT_PAGE_SIZE];
u32 node_bitmap[4];

unsigned long
buffer_pfn()
{
	return boot_virt_to_phys(node_memory) >> BOOT_PAGE_SHIFT;
}

// A node over frames [first, first + pages) of the buffer, all free.
bootmem_node_map
buffer_node(unsigned first, unsigned pages)
{
	bootmem_node_map map{};
	bootmem_map_prepare(&map, node_bitmap, buffer_pfn() + first, buffer_pfn() + first + pages);
	(void)mark_bootmem_node(&map, map.first_pfn, map.end_pfn, false, 0);
	return map;
}

uintptr_t
offset_in_buffer(const void *p)
{
	return uintptr_t(p) - uintptr_t(node_memory);
}

uintptr_t
phys_of(unsigned page)
{
	return boot_virt_to_phys(node_memory + page * BOOT_PAGE_SIZE);
}

} // namespace

KTEST(bootmem, small_blocks_share_a_page_at_their_alignment)
{
	bootmem_node_map map = buffer_node(0, 16);
	memset(node_memory, 0xaa, BOOT_PAGE_SIZE);
	void *a = alloc_bootmem_bdata(&map, 100, 32, 0, 0);
	void *b = alloc_bootmem_bdata(&map, 100, 32, 0, 0);
	KTEST_EXPECT_EQ(offset_in_buffer(a), 0u);
	KTEST_EXPECT_EQ(offset_in_buffer(b), 128u);
	// Returned memory is zeroed; what lies behind it is not touched.
	KTEST_EXPECT_EQ(static_cast<u8 *>(b)[99], 0);
	KTEST_EXPECT_EQ(node_memory[228], 0xaa);
	// A page-sized block starts on the next page, not inside the shared one.
	void *c = alloc_bootmem_bdata(&map, BOOT_PAGE_SIZE, BOOT_PAGE_SIZE, 0, 0);
	KTEST_EXPECT_EQ(offset_in_buffer(c), uintptr_t(BOOT_PAGE_SIZE));
}

namespace {

struct alloc_case {
	const char *what;
	unsigned node_first, node_pages;
	size_t size, align;
	unsigned goal_page;	// page of the buffer, or ~0u for no goal
	long expected_page;	// page of the buffer, -1 for none
};

const alloc_case alloc_cases[] = {
	{"a goal inside the node starts the search", 0, 16, 4096, 4096, 5, 5},
	{"an 8192 alignment is absolute on an odd first frame", 1, 16, 4096, 8192, ~0u, 2},
	{"a goal is rounded up to the alignment", 0, 16, 4096, 16384, 5, 8},
	{"the whole node", 0, 16, 16 * 4096, 4096, ~0u, 0},
	{"more than the node holds", 0, 16, 16 * 4096 + 1, 4096, ~0u, -1},
	{"a size near the top of the address space does not wrap", 0, 16, 0xfffff000u, 4096,
	 ~0u, -1},
};

} // namespace

KTEST(bootmem, allocations_honour_goal_alignment_and_size)
{
	for (const alloc_case &c : alloc_cases) {
		bootmem_node_map map = buffer_node(c.node_first, c.node_pages);
		uintptr_t goal = c.goal_page == ~0u ? 0 : phys_of(c.goal_page);
		void *p = alloc_bootmem_bdata(&map, c.size, c.align, goal, 0);
		long page = p ? long(offset_in_buffer(p) / BOOT_PAGE_SIZE) : -1;
		if (page != c.expected_page || (p && offset_in_buffer(p) % BOOT_PAGE_SIZE))
			ktest_fail(ktest_self, __FILE__, __LINE__, "%s: page %ld, not %ld", c.what,
				   page, c.expected_page);
	}
}

KTEST(bootmem, a_goal_beyond_free_memory_is_dropped_once)
{
	list_link nodes;
	list_init(&nodes);
	bootmem_node_map map = buffer_node(0, 8);
	list_add_tail(&map.link, &nodes);

	// A goal at the node's end skips the node; the retry without a goal succeeds.
	void *p = bootmem_alloc_retrying(&nodes, 4096, 4096, phys_of(8));
	KTEST_EXPECT(p && offset_in_buffer(p) == 0);
	// Nothing free above the goal: the retry searches from the node's first frame.
	(void)mark_bootmem_node(&map, map.first_pfn + 4, map.end_pfn, true, 0);
	p = bootmem_alloc_retrying(&nodes, 4096, 4096, phys_of(5));
	KTEST_EXPECT(p && offset_in_buffer(p) == BOOT_PAGE_SIZE);
	// Exhausted: null, never a block that overlaps taken pages.
	KTEST_EXPECT(bootmem_alloc_retrying(&nodes, 3 * 4096, 4096, 0) == nullptr);
	KTEST_EXPECT(bootmem_alloc_retrying(&nodes, 2 * 4096, 4096, 0) != nullptr);
	KTEST_EXPECT(bootmem_alloc_retrying(&nodes, 1, 4, 0) == nullptr);
	// A limit at the node's first frame leaves nothing to search.
	bootmem_node_map fresh = buffer_node(0, 8);
	KTEST_EXPECT(alloc_bootmem_bdata(&fresh, 4096, 4096, 0, phys_of(0)) == nullptr);
	KTEST_EXPECT(alloc_bootmem_bdata(&fresh, 4096, 4096, 0, phys_of(1)) != nullptr);
}

KTEST(bootmem, an_exclusive_reservation_of_taken_pages_changes_nothing)
{
	bootmem_node_map map = buffer_node(0, 16);
	unsigned long first = map.first_pfn;
	KTEST_EXPECT_EQ(mark_bootmem_node(&map, first + 4, first + 6, true, 0), 0);
	u32 before = node_bitmap[0];
	KTEST_EXPECT_EQ(mark_bootmem_node(&map, first + 2, first + 8, true, BOOTMEM_EXCLUSIVE),
			-EBUSY);
	KTEST_EXPECT_EQ(node_bitmap[0], before);
	KTEST_EXPECT_EQ(mark_bootmem_node(&map, first + 2, first + 8, true, 0), 0);
	KTEST_EXPECT_EQ(node_bitmap[0], 0xffff00fcu);
}

namespace {

struct release_record {
	unsigned long pfn;
	unsigned order;
};
release_record releases[40];
unsigned release_count;

void
release_recorded(unsigned long pfn, unsigned order)
{
	if (release_count < 40)
		releases[release_count] = {pfn, order};
	release_count++;
}

} // namespace

KTEST(bootmem, the_hand_over_frees_aligned_runs_of_32_as_one_block)
{
	// Made-up frames: nothing is touched but the bitmap.
	constexpr unsigned long FIRST = 0x40000;
	bootmem_node_map map{};
	bootmem_map_prepare(&map, node_bitmap, FIRST, FIRST + 70);
	(void)mark_bootmem_node(&map, FIRST, FIRST + 70, false, 0);
	(void)mark_bootmem_node(&map, FIRST + 33, FIRST + 34, true, 0);
	release_count = 0;
	unsigned long released = free_all_bootmem_core(&map, release_recorded);

	// Frames 0-31 as one order-5 block, 32 and 34-63 and 64-69 one by one, then the bitmap.
	KTEST_EXPECT_EQ(released, 32ul + 31 + 6 + 1);
	KTEST_EXPECT_EQ(releases[0].pfn, FIRST);
	KTEST_EXPECT_EQ(releases[0].order, 5u);
	KTEST_EXPECT_EQ(releases[1].pfn, FIRST + 32);
	KTEST_EXPECT_EQ(releases[2].pfn, FIRST + 34);
	KTEST_EXPECT_EQ(releases[2].order, 0u);
	KTEST_EXPECT_EQ(release_count, 1u + 31 + 6 + 1);
	KTEST_EXPECT_EQ(releases[release_count - 2].pfn, FIRST + 69);
	KTEST_EXPECT_EQ(releases[release_count - 1].pfn,
			boot_virt_to_phys(node_bitmap) >> BOOT_PAGE_SHIFT);
	KTEST_EXPECT(map.bitmap == nullptr);
	// A node without a bitmap gives nothing.
	KTEST_EXPECT(alloc_bootmem_bdata(&map, 8, 8, 0, 0) == nullptr);
}

} // namespace kernel
