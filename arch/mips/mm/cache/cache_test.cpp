// The cache geometry the probe found and what follows from it (aliasing, the colour mask,
// the colour helpers and coloured mappings), and the DMA and instruction hooks' argument
// rules. The suite runs on both board profiles: the 4kec's 16 KB four-way caches, whose ways
// fit a page, and the "4kec-32k" profile's 32 KB two-way caches, which alias.
#include <asm/mm/cacheflush.h>
#include <asm/mipsregs.h>
#include <asm/mm/page.h>
#include <asm/mm/pgtable.h>
#include <asm/thread_info.h>
#include <kernel/errno.h>
#include <kernel/init/init_options.h>
#include <kernel/ktest.h>
#include <kernel/mm/gfp.h>
#include <kernel/mm/mm_types.h>
#include <kernel/mm/page_alloc.h>
#include <lib/string.h>

#include "cache_ops.h"
#include "../tlb_ops.h"

namespace kernel {

namespace {

struct profile {
	u32 size, ways, line, waysize;
	bool aliases;
	u32 colour_mask;
	const char *ways_text;
};

// The geometries of the board's profiles, by data-cache size.
const profile profiles[] = {
	{16384, 4, 16, 4096, false, 0xfff, "4-way"},
	{32768, 2, 32, 16384, true, 0x3fff, "2-way"},
};

const profile *
profile_found()
{
	for (const profile &p : profiles)
		if (p.size == dcache_size)
			return &p;
	return nullptr;
}

KTEST(mips_cache, the_probe_reads_the_geometry_the_board_reports)
{
	const profile *p = profile_found();
	KTEST_ASSERT(p != nullptr);
	const cpu_record &c = cpu_data[0];
	const cache_desc *caches[] = {&c.icache, &c.dcache};
	for (const cache_desc *d : caches) {
		KTEST_EXPECT_EQ(d->ways, p->ways);
		KTEST_EXPECT_EQ(d->linesz, p->line);
		KTEST_EXPECT_EQ(d->waysize, p->waysize);
		KTEST_EXPECT_EQ(1u << d->waybit, p->waysize);
		KTEST_EXPECT_EQ(u32(d->sets) * d->ways * d->linesz, p->size);
	}
	KTEST_EXPECT_EQ(icache_size, p->size);
	KTEST_EXPECT_EQ(scache_size, 0u);
	KTEST_EXPECT(c.scache.flags & cache_flag::not_present);
	KTEST_EXPECT_EQ(cpu_has_dc_aliases(), p->aliases);
	KTEST_EXPECT(!cpu_has_vtag_icache());
	KTEST_EXPECT(!cpu_has_ic_fills_f_dc());
	KTEST_EXPECT(cpu_has(cpu_option::prefetch));
	KTEST_EXPECT_EQ(shm_align_mask, p->colour_mask);
}

KTEST(mips_cache, colours_follow_the_way_size)
{
	struct {
		u32 a, b;
		bool alias_on_aliasing_cache;
	} cases[] = {
		{0x00400000, 0x00401000, true},		// neighbouring pages
		{0x00401000, 0x80005000, false},	// one way apart
		{0x00403abc, 0x80003000, false},	// offsets within a page do not count
		{0x00400000, 0x00402000, true},
	};
	for (const auto &c : cases) {
		KTEST_EXPECT_EQ(pages_do_alias(c.a, c.b), c.alias_on_aliasing_cache && cpu_has_dc_aliases());
		KTEST_EXPECT_EQ(page_colour(c.a) == page_colour(c.b), !pages_do_alias(c.a, c.b));
	}
	const u32 colours = (shm_align_mask + 1) >> 12;
	KTEST_EXPECT_EQ(colours, cpu_has_dc_aliases() ? 4u : 1u);
	KTEST_EXPECT_EQ(page_colour(0x00403000), 3u % colours);
}

KTEST(mips_cache, cached_mappings_use_the_segments_attribute)
{
	const u32 cca = read_c0_config() & 7;
	KTEST_EXPECT_EQ(u32(cache_coherency_attribute), cca);
	KTEST_EXPECT_EQ(_page_cachable_default, pte_cache_attr(cca));
	// Private writable mappings are not writable (copy-on-write); shared ones are.
	const u32 write = pte_format().write;
	KTEST_EXPECT_EQ(protection_map[0], 0x301u);
	KTEST_EXPECT_EQ(protection_map[3] & write, 0u);
	KTEST_EXPECT_EQ(protection_map[11] & write, write);
	KTEST_EXPECT_EQ(protection_map[15], _page_cachable_default | 0x7);
}

KTEST(mips_cache, a_coloured_mapping_shows_the_page_at_the_user_colour)
{
	page *pg = kernel_pages_alloc(GFP_KERNEL, 0);
	KTEST_ASSERT(pg != nullptr);
	u32 *kaddr = static_cast<u32 *>(page_address(pg));
	for (u32 i = 0; i < 1024; i++)
		kaddr[i] = 0x5a000000 + i;
	flush_data_cache_page(kaddr);
	const u32 wired = tlb_hw::wired_read();
	const u32 users[] = {0x00400000, 0x00403000, 0x7fffd000};
	for (u32 user : users) {
		u32 *view = static_cast<u32 *>(kmap_colour(pg, user));
		const u32 v = u32(uintptr_t(view));
		KTEST_EXPECT(v >= 0xfffd0000u && v < 0xfffe0000u);
		KTEST_EXPECT(!pages_do_alias(v, user));
		KTEST_EXPECT_EQ(tlb_hw::wired_read(), wired + 1);
		KTEST_EXPECT_EQ(view[0], 0x5a000000u);
		KTEST_EXPECT_EQ(view[1023], 0x5a0003ffu);
		view[7] = 0xfeed;			// writes reach the page itself
		kunmap_colour();
		KTEST_EXPECT_EQ(tlb_hw::wired_read(), wired);
		KTEST_EXPECT_EQ(kaddr[7], 0xfeedu);
		kaddr[7] = 0x5a000007;
	}
	// An anonymous page's user view: nothing to do without aliases, a write-back with them;
	// either way the page's contents are what the kernel wrote.
	pg->mapcount = 0;
	__flush_anon_page(pg, 0x00401000);
	pg->mapcount = -1;
	KTEST_EXPECT_EQ(kaddr[1], 0x5a000001u);
	__free_pages(pg, 0);
}

KTEST(mips_cache, cacheflush_checks_the_range_against_the_address_limit)
{
	thread_info *ti = current_thread_info();
	const u32 saved = ti->addr_limit;
	ti->addr_limit = TASK_SIZE;
	KTEST_EXPECT_EQ(sys_cacheflush(0x80001000, 0, 0), 0);	// no length: no check
	KTEST_EXPECT_EQ(sys_cacheflush(0x80010000, 16, 3), long(-EFAULT));
	KTEST_EXPECT_EQ(sys_cacheflush(0x7ffffff0, 0x20, 3), long(-EFAULT));	// ends in the kernel
	ti->addr_limit = 0;	// kernel addressing: its own text is a valid range
	KTEST_EXPECT_EQ(sys_cacheflush(u32(uintptr_t(&sys_cacheflush)), 64, 3), 0);
	ti->addr_limit = saved;
}

// A pattern whose every byte is known, for checking what a sync kept.
void
pattern_fill(u8 *p, u32 n, u8 seed)
{
	for (u32 i = 0; i < n; i++)
		p[i] = u8(seed + i * 7);
}

// Records the lines an unrolled walk visits, in order.
struct line_recorder {
	static u32 lines[128];
	static u32 count;
	template <unsigned Offset>
	static void
	at(u32 base)
	{
		if (count < 128)
			lines[count] = base + Offset;
		count++;
	}
};
u32 line_recorder::lines[128];
u32 line_recorder::count;

template <unsigned Line>
bool
walk_visits_every_line_once(u32 start, u32 size)
{
	line_recorder::count = 0;
	cache_op::range_unrolled<line_recorder, Line>(start, start + size);
	const u32 first = start & ~(Line - 1), last = (start + size - 1) & ~(Line - 1);
	if (line_recorder::count != (last - first) / Line + 1 || line_recorder::count > 128)
		return false;
	for (u32 i = 0; i < line_recorder::count; i++)
		if (line_recorder::lines[i] != first + i * Line)
			return false;
	return true;
}

// The unrolled walk covers exactly the lines from the start's to the last byte's, for the
// counts around its steps of 32, 16, eight, four, two and one, and for ends inside lines.
KTEST(mips_cache, an_unrolled_range_walk_visits_each_line_of_the_range_once)
{
	const struct {
		u32 start, size;
	} cases[] = {
		{0x80100000, 1}, {0x80100000, 16}, {0x80100001, 16}, {0x8010000f, 2},
		{0x80100000, 7 * 16}, {0x80100000, 8 * 16}, {0x80100004, 8 * 16},
		{0x80100000, 9 * 16}, {0x80100000, 15 * 16}, {0x80100008, 16 * 16},
		{0x80100002, 17 * 16 + 3}, {0x801000f2, 32 * 16 - 1}, {0x80100000, 31 * 16},
		{0x80100000, 32 * 16}, {0x80100000, 33 * 16}, {0x80100004, 63 * 16},
		{0x80100000, 64 * 16}, {0x80100000, 127 * 16},
	};
	for (const auto &c : cases) {
		KTEST_EXPECT(walk_visits_every_line_once<16>(c.start, c.size));
		KTEST_EXPECT(walk_visits_every_line_once<32>(c.start, c.size));
	}
	// Every count of lines past whole steps enters the unrolled run at its own place.
	for (u32 lines = 1; lines <= 70; lines++) {
		KTEST_EXPECT(walk_visits_every_line_once<16>(0x80100000, lines * 16));
		KTEST_EXPECT(walk_visits_every_line_once<64>(0x80100020, lines * 64 - 40));
	}
	// A received frame's buffer: 1514 bytes two bytes into a line, 95 lines of 16.
	KTEST_EXPECT(walk_visits_every_line_once<16>(0x80200002, 1514));
	KTEST_EXPECT_EQ(line_recorder::count, 95u);
}

// The walk for a device's writes as a string over the range's lines, lowest first: 'w'
// written back, 'i' only invalidated, '2' visited twice, '.' not visited.
char device_writes_log[128];

template <char Kind>
struct kind_recorder {
	template <unsigned Offset>
	static void
	at(u32 base)
	{
		const u32 index = (base + Offset - (walk_start & ~15u)) / 16;
		if (index < sizeof device_writes_log - 1)
			device_writes_log[index] = device_writes_log[index] == '.' ? Kind : '2';
	}
	static u32 walk_start;
};
template <char Kind> u32 kind_recorder<Kind>::walk_start;

const char *
device_writes_walk(u32 start, u32 size, bool few_lines = false)
{
	const u32 n = (((start + size - 1) & ~15u) - (start & ~15u)) / 16 + 1;
	memset(device_writes_log, 0, sizeof device_writes_log);
	memset(device_writes_log, '.', n < sizeof device_writes_log ? n : 0);
	kind_recorder<'i'>::walk_start = kind_recorder<'w'>::walk_start = start;
	if (few_lines)
		cache_op::few_lines_for_device_writes<kind_recorder<'i'>, kind_recorder<'w'>, 16, 4>(
			start, size);
	else
		cache_op::range_for_device_writes<kind_recorder<'i'>, kind_recorder<'w'>, 16>(start,
											     size);
	return device_writes_log;
}

// A received frame's invalidation: the lines it shares with its neighbours are written
// back (their bytes outside the range survive), only the lines wholly its own are thrown
// away, and each line is visited once, down to a range inside one line.
KTEST(mips_cache, a_walk_for_device_writes_writes_back_only_the_shared_lines)
{
	const struct {
		u32 start, size;
		const char *lines;
	} cases[] = {
		{0x80100000, 16, "i"}, {0x80100000, 1, "w"}, {0x80100004, 8, "w"},
		{0x80100004, 12, "w"}, {0x80100000, 17, "iw"}, {0x8010000f, 2, "ww"},
		{0x80100002, 30, "wi"}, {0x80100002, 31, "wiw"}, {0x80100000, 48, "iii"},
		{0x80100008, 40, "wii"}, {0x80100008, 33, "wiw"}, {0x80100000, 9 * 16, "iiiiiiiii"},
		{0x80100002, 9 * 16, "wiiiiiiiiw"},
		{0x80100000, 15 * 16 + 1, "iiiiiiiiiiiiiiiw"},
	};
	for (const auto &c : cases)
		KTEST_EXPECT(strcmp(device_writes_walk(c.start, c.size), c.lines) == 0);
	// The short walk of a range within four lines takes the same lines the same way, for
	// every start in a line and every size that fits.
	for (u32 offset = 0; offset < 16; offset++)
		for (u32 size = 1; size <= 64 - offset; size++) {
			char general[sizeof device_writes_log];
			strcpy(general, device_writes_walk(0x80100000 + offset, size));
			if (strcmp(device_writes_walk(0x80100000 + offset, size, true), general) != 0)
				KTEST_EXPECT_EQ(offset << 8 | size, 0u);	// names the range
		}
	// 1514 bytes two bytes into a line: 95 lines, only the two ends shared.
	const char *frame = device_writes_walk(0x80200002, 1514);
	KTEST_EXPECT_EQ(strlen(frame), 95u);
	KTEST_EXPECT(frame[0] == 'w' && frame[94] == 'w' && strspn(frame + 1, "i") == 93);
}

KTEST(mips_cache, dma_syncs_keep_the_neighbours_of_a_partial_line)
{
	alignas(128) static u8 buffer[512];
	pattern_fill(buffer, sizeof buffer, 3);
	// Ranges that start and end inside lines, down to a single byte; the data around them
	// is written back, not thrown away.
	struct {
		u32 offset, size;
	} ranges[] = {{1, 1}, {17, 30}, {64, 64}, {5, 300}, {0, 512}};
	for (const auto &r : ranges) {
		dma_cache_inv(u32(uintptr_t(buffer)) + r.offset, r.size);
		dma_cache_wback_inv(u32(uintptr_t(buffer)) + r.offset, r.size);
		dma_cache_wback(u32(uintptr_t(buffer)) + r.offset, r.size);
	}
	u8 expected[512];
	pattern_fill(expected, sizeof expected, 3);
	KTEST_EXPECT(memcmp(buffer, expected, sizeof buffer) == 0);
	// Whole-cache sizes take the blasts.
	dma_cache_inv(u32(uintptr_t(buffer)), dcache_size);
	dma_cache_wback_inv(u32(uintptr_t(buffer)), dcache_size - 1);
	KTEST_EXPECT(memcmp(buffer, expected, sizeof buffer) == 0);
}

} // namespace

} // namespace kernel
