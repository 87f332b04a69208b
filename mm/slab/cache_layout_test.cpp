// Cache layouts: slot size, objects per slab, slab order, where the index array lives and
// how many colours a slab's left-over gives, for sizes across the range.
#include <kernel/ktest.h>

#include "slab_cache.h"

namespace kernel {

namespace {

struct layout_case {
	u32 size;
	u32 align;
	u32 flags;
	bool off_slab_allowed;	// start-up over: large objects may keep their arrays elsewhere
	unsigned order_limit;
	u32 slot;
	u32 objects;		// 0: creation fails
	u32 order;
	bool off_slab;
	u32 index_bytes;
	u32 colours;
};

const layout_case layout_cases[] = {
	// 24-byte slots; 163 objects and a 168-byte index array in one page, 16 bytes over.
	{20, 8, 0, true, 0, 24, 163, 0, false, 168, 0},
	// Large objects keep a bare two-byte index array off the slab.
	{2048, 8, 0, true, 0, 2048, 2, 0, true, 2, 0},
	// During early boot nothing goes off the slab.
	{2048, 8, 0, false, 0, 2048, 1, 0, false, 8, 63},
	// The smallest slot is 16 bytes.
	{1, 4, 0, true, 0, 16, 240, 0, false, 240, 0},
	// kmalloc-128 as start-up makes it: 31 objects, the array in the last slot's place.
	{128, 128, 0, false, 0, 128, 31, 0, false, 128, 0},
	// One object per two pages; its array fits the left-over, so it moves back on the slab.
	{4097, 8, 0, true, 0, 4104, 1, 1, false, 8, 127},
	// With a larger order limit a wasteful order 0 is passed over...
	{3000, 8, 0, true, 1, 3000, 2, 1, false, 8, 68},
	// ...unless the cache is reclaimable, which takes the first order that fits.
	{3000, 8, CACHE_FLAG_RECLAIMABLE, true, 1, 3000, 1, 0, false, 8, 34},
	// An index array that must stay on the slab.
	{2048, 8, CACHE_FLAG_NO_LEAK_TRACE, true, 0, 2048, 1, 0, false, 8, 63},
	// The largest object: one per 4 MiB slab.
	{4u << 20, 8, 0, true, 0, 4u << 20, 1, 10, true, 1, 0},
	// One byte more fits no order.
	{(4u << 20) + 1, 8, 0, true, 0, 0, 0, 0, false, 0, 0},
	// Sizes near the top of the 32-bit range must not wrap into small slots.
	{0xfffffffdu, 8, 0, true, 0, 0, 0, 0, false, 0, 0},
	// Alignment raises the colour step above the cache line.
	{100, 64, 0, false, 0, 128, 31, 0, false, 64, 1},
};

} // namespace

KTEST(slab_layout, slots_objects_orders_and_index_arrays)
{
	for (const layout_case &c : layout_cases) {
		slab_geometry g =
			slab_geometry_compute(c.size, c.align, c.flags, c.off_slab_allowed, c.order_limit);
		KTEST_EXPECT_EQ(g.objperslab, c.objects);
		if (!c.objects)
			continue;
		KTEST_EXPECT_EQ(g.slot_size, c.slot);
		KTEST_EXPECT_EQ(g.slab_order, c.order);
		KTEST_EXPECT_EQ(bool(g.flags & CACHE_FLAG_OFF_SLAB), c.off_slab);
		KTEST_EXPECT_EQ(g.index_array_size, c.index_bytes);
		KTEST_EXPECT_EQ(g.colour_count, c.colours);
		// Objects, their array (on the slab) and the left-over fill the slab exactly.
		u32 on_slab_array = c.off_slab ? 0 : g.index_array_size;
		KTEST_EXPECT_EQ(g.objperslab * g.slot_size + on_slab_array + g.leftover,
				u32(4096) << g.slab_order);
		KTEST_EXPECT(g.objperslab <= SLAB_MAX_OBJECTS);
	}
}

KTEST(slab_layout, alignment_rule_of_creation)
{
	struct {
		unsigned long flags;
		u32 align, size, expected;
	} cases[] = {
		{0, 0, 20, 8},				// at least 8
		{0, 6, 20, 8},
		{0, 10, 20, 12},			// a multiple of 4
		{CACHE_FLAG_LINE_ALIGN, 0, 100, 32},	// the whole line for large objects
		{CACHE_FLAG_LINE_ALIGN, 0, 20, 32},
		{CACHE_FLAG_LINE_ALIGN, 0, 16, 16},	// halved while the object fits half
		{CACHE_FLAG_LINE_ALIGN, 0, 5, 8},
		{CACHE_FLAG_LINE_ALIGN, 128, 40, 128},	// kmalloc's minimum wins
		{CACHE_FLAG_LINE_ALIGN, 64, 16, 64},
	};
	for (const auto &c : cases)
		KTEST_EXPECT_EQ(cache_alignment(c.flags, c.align, c.size), c.expected);
}

} // namespace kernel
