// Zone sizing with kernelcore= and movablecore=, the zone extents, wait tables and boot
// hash tables, and the zone limits computed from them.
#include <kernel/errno.h>
#include <kernel/ktest.h>
#include <kernel/mm/mm_init.h>
#include <kernel/mm/mmzone.h>
#include <kernel/mm/page_alloc.h>
#include <lib/string.h>

#include "zone_init_internal.h"

// Checks the zone arithmetic of the boot code twice over: tables of small cases go through the
// sizing functions, and the running node is compared with the same rules. Several tests write to
// state the live allocator also uses, namely the managed page counts in pgdat, the boot page
// counters and the two sysctl settings. Each of them puts the earlier or default values back at
// its end, and where limits are derived from those values it has them recomputed.
extern "C" char _text[], _end[];

namespace kernel {

namespace {

// Sizes and results are in pages or frame numbers. Only the first count regions are passed on, and
// expected is the first Movable frame, with 0 for no Movable zone.
struct movable_case {
	const char *what;
	pfn_range regions[2];
	unsigned count;
	unsigned long kernelcore, movablecore;
	unsigned long expected;
};

// One 64 MiB region from frame 0 unless said otherwise; 20 MiB is 5120 pages.
const movable_case movable_cases[] = {
	{"no option: no Movable zone", {{0, 16384}}, 1, 0, 0, 0},
	{"kernelcore=20M", {{0, 16384}}, 1, 5120, 0, 5120},
	{"movablecore=20M", {{0, 16384}}, 1, 0, 5120, 11264},
	{"kernelcore is rounded up to a page block", {{0, 16384}}, 1, 5000, 0, 5120},
	{"movablecore is rounded up to a page block", {{0, 16384}}, 1, 0, 5000, 11264},
	{"the larger kernel part of both wins", {{0, 16384}}, 1, 12000, 5120, 12288},
	{"kernelcore beyond memory: Movable starts at its end", {{0, 16384}}, 1, 20000, 0, 16384},
	{"movablecore beyond memory leaves no Movable memory", {{0, 16384}}, 1, 0, 20480, 16384},
	{"kernel pages are counted across a hole", {{0, 2048}, {4096, 16384}}, 2, 3072, 0, 5120},
};

} // namespace

KTEST(zone_init, kernelcore_and_movablecore_place_the_movable_zone)
{
	for (const movable_case &c : movable_cases) {
		// For the case with a hole, 3072 kernel pages take all 2048 frames of the first region and
		// 1024 more from frame 4096, so Movable starts at 5120.
		unsigned long got = movable_zone_start_find(c.regions, c.count, c.kernelcore,
							    c.movablecore, 0, 16384);
		if (got != c.expected)
			ktest_fail(ktest_self, __FILE__, __LINE__, "%s: %lu, not %lu", c.what, got,
				   c.expected);
	}
}

KTEST(zone_init, the_movable_split_cuts_normal_at_its_start)
{
	// Movable has an empty range of its own here, since its frames are cut out of the Normal range
	// named as source_zone.
	const unsigned long low[2] = {0, 0}, high[2] = {16384, 0};
	struct {
		int type;
		unsigned long movable_start, start, end;
	} cases[] = {
		{ZONE_NORMAL, 0, 0, 16384},	{ZONE_MOVABLE, 0, 0, 0},
		{ZONE_NORMAL, 5120, 0, 5120},	{ZONE_MOVABLE, 5120, 5120, 16384},
		{ZONE_NORMAL, 16384, 0, 16384}, {ZONE_MOVABLE, 16384, 16384, 16384},
	};
	for (const auto &c : cases) {
		unsigned long s, e;
		zone_extent(c.type, 0, 16384, low, high, c.movable_start, ZONE_NORMAL, &s, &e);
		// An empty extent may lie at any frame, so the start is compared only when the zone has
		// pages.
		if (e - s != c.end - c.start || (e > s && s != c.start))
			ktest_fail(ktest_self, __FILE__, __LINE__, "zone %d, split %lu: [%lu, %lu)",
				   c.type, c.movable_start, s, e);
	}
}

KTEST(zone_init, the_booted_zones_cover_the_board_memory)
{
	const zone &normal = pgdat.node_zones[ZONE_NORMAL];
	KTEST_EXPECT_EQ(normal.zone_start_pfn, 0ul);
	KTEST_EXPECT_EQ(normal.spanned_pages, pgdat.node_spanned_pages);
	KTEST_EXPECT_EQ(pgdat.node_zones[ZONE_MOVABLE].present_pages, 0ul);
	// The memory map and the zone wait table came from boot memory.
	KTEST_EXPECT(mem_map != nullptr);
	KTEST_EXPECT_EQ(normal.wait_table_hash_nr_entries,
			zone_wait_table_entries(normal.spanned_pages));
	KTEST_EXPECT(normal.managed_pages <= normal.present_pages);
	// Beyond the image itself (which carries the test programs and their file system),
	// boot memory keeps less than 4 MB.
	const unsigned long image_pages = (uintptr_t(_end) - uintptr_t(_text)) >> PAGE_SHIFT;
	// The image size is added on the left rather than subtracted on the right, where unsigned
	// arithmetic could wrap.
	KTEST_EXPECT(normal.managed_pages + image_pages > normal.present_pages - 1024);
}

KTEST(zone_init, wait_tables_and_hash_tables_scale_with_memory)
{
	// One entry serves 256 pages, so 4096 pages give 16; the result stays between 4 and 4096.
	KTEST_EXPECT_EQ(zone_wait_table_entries(4096), 16ul);
	KTEST_EXPECT_EQ(zone_wait_table_entries(100), 4ul);
	KTEST_EXPECT_EQ(zone_wait_table_entries(1ul << 30), 4096ul);

	unsigned long saved_kernel = kernel_page_count, saved_all = all_page_count;
	// Fixed counts make the results independent of the board: 8192 pages are 32 MiB, and one
	// bucket per 2^14 bytes gives 2048.
	kernel_page_count = all_page_count = 8192;
	KTEST_EXPECT_EQ(boot_hash_table_entries(4, 0, 14, 0, 0, 0, 0), 2048ul);
	// A table below one page is raised to a page of buckets.
	KTEST_EXPECT_EQ(boot_hash_table_entries(8, 0, 24, 0, 0, 0, 0), 512ul);
	// Small tables keep at least 2^shift entries.
	KTEST_EXPECT_EQ(boot_hash_table_entries(8, 0, 24, HASH_FLAG_EARLY | HASH_FLAG_SMALL, 4, 0, 0),
			16ul);
	// Given counts round up to a power of two, bounded by the limits and a sixteenth of
	// memory.
	KTEST_EXPECT_EQ(boot_hash_table_entries(4, 1000, 14, 0, 0, 0, 0), 1024ul);
	// The last two arguments are the lower and upper limits on entries, and an upper limit of 0
	// leaves only the memory bound.
	KTEST_EXPECT_EQ(boot_hash_table_entries(4, 1000, 14, 0, 0, 0, 256), 256ul);
	KTEST_EXPECT_EQ(boot_hash_table_entries(4, 16, 14, 0, 0, 64, 0), 64ul);
	KTEST_EXPECT_EQ(boot_hash_table_entries(4, 1ul << 30, 14, 0, 0, 0, 0), 8192ul * 4096 / 16 / 4);
	kernel_page_count = saved_kernel;
	all_page_count = saved_all;
}

KTEST(zone_init, a_late_hash_table_comes_from_whole_pages)
{
	unsigned shift = 0, mask = 0;
	void *table = boot_hash_table_alloc("ktest", 8, 300, 14, 0, &shift, &mask, 0, 0);
	KTEST_EXPECT(table != nullptr);
	KTEST_EXPECT_EQ(shift, 9u);
	KTEST_EXPECT_EQ(mask, 511u);
	KTEST_EXPECT_EQ(uintptr_t(table) % PAGE_SIZE, 0u);
	// The size is in bytes and must match the rounded table: 300 entries became 512, which at 8
	// bytes each fill one page.
	free_pages_exact(table, 8 * 512);
}

KTEST(zone_limits, watermarks_share_min_free_kbytes_by_managed_pages)
{
	struct {
		unsigned long managed;
		zone_marks expected;
	} cases[] = {{3000, {192, 240, 288}}, {1000, {64, 80, 96}}, {0, {0, 0, 0}}};
	for (const auto &c : cases) {
		// 1024 KiB is 256 pages; 3000 of 4000 managed pages get 192 of them, then 192 + 48 and 192
		// + 96.
		zone_marks m = zone_watermarks_for(1024 / 4, c.managed, 4000);
		KTEST_EXPECT_EQ(m.min, c.expected.min);
		KTEST_EXPECT_EQ(m.low, c.expected.low);
		KTEST_EXPECT_EQ(m.high, c.expected.high);
	}
	// A total of zero must give zero marks instead of a division by zero.
	KTEST_EXPECT_EQ(zone_watermarks_for(256, 1000, 0).min, 0ul);

	// The value is the square root of 16 times the KiB, so 65536 gives 1024, held between 128 and
	// 65536.
	KTEST_EXPECT_EQ(min_free_kbytes_for(65536), 1024);
	KTEST_EXPECT_EQ(min_free_kbytes_for(4096), 256);
	KTEST_EXPECT_EQ(min_free_kbytes_for(16), 128);
	KTEST_EXPECT_EQ(min_free_kbytes_for(1ul << 30), 65536);
}

KTEST(zone_limits, per_cpu_batches_follow_the_managed_pages)
{
	static zone z;
	struct {
		unsigned long managed;
		int batch;
	} cases[] = {{1000, 0}, {8191, 0}, {8192, 1}, {16384, 3}, {65536, 15}, {262144, 31},
		     {1ul << 22, 31}};
	for (const auto &c : cases) {
		// For 65536 pages, 64 / 4 is 16, the largest power of two up to 24 is 16, and the batch is
		// 15. From 8191 to 8192 the quarter goes from 1 to 2, which lifts the batch from 0 to 1.
		z.managed_pages = c.managed;
		if (zone_pcp_batch_size(&z) != c.batch)
			ktest_fail(ktest_self, __FILE__, __LINE__, "%lu pages: batch %d", c.managed,
				   zone_pcp_batch_size(&z));
	}
	per_cpu_pages pcp{};
	z.managed_pages = 4000;
	// These results need percpu_pagelist_fraction to be 0. A computed batch of 0 still gives high
	// 0, but is stored as 1.
	zone_pcp_limits_set(&z, &pcp);
	KTEST_EXPECT_EQ(pcp.high, 0);
	KTEST_EXPECT_EQ(pcp.batch, 1);
	z.managed_pages = 65536;
	zone_pcp_limits_set(&z, &pcp);
	KTEST_EXPECT_EQ(pcp.high, 90);
	KTEST_EXPECT_EQ(pcp.batch, 15);
}

KTEST(zone_limits, percpu_pagelist_fraction_refuses_1_to_7)
{
	zone &normal = pgdat.node_zones[ZONE_NORMAL];
	KTEST_EXPECT_EQ(percpu_pagelist_fraction_sysctl(true, 5), -EINVAL);
	KTEST_EXPECT_EQ(percpu_pagelist_fraction, 0);
	KTEST_EXPECT_EQ(percpu_pagelist_fraction_sysctl(true, 8), 0);
	KTEST_EXPECT_EQ(normal.pageset->high, int(normal.managed_pages / 8));
	KTEST_EXPECT_EQ(percpu_pagelist_fraction_sysctl(true, -1), -EINVAL);
	// Zero differs from the 8 still in force after the refused -1, so the default limits are
	// computed again for each populated zone.
	KTEST_EXPECT_EQ(percpu_pagelist_fraction_sysctl(true, 0), 0);
	KTEST_EXPECT_EQ(normal.pageset->high, 6 * zone_pcp_batch_size(&normal));
}

KTEST(zone_limits, normal_keeps_a_share_of_movable_back)
{
	zone *zones = pgdat.node_zones;
	unsigned long saved[2] = {zones[0].managed_pages, zones[1].managed_pages};
	zones[0].managed_pages = 1000;
	zones[1].managed_pages = 3200;
	// With the default ratio of 32, Normal holds back 3200 / 32 = 100 pages from requests that
	// could have used Movable; a zone's entry for itself is 0.
	zone_lowmem_reserve_setup();
	KTEST_EXPECT_EQ(zones[0].lowmem_reserve[ZONE_MOVABLE], 100l);
	KTEST_EXPECT_EQ(zones[0].lowmem_reserve[ZONE_NORMAL], 0l);
	KTEST_EXPECT_EQ(zones[1].lowmem_reserve[ZONE_MOVABLE], 0l);
	// A ratio below 1 counts as 1.
	KTEST_EXPECT_EQ(lowmem_reserve_ratio_sysctl(true, 0), 0);
	KTEST_EXPECT_EQ(zones[0].lowmem_reserve[ZONE_MOVABLE], 3200l);
	KTEST_EXPECT_EQ(lowmem_reserve_ratio_sysctl(true, 32), 0);
	zones[0].managed_pages = saved[0];
	zones[1].managed_pages = saved[1];
	// The ratio write above recomputed the reserves from the made-up counts, so they must be
	// computed once more after the real counts return.
	zone_lowmem_reserve_setup();
}

} // namespace kernel
