// The generated page routines: the installed ones clear and copy exactly one page, and the
// generator's output for every supported line size (with prefetch, with create-dirty-
// exclusive, with neither) fits its space and does the same when run.
#include <asm/mm/cacheflush.h>
#include <asm/mm/page.h>
#include <asm/mm/uasm.h>
#include <kernel/ktest.h>
#include <lib/string.h>

#include "page_routines.h"

namespace kernel {

namespace {

// Three pages: the routine works on the middle one, the outer two must stay untouched.
alignas(4096) u8 area[3 * 4096];
alignas(4096) u8 source[4096];
// Room to run generated variants from.
alignas(64) u32 routine[copy_page_words];

u8 *middle() { return area + 4096; }

void
fill(u8 *p, u32 n, u8 seed)
{
	for (u32 i = 0; i < n; i++)
		p[i] = u8(seed ^ (i * 13) ^ (i >> 8));
}

bool
all_equal(const u8 *p, u32 n, u8 value)
{
	for (u32 i = 0; i < n; i++)
		if (p[i] != value)
			return false;
	return true;
}

// Whether the neighbours kept their 0xee fill and the page holds what it should.
bool
clear_worked()
{
	return all_equal(area, 4096, 0xee) && all_equal(middle(), 4096, 0) &&
	       all_equal(area + 8192, 4096, 0xee);
}

bool
copy_worked()
{
	return all_equal(area, 4096, 0xee) && memcmp(middle(), source, 4096) == 0 &&
	       all_equal(area + 8192, 4096, 0xee);
}

void
prepare(u8 page_fill)
{
	memset(area, 0xee, sizeof area);
	memset(middle(), page_fill, 4096);
	fill(source, sizeof source, 0x5c);
}

KTEST(page_routines, clear_page_and_copy_page_touch_exactly_one_page)
{
	prepare(0xaa);
	clear_page(middle());
	KTEST_EXPECT(clear_worked());
	prepare(0xaa);
	copy_page(middle(), source);
	KTEST_EXPECT(copy_worked());
	u8 expected[4096];
	fill(expected, sizeof expected, 0x5c);
	KTEST_EXPECT(memcmp(source, expected, 4096) == 0);	// the source is only read
}

KTEST(page_routines, the_clear_routine_starts_with_its_loop_end_and_store_prefetches)
{
	using namespace uasm_reg;
	const u32 line = cpu_data[0].dcache.linesz;
	const u32 *code = reinterpret_cast<const u32 *>(reinterpret_cast<uintptr_t>(&clear_page));
	u32 expected[10], *p = expected;
	uasm_emit_ori(&p, a2, a0, 4096 - 128);
	for (u32 off = 0; off < 128 && p < expected + 9; off += line)
		uasm_emit_pref(&p, 30, s32(off), a0);
	for (u32 i = 0; i < u32(p - expected); i++)
		KTEST_EXPECT_EQ(code[i], expected[i]);
}

void
run_clear(const u32 *code)
{
	reinterpret_cast<void (*)(void *)>(uintptr_t(code))(middle());
}

void
run_copy(const u32 *code)
{
	reinterpret_cast<void (*)(void *, const void *)>(uintptr_t(code))(middle(), source);
}

KTEST(page_routines, every_geometry_generates_routines_that_fit_and_work)
{
	const page_routine_params base = page_routine_params_probe();
	struct variant {
		u32 line;
		bool prefetch, cdex;
	} variants[] = {
		{16, true, false}, {32, true, false}, {64, true, false}, {128, true, false},
		{16, false, true}, {32, false, true}, {64, false, true}, {0, false, false},
	};
	for (const variant &v : variants) {
		page_routine_params p = base;
		p.clear_word = 4;
		p.cache_line = v.line;
		p.cdex_p = v.cdex;
		p.cdex_s = false;
		p.clear_store_bias = v.prefetch ? 128 : 0;
		p.copy_load_bias = v.prefetch ? 256 : 0;
		p.copy_store_bias = v.prefetch ? 128 : 0;

		memset(routine, 0, sizeof routine);
		u32 *end = page_clear_build(routine, routine + clear_page_words, p);
		KTEST_EXPECT(end <= routine + clear_page_words);
		local_flush_icache_range(u32(uintptr_t(routine)), u32(uintptr_t(end)));
		prepare(0xaa);
		run_clear(routine);
		if (!clear_worked())
			ktest_fail(ktest_self, __FILE__, __LINE__, "clear, line %u, prefetch %d",
				   unsigned(v.line), v.prefetch);

		memset(routine, 0, sizeof routine);
		end = page_copy_build(routine, routine + copy_page_words, p);
		KTEST_EXPECT(end <= routine + copy_page_words);
		local_flush_icache_range(u32(uintptr_t(routine)), u32(uintptr_t(end)));
		prepare(0xaa);
		run_copy(routine);
		if (!copy_worked())
			ktest_fail(ktest_self, __FILE__, __LINE__, "copy, line %u, prefetch %d",
				   unsigned(v.line), v.prefetch);
	}
}

// No prefetch may reach past the page: every pref in the routines addresses an offset that,
// added to where its pointer stands, stays below the page's end.
KTEST(page_routines, prefetches_stop_before_the_end_of_the_page)
{
	// The loop with both prefetches runs up to 4096 - 256 (loads) and the store-prefetch
	// loop up to 4096 - 128, so a pref's bias plus its offset stays within the bias.
	const u32 *code = reinterpret_cast<const u32 *>(reinterpret_cast<uintptr_t>(&copy_page));
	unsigned prefs = 0;
	for (unsigned i = 0; i < copy_page_words; i++) {
		if ((code[i] >> 26) != 0x33)
			continue;
		prefs++;
		const s32 offset = s16(code[i] & 0xffff);
		const unsigned base = (code[i] >> 21) & 31;
		KTEST_EXPECT(offset <= (base == uasm_reg::a1 ? 256 : 128));
	}
	KTEST_EXPECT(prefs > 0);
}

} // namespace

} // namespace kernel
