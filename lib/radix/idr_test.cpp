// ID maps on the board, with layers from the object caches: the lowest free number, ranges,
// and a map that empties back to no layers.
#include <uapi/errno.h>
#include <kernel/ktest.h>
#include <kernel/mm/gfp.h>
#include <lib/tree/idr.h>

namespace kernel {

KTEST(idr, lowest_free_numbers_ranges_and_emptying)
{
	idr map;
	idr_init(&map);
	int a, b, c;
	KTEST_EXPECT(!idr_lookup(&map, 0));
	KTEST_EXPECT(!idr_lookup(&map, -1));
	KTEST_EXPECT(idr_is_empty(&map));
	KTEST_EXPECT_EQ(idr_alloc(&map, &a, 0, 0, GFP_KERNEL), 0);
	KTEST_EXPECT_EQ(idr_alloc(&map, &b, 0, 0, GFP_KERNEL), 1);
	// An end of 0 sets no upper limit, and the start is a lower bound, so 2 to 99 stay free.
	KTEST_EXPECT_EQ(idr_alloc(&map, &c, 100, 0, GFP_KERNEL), 100);
	KTEST_EXPECT_EQ(idr_alloc(&map, &c, 5, 6, GFP_KERNEL), 5);
	// The end is exclusive: the range 5 to 6 holds only 5, which the previous call took.
	KTEST_EXPECT_EQ(idr_alloc(&map, &c, 5, 6, GFP_KERNEL), -ENOSPC);
	KTEST_EXPECT(idr_lookup(&map, 1) == &b);
	// The address of c was stored under both 100 and 5; the map returns the pointer it was given.
	KTEST_EXPECT(idr_lookup(&map, 100) == &c);
	idr_remove(&map, 0);
	KTEST_EXPECT_EQ(idr_alloc(&map, &a, 0, 0, GFP_KERNEL), 0);
	// 0 is here because it was handed out again; a number left out would keep the map from being
	// empty.
	static const int used[] = {0, 1, 5, 100};
	for (int id : used)
		idr_remove(&map, id);
	KTEST_EXPECT(idr_is_empty(&map));
	idr_destroy(&map);
	KTEST_EXPECT_EQ(map.layers, 0);
}

KTEST(ida, numbers_are_handed_out_lowest_first_and_reused)
{
	ida ids;
	ida_init(&ids);
	KTEST_EXPECT_EQ(ida_simple_get(&ids, 0, 0, GFP_KERNEL), 0);
	KTEST_EXPECT_EQ(ida_simple_get(&ids, 0, 0, GFP_KERNEL), 1);
	KTEST_EXPECT_EQ(ida_simple_get(&ids, 10, 0, GFP_KERNEL), 10);
	KTEST_EXPECT_EQ(ida_simple_get(&ids, 10, 11, GFP_KERNEL), -ENOSPC);
	ida_simple_remove(&ids, 0);
	KTEST_EXPECT_EQ(ida_simple_get(&ids, 0, 0, GFP_KERNEL), 0);
	// 0, 1 and 10 are still handed out at this point.
	ida_destroy(&ids);
}

} // namespace kernel
