// The per-CPU allocator seen from its callers (alignment, zeroing, reuse, the even sizes of
// the area map) and from its chunks' maps (merging on free, chunks made and given back).
#include <kernel/ktest.h>
#include <kernel/workqueue/work_queue.h>
#include <kernel/mm/gfp.h>
#include <kernel/mm/percpu/percpu.h>
#include <kernel/printk/printk.h>
#include <lib/string.h>

#include "percpu_chunk.h"
#include "percpu_layout.h"

namespace kernel {

namespace {

uintptr_t
addr_of(const void *p)
{
	return reinterpret_cast<uintptr_t>(p);
}

bool
all_zero(const void *p, size_t size)
{
	const u8 *b = static_cast<const u8 *>(p);
	for (size_t i = 0; i < size; i++)
		if (b[i])
			return false;
	return true;
}

} // namespace

KTEST(percpu_alloc, the_boot_layout_is_one_dynamic_unit_and_its_dump_shows_it)
{
	KTEST_EXPECT(pcpu_first_chunk && pcpu_first_chunk->immutable);
	KTEST_EXPECT_EQ(addr_of(pcpu_first_chunk->base_addr) % 4096, 0u);
	u32 boot_mark = ktest_log_mark();
	percpu_layout_dump(KERN_DEBUG, &pcpu_boot_layout);
	KTEST_EXPECT(ktest_logged_since(boot_mark, "pcpu-alloc: s0 r0 d32768 u32768 alloc=1*32768"));
	KTEST_EXPECT(ktest_logged_since(boot_mark, "pcpu-alloc: [0] 0 "));

	// Two units per allocation of two groups, one unit without a CPU.
	unsigned int map0[2] = {0, NR_CPUS}, map1[2] = {NR_CPUS, NR_CPUS};
	pcpu_group_info groups[2] = {{2, 0, map0}, {2, 65536, map1}};
	pcpu_alloc_info info = {.static_size = 4096, .reserved_size = 8192, .dyn_size = 20480,
				.unit_size = 32768, .atom_size = 4096, .alloc_size = 65536,
				.nr_groups = 2, .groups = groups};
	u32 mark = ktest_log_mark();
	percpu_layout_dump(KERN_INFO, &info);
	KTEST_EXPECT(ktest_logged_since(mark, "pcpu-alloc: s4096 r8192 d20480 u32768 alloc=16*4096"));
	KTEST_EXPECT(ktest_logged_since(mark, "pcpu-alloc: [0] 0 - [1] - - "));

	// The checks name the first rule a layout breaks.
	KTEST_EXPECT_STREQ(percpu_layout_check(&info, pcpu_first_chunk->base_addr),
			   "pcpu_verify_alloc_info(ai) < 0");
	info.reserved_size = 8194;
	KTEST_EXPECT_STREQ(percpu_layout_check(&info, pcpu_first_chunk->base_addr),
			   "ai->unit_size < size_sum");
	info.reserved_size = 8192;
	info.dyn_size = 16384;
	info.nr_groups = 1;
	KTEST_EXPECT_STREQ(percpu_layout_check(&info, pcpu_first_chunk->base_addr + 8),
			   "(unsigned long)base_addr & ~PAGE_MASK");
	KTEST_EXPECT_STREQ(percpu_layout_check(&info, pcpu_first_chunk->base_addr),
			   "ai->dyn_size < PERCPU_DYNAMIC_EARLY_SIZE");
	info.dyn_size = 20480;
	KTEST_EXPECT(!percpu_layout_check(&info, pcpu_first_chunk->base_addr));
}

KTEST(percpu_alloc, the_area_at_offset_0_frees_though_the_empty_static_area_shares_it)
{
	// A map laid out as the first chunk's: an empty used area at 0, then free space.
	int map[16] = {1, 0, PCPU_UNIT_SIZE | 1};
	pcpu_chunk chunk = {};
	list_init(&chunk.list);
	list_init(&chunk.map_extend_list);
	chunk.map = map;
	chunk.map_alloc = 16;
	chunk.map_used = 2;
	chunk.free_size = chunk.contig_hint = PCPU_UNIT_SIZE;
	chunk.populated = (1ul << PCPU_UNIT_PAGES) - 1;
	int occupied;
	int off = percpu_chunk_fit(&chunk, 64, 8, false, &occupied);
	KTEST_EXPECT_EQ(off, 0);
	KTEST_EXPECT_EQ(chunk.free_size, PCPU_UNIT_SIZE - 64);
	percpu_chunk_free_area(&chunk, 0, &occupied);
	KTEST_EXPECT_EQ(chunk.map_used, 2);
	KTEST_EXPECT_EQ(map[0], 1);
	KTEST_EXPECT_EQ(map[1], 0);
	KTEST_EXPECT_EQ(map[2], PCPU_UNIT_SIZE | 1);
	KTEST_EXPECT_EQ(chunk.free_size, PCPU_UNIT_SIZE);
	KTEST_EXPECT_EQ(chunk.contig_hint, PCPU_UNIT_SIZE);
	list_del_init(&chunk.list);
}

KTEST(percpu_alloc, areas_are_aligned_zeroed_and_reused)
{
	const struct {
		size_t size, align;
	} cases[] = {{1, 1}, {3, 1}, {4, 4}, {24, 8}, {64, 64}, {100, 128}, {4096, 4096},
		     {20000, 16}};
	for (const auto &c : cases) {
		void *p = __alloc_percpu(c.size, c.align);
		KTEST_EXPECT(p);
		if (!p)
			continue;
		KTEST_EXPECT_EQ(addr_of(p) % (c.align < 2 ? 2 : c.align), 0u);
		KTEST_EXPECT(all_zero(p, c.size));
		KTEST_EXPECT(per_cpu_ptr(p, 0) == p);
		memset(p, 0xa5, c.size);
		free_percpu(p);
		// The area goes back whole: the same request gets it again, cleared.
		void *q = __alloc_percpu(c.size, c.align);
		KTEST_EXPECT(q == p);
		KTEST_EXPECT(q && all_zero(q, c.size));
		free_percpu(q);
	}
}

// Boot users may have left small free holes in the first chunk that take a new area on its
// own. The two cases below keep taking areas until they get ones side by side: the earlier
// ones fill the holes.
KTEST(percpu_alloc, odd_sizes_take_even_room)
{
	char *taken[16] = {};
	int n = 0;
	bool side_by_side = false;
	while (n + 2 <= 16 && !side_by_side) {
		char *a = static_cast<char *>(__alloc_percpu(3, 1));
		char *b = static_cast<char *>(__alloc_percpu(2, 2));
		taken[n++] = a;
		taken[n++] = b;
		if (!a || !b)
			break;
		side_by_side = b - a == 4;
	}
	KTEST_EXPECT(side_by_side);
	while (n > 0)
		free_percpu(taken[--n]);
}

KTEST(percpu_alloc, freeing_merges_free_neighbours)
{
	void *taken[16] = {};
	int n = 0;
	int first = -1;
	while (n < 16 && first < 0) {
		taken[n] = __alloc_percpu(16, 4);
		if (!taken[n++])
			break;
		if (n >= 4 && addr_of(taken[n - 1]) - addr_of(taken[n - 4]) == 48 &&
		    addr_of(taken[n - 2]) - addr_of(taken[n - 4]) == 32 &&
		    addr_of(taken[n - 3]) - addr_of(taken[n - 4]) == 16)
			first = n - 4;
	}
	KTEST_EXPECT(first >= 0);
	if (first >= 0) {
		void *a = taken[first], *b = taken[first + 1], *c = taken[first + 2];
		pcpu_chunk *chunk = percpu_chunk_of(b);
		KTEST_EXPECT(chunk == percpu_chunk_of(c));
		const int used = chunk->map_used;
		free_percpu(a);
		free_percpu(c);
		// a or c may also join a free neighbour; freeing never adds entries.
		const int with_holes = chunk->map_used;
		KTEST_EXPECT(with_holes <= used);
		// b lies between two free areas: the three become one, two entries fewer.
		free_percpu(b);
		KTEST_EXPECT_EQ(chunk->map_used, with_holes - 2);
		taken[first] = taken[first + 1] = taken[first + 2] = nullptr;
	}
	while (n > 0)
		free_percpu(taken[--n]);
}

namespace {

// Chunks on the slot of wholly free chunks.
int
empty_chunks()
{
	int empty = 0;
	pcpu_chunk *chunk;
	list_for_each_entry(chunk, &pcpu_slot[PCPU_NR_SLOTS - 1], list)
		empty++;
	return empty;
}

} // namespace

KTEST(percpu_alloc, atomic_requests_use_prepared_space_only)
{
	void *p = __alloc_percpu_gfp(32, 4, GFP_ATOMIC);
	KTEST_EXPECT(p);
	KTEST_EXPECT(p && all_zero(p, 32));
	free_percpu(p);
}

KTEST(percpu_alloc, a_new_chunk_serves_when_the_first_is_full_and_surplus_empty_ones_go)
{
	// Half-unit areas: a chunk holds two at most, the first fewer when boot users hold
	// some of it, so within six requests two chunks of their own are in use.
	void *fill[6] = {};
	int n = 0;
	pcpu_chunk *fresh[2] = {};
	while (n < 6 && !fresh[1]) {
		fill[n] = __alloc_percpu(PCPU_UNIT_SIZE / 2, PERCPU_MAX_ALIGN);
		if (!fill[n])
			break;
		pcpu_chunk *chunk = percpu_chunk_of(fill[n++]);
		if (chunk != pcpu_first_chunk && chunk != fresh[0])
			fresh[fresh[0] ? 1 : 0] = chunk;
	}
	KTEST_EXPECT(fresh[0] && fresh[1]);
	if (fresh[0]) {
		KTEST_EXPECT(!fresh[0]->immutable);
		KTEST_EXPECT_EQ(fresh[0]->nr_populated, PCPU_UNIT_PAGES);
	}
	for (int i = 0; i < n; i++)
		free_percpu(fill[i]);
	if (fresh[1])
		KTEST_EXPECT_EQ(fresh[1]->free_size, PCPU_UNIT_SIZE);

	// Both are empty now, and the free of the last area of the second empty chunk queued
	// the balance work (start-up enabled it), which has not run while this task held the
	// processor; once it has run one empty chunk is left.
	KTEST_EXPECT(pcpu_async_enabled);
	KTEST_EXPECT(empty_chunks() >= 2);
	flush_scheduled_work();
	KTEST_EXPECT_EQ(empty_chunks(), 1);
}

} // namespace kernel
