// memblock on arrays of the tests' own: merging, the region limit, cutting, and the
// top-down search over a memory map swapped in for the duration of a case.
#include <kernel/errno.h>
#include <kernel/ktest.h>
#include <kernel/mm/memblock.h>
#include <lib/string.h>

namespace kernel {

namespace {

region_entry test_regions[INIT_MEMBLOCK_REGIONS];
region_entry test_reserved_regions[INIT_MEMBLOCK_REGIONS];

region_array
empty_array(region_entry *entries, const char *name)
{
	memset(entries, 0, sizeof(region_entry) * INIT_MEMBLOCK_REGIONS);
	return {1, INIT_MEMBLOCK_REGIONS, 0, entries, name, false};
}

struct range_in {
	phys_addr_t base, size;
	int node;
};

struct merge_case {
	const char *what;
	range_in added[4];
	unsigned long count;
	region_entry expected[3];
};

const merge_case merge_cases[] = {
	{"touching ranges merge", {{0x1000, 0x1000, 0}, {0x2000, 0x1000, 0}}, 1,
	 {{0x1000, 0x2000, 0, 0}}},
	{"overlapping ranges merge", {{0x1000, 0x3000, 0}, {0x2000, 0x3000, 0}}, 1,
	 {{0x1000, 0x4000, 0, 0}}},
	{"disjoint ranges stay apart", {{0x5000, 0x1000, 0}, {0x1000, 0x1000, 0}}, 2,
	 {{0x1000, 0x1000, 0, 0}, {0x5000, 0x1000, 0, 0}}},
	{"a range over a gap joins both sides",
	 {{0x1000, 0x1000, 0}, {0x3000, 0x1000, 0}, {0x0, 0x5000, 0}}, 1,
	 {{0x0, 0x5000, 0, 0}}},
	{"other nodes do not merge", {{0x1000, 0x1000, 0}, {0x2000, 0x1000, 1}}, 2,
	 {{0x1000, 0x1000, 0, 0}, {0x2000, 0x1000, 0, 1}}},
	{"the end of the address space caps a range", {{0xfffff000, 0x2000, 0}}, 1,
	 {{0xfffff000, 0xfff, 0, 0}}},
	{"an empty range adds nothing", {{0x1000, 0x1000, 0}, {0x8000, 0, 0}}, 1,
	 {{0x1000, 0x1000, 0, 0}}},
};

} // namespace

KTEST(memblock, ranges_merge_sorted_and_without_overlap)
{
	for (const merge_case &c : merge_cases) {
		region_array array = empty_array(test_regions, "memory");
		for (const range_in &r : c.added)
			if (r.size || r.base)
				KTEST_EXPECT_EQ(memblock_range_merge_in(&array, r.base, r.size, r.node, 0), 0);
		if (array.count != c.count)
			ktest_fail(ktest_self, __FILE__, __LINE__, "%s: %lu regions", c.what, array.count);
		phys_addr_t total = 0;
		for (unsigned long i = 0; i < c.count && i < array.count; i++) {
			const region_entry &got = array.regions[i], &want = c.expected[i];
			if (got.base != want.base || got.size != want.size || got.node != want.node)
				ktest_fail(ktest_self, __FILE__, __LINE__, "%s: region %lu is %#x+%#x",
					   c.what, i, got.base, got.size);
			total += want.size;
		}
		KTEST_EXPECT_EQ(array.total_size, total);
	}
}

KTEST(memblock, the_129th_region_is_refused_and_nothing_changes)
{
	region_array array = empty_array(test_reserved_regions, "reserved");
	for (phys_addr_t i = 0; i < INIT_MEMBLOCK_REGIONS; i++)
		KTEST_EXPECT_EQ(memblock_range_merge_in(&array, i * 0x2000, 0x1000, 0, 0), 0);
	KTEST_EXPECT_EQ(array.count, INIT_MEMBLOCK_REGIONS);
	phys_addr_t total = array.total_size;

	// A new region needs a slot and is refused whole, with the array as it was.
	KTEST_EXPECT_EQ(memblock_range_merge_in(&array, 0x1000000, 0x1000, 0, 0), -ENOMEM);
	KTEST_EXPECT_EQ(memblock_range_merge_in(&array, 0x1000, 0x2000, 0, 0), -ENOMEM);
	KTEST_EXPECT_EQ(array.count, INIT_MEMBLOCK_REGIONS);
	KTEST_EXPECT_EQ(array.total_size, total);
	KTEST_EXPECT_EQ(array.regions[1].base, 0x2000u);
	// A range already covered needs no slot.
	KTEST_EXPECT_EQ(memblock_range_merge_in(&array, 0x2000, 0x800, 0, 0), 0);
	KTEST_EXPECT_EQ(array.total_size, total);
}

KTEST(memblock, cutting_splits_and_empties_regions)
{
	region_array array = empty_array(test_regions, "memory");
	KTEST_EXPECT_EQ(memblock_range_merge_in(&array, 0x0, 0x10000, 0, 0), 0);
	KTEST_EXPECT_EQ(memblock_range_cut(&array, 0x4000, 0x2000), 0);
	KTEST_EXPECT_EQ(array.count, 2ul);
	KTEST_EXPECT_EQ(array.regions[0].size, 0x4000u);
	KTEST_EXPECT_EQ(array.regions[1].base, 0x6000u);
	KTEST_EXPECT_EQ(array.total_size, 0xe000u);
	KTEST_EXPECT_EQ(memblock_range_cut(&array, 0x0, 0x20000), 0);
	// An emptied array keeps one empty entry without a node.
	KTEST_EXPECT_EQ(array.count, 1ul);
	KTEST_EXPECT_EQ(array.regions[0].size, 0u);
	KTEST_EXPECT_EQ(array.regions[0].node, MEMBLOCK_NO_NODE);
	KTEST_EXPECT_EQ(array.total_size, 0u);
}

namespace {

// Runs a case with memblock's arrays replaced by the test's; the real ones come back after.
struct memblock_swap {
	memblock_record saved = memblock;
	memblock_swap(region_array memory, region_array reserved)
	{
		memblock.memory = memory;
		memblock.reserved = reserved;
		memblock.current_limit = MEMBLOCK_ALLOC_ANYWHERE;
	}
	~memblock_swap() { memblock = saved; }
};

} // namespace

KTEST(memblock, space_is_found_top_down_in_free_gaps)
{
	memblock_swap swap(empty_array(test_regions, "memory"),
			   empty_array(test_reserved_regions, "reserved"));
	KTEST_EXPECT_EQ(memblock_region_add(0x0, 0x100000, 0), 0);
	KTEST_EXPECT_EQ(memblock_reserve(0xf0000, 0x10000), 0);
	KTEST_EXPECT_EQ(memblock_reserve(0x80000, 0x1000), 0);

	KTEST_EXPECT_EQ(memblock_space_find(0, 0, 0x1000, 0x1000), 0xef000u);
	KTEST_EXPECT_EQ(memblock_space_find(0, 0x80000, 0x1000, 0x1000), 0x7f000u);
	KTEST_EXPECT_EQ(memblock_space_find(0, 0x80000, 0x800, 0x10000), 0x70000u);
	// Nothing fits, and the first page is never handed out.
	KTEST_EXPECT_EQ(memblock_space_find(0, 0, 0x80000, 0x1000), 0u);
	KTEST_EXPECT_EQ(memblock_space_find(0, 0x2000, 0x1000, 0x1000), 0x1000u);
	KTEST_EXPECT_EQ(memblock_space_find(0, 0x1800, 0x1000, 0x1000), 0u);
	KTEST_EXPECT_EQ(memblock_space_find(0, 0, 0xfffff000, 0x1000), 0u);

	// An allocation reserves what it found.
	phys_addr_t p = memblock_phys_alloc_below(0x1000, 0x1000, 0x80000);
	KTEST_EXPECT_EQ(p, 0x7f000u);
	KTEST_EXPECT(memblock_range_is_reserved(0x7f000, 0x1000));
	KTEST_EXPECT(!memblock_range_is_reserved(0x7e000, 0x1000));
	KTEST_EXPECT_EQ(memblock_phys_alloc_below(0x1000, 0x1000, 0x80000), 0x7e000u);
	KTEST_EXPECT(memblock_addr_is_ram(0xfffff) && !memblock_addr_is_ram(0x100000));

	// The free ranges lowest first: memory minus every reserved range.
	const phys_addr_t expected[][2] = {{0x0, 0x7e000}, {0x81000, 0xf0000}};
	u64 position = MEMBLOCK_POSITION_START;
	unsigned n = 0;
	for (;;) {
		phys_addr_t start, end;
		memblock_free_range_next(&position, NUMA_NO_NODE, &memblock.memory,
					 &memblock.reserved, &start, &end, nullptr);
		if (position == MEMBLOCK_POSITION_START)
			break;
		if (n < 2 && (start != expected[n][0] || end != expected[n][1]))
			ktest_fail(ktest_self, __FILE__, __LINE__, "free range %u: %#x-%#x", n, start,
				   end);
		n++;
	}
	KTEST_EXPECT_EQ(n, 2u);
	KTEST_EXPECT_EQ(memblock_ram_size_below(0x40), 0x40000u);
}

} // namespace kernel
