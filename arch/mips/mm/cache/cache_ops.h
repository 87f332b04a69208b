// The cache instruction and the walks built on it, for the cache code of this folder.
// Operation codes are the MIPS32 ones: bits 0-1 the cache (0 instruction, 1 data, 3
// secondary), bits 2-4 the operation.
#pragma once

#include <kernel/types.h>

namespace kernel::cache_op {

constexpr unsigned index_invalidate_i = 0x00, index_wb_inv_d = 0x01, index_wb_inv_s = 0x03,
		   hit_invalidate_i = 0x10, hit_invalidate_d = 0x11, hit_invalidate_s = 0x13,
		   hit_wb_inv_d = 0x15, hit_wb_inv_s = 0x17;

template <unsigned Op>
inline void
line(u32 address)
{
	__asm__ volatile("cache %0, 0(%1)" : : "i"(Op), "r"(address) : "memory");
}

// A line operation that may meet an unmapped address: its exception-table entry resumes at
// the next instruction, so the walk skips the line and goes on.
template <unsigned Op>
inline void
line_protected(u32 address)
{
	__asm__ volatile("1:\tcache %0, 0(%1)\n2:\n"
			 "\t.pushsection __ex_table, \"a\"\n"
			 "\t.word 1b, 2b\n"
			 "\t.popsection"
			 : : "i"(Op), "r"(address) : "memory");
}

// One operation at a constant offset from base: the offset goes into the instruction, so
// an unrolled walk needs no address register per line.
template <unsigned Op, unsigned Offset>
[[gnu::always_inline]] inline void
line_at(u32 base)
{
	static_assert(Offset < 0x8000, "the cache instruction's offset is 16 bits, signed");
	__asm__ volatile("cache %0, %2(%1)" : : "i"(Op), "r"(base), "i"(Offset) : "memory");
}

// Lines 0 to N - 1 from base, in address order.
template <unsigned Op, unsigned Line, unsigned N>
[[gnu::always_inline]] inline void
lines_from(u32 base)
{
	if constexpr (N > 0) {
		lines_from<Op, Line, N - 1>(base);
		line_at<Op, (N - 1) * Line>(base);
	}
}

// 32 operations, one per line from base; the unrolled step of every whole-cache walk.
template <unsigned Op, unsigned Line>
[[gnu::always_inline]] inline void
lines32(u32 base)
{
	lines_from<Op, Line, 32>(base);
}

// Every line of every way by index, from the unmapped segment's start.
template <unsigned Op, unsigned Line>
[[gnu::always_inline]] inline void
blast_by_index(u32 waysize, u32 ways, u32 waybit)
{
	const u32 way_step = 1u << waybit, way_end = ways << waybit;
	for (u32 way = 0; way < way_end; way += way_step)
		for (u32 a = 0x80000000u; a < 0x80000000u + waysize; a += Line * 32)
			lines32<Op, Line>(a | way);
}

// Every line of one 4 KiB page by address.
template <unsigned Op, unsigned Line>
inline void
blast_page(u32 page)
{
	for (u32 a = page; a < page + 4096; a += Line * 32)
		lines32<Op, Line>(a);
}

// The operation Op as a line walk applies it: at(base) with the line's offset from base in
// the instruction. A walk takes any type with that shape, so a test can record the lines.
template <unsigned Op>
struct line_op {
	template <unsigned Offset>
	[[gnu::always_inline]] static void at(u32 base) { line_at<Op, Offset>(base); }
};

template <typename Apply, unsigned Line, unsigned N>
[[gnu::always_inline]] inline void
apply_lines(u32 base)
{
	if constexpr (N > 0) {
		apply_lines<Apply, Line, N - 1>(base);
		Apply::template at<(N - 1) * Line>(base);
	}
}

// The lines from the line-aligned address a up to the line-aligned end: 32 a step with
// their offsets in the instructions, then the rest (fewer than 32) by a jump into a run of
// 31 such operations, from end set back by 32 lines so that the run ends on the last line.
// A frame's buffer of a hundred lines costs little more than one instruction a line, and a
// short one a few instructions more than its lines (a ladder over the rest's binary digits
// cost a dozen).
template <typename Apply, unsigned Line>
[[gnu::always_inline]] inline void
lines_between_in_line(u32 a, u32 end)
{
	u32 n = (end - a) / Line;
	for (; n >= 32; n -= 32, a += 32 * Line)
		apply_lines<Apply, Line, 32>(a);
	const u32 b = end - 32 * Line;
	// Case 32 - k applies the line at offset k from b, then falls through the higher ones.
#define CACHE_OP_LINE_CASE(k)                                                                      \
	case 32 - k:                                                                               \
		Apply::template at<k * Line>(b);                                                   \
		[[fallthrough]]
	switch (n) {
		CACHE_OP_LINE_CASE(1); CACHE_OP_LINE_CASE(2); CACHE_OP_LINE_CASE(3);
		CACHE_OP_LINE_CASE(4); CACHE_OP_LINE_CASE(5); CACHE_OP_LINE_CASE(6);
		CACHE_OP_LINE_CASE(7); CACHE_OP_LINE_CASE(8); CACHE_OP_LINE_CASE(9);
		CACHE_OP_LINE_CASE(10); CACHE_OP_LINE_CASE(11); CACHE_OP_LINE_CASE(12);
		CACHE_OP_LINE_CASE(13); CACHE_OP_LINE_CASE(14); CACHE_OP_LINE_CASE(15);
		CACHE_OP_LINE_CASE(16); CACHE_OP_LINE_CASE(17); CACHE_OP_LINE_CASE(18);
		CACHE_OP_LINE_CASE(19); CACHE_OP_LINE_CASE(20); CACHE_OP_LINE_CASE(21);
		CACHE_OP_LINE_CASE(22); CACHE_OP_LINE_CASE(23); CACHE_OP_LINE_CASE(24);
		CACHE_OP_LINE_CASE(25); CACHE_OP_LINE_CASE(26); CACHE_OP_LINE_CASE(27);
		CACHE_OP_LINE_CASE(28); CACHE_OP_LINE_CASE(29); CACHE_OP_LINE_CASE(30);
		CACHE_OP_LINE_CASE(31);
	case 0:
		break;
	default:
		__builtin_unreachable();	// n < 32 after the loop: the table needs no bound
	}
#undef CACHE_OP_LINE_CASE
}

// lines_between_in_line as a call where the walk is not on a hot path.
template <typename Apply, unsigned Line>
inline void
lines_between(u32 a, u32 end)
{
	lines_between_in_line<Apply, Line>(a, end);
}

// The end of the last line [start, end) touches; end > start. Past the top of the address
// space it wraps to 0, which the walks' unsigned differences still measure right.
template <unsigned Line>
constexpr u32
touched_end(u32 end)
{
	return ((end - 1) & ~(Line - 1)) + Line;
}

// The lines from start rounded down to the line up to and including (end - 1) rounded
// down; end > start.
template <typename Apply, unsigned Line>
inline void
range_unrolled(u32 start, u32 end)
{
	lines_between<Apply, Line>(start & ~(Line - 1), touched_end<Line>(end));
}

// The lines of [address, address + size) for a buffer a device wrote, each once: a line
// the range only partly covers also holds a neighbour's data, so it takes WbInv (written
// back, then invalidated); every other line takes Inv. size > 0.
template <typename Inv, typename WbInv, unsigned Line>
[[gnu::always_inline]] inline void
range_for_device_writes(u32 address, u32 size)
{
	u32 first = address & ~(Line - 1);
	const u32 end = address + size;
	const u32 whole_end = end & ~(Line - 1);	// where the lines it covers whole end
	if (address & (Line - 1)) {
		WbInv::template at<0>(first);
		first += Line;
	}
	// A partial last line, unless it was the partial first one.
	if ((end & (Line - 1)) && whole_end >= first)
		WbInv::template at<0>(whole_end);
	if (whole_end > first)
		lines_between_in_line<Inv, Line>(first, whole_end);
}

// range_for_device_writes for a range that ends within N lines of its first line's start:
// the same lines and operations, the whole lines by a jump into a run of N, with no steps
// of 32 to test.
template <typename Inv, typename WbInv, unsigned Line, unsigned N>
[[gnu::always_inline]] inline void
few_lines_for_device_writes(u32 address, u32 size)
{
	static_assert(N == 4, "the run below holds four lines");
	u32 first = address & ~(Line - 1);
	const u32 end = address + size;
	const u32 whole_end = end & ~(Line - 1);
	if (address & (Line - 1)) {
		WbInv::template at<0>(first);
		first += Line;
	}
	if ((end & (Line - 1)) && whole_end >= first)
		WbInv::template at<0>(whole_end);
	// Below first when the range lies inside one line: no whole line, no case.
	switch ((whole_end - first) / Line) {
	case 4:
		Inv::template at<3 * Line>(first);
		[[fallthrough]];
	case 3:
		Inv::template at<2 * Line>(first);
		[[fallthrough]];
	case 2:
		Inv::template at<Line>(first);
		[[fallthrough]];
	case 1:
		Inv::template at<0>(first);
		break;
	default:
		break;
	}
}

// The lines from start rounded down to the line up to and including (end - 1) rounded down.
// Protected walks (user ranges with holes) go line by line: each operation needs its own
// exception-table entry.
template <unsigned Op, bool Protected = false>
inline void
range(u32 start, u32 end, u32 line_size)
{
	if (!line_size || end <= start)
		return;
	if constexpr (!Protected) {
		switch (line_size) {
		case 16:
			return range_unrolled<line_op<Op>, 16>(start, end);
		case 32:
			return range_unrolled<line_op<Op>, 32>(start, end);
		case 64:
			return range_unrolled<line_op<Op>, 64>(start, end);
		case 128:
			return range_unrolled<line_op<Op>, 128>(start, end);
		}
	}
	u32 a = start & ~(line_size - 1);
	const u32 last = (end - 1) & ~(line_size - 1);
	for (;; a += line_size) {
		if constexpr (Protected)
			line_protected<Op>(a);
		else
			line<Op>(a);
		if (a == last)
			break;
	}
}

inline void sync() { __asm__ volatile("sync" ::: "memory"); }

} // namespace kernel::cache_op
