// ID maps on the board, where no layer can be allocated yet: lookups in an empty map and the
// failure paths.
#include <kernel/errno.h>
#include <kernel/gfp.h>
#include <kernel/ktest.h>
#include <lib/idr.h>

namespace kernel {

KTEST(idr, empty_map_and_failed_allocation)
{
	idr map;
	idr_init(&map);
	int entry;
	KTEST_EXPECT(!idr_lookup(&map, 0));
	KTEST_EXPECT(!idr_lookup(&map, -1));
	KTEST_EXPECT(idr_is_empty(&map));
	KTEST_EXPECT_EQ(idr_alloc(&map, &entry, 0, 0, GFP_KERNEL), -ENOMEM);
	KTEST_EXPECT_EQ(idr_alloc(&map, &entry, 5, 5, GFP_KERNEL), -ENOSPC);
	KTEST_EXPECT_EQ(map.layers, 0);
	KTEST_EXPECT(!idr_lookup(&map, 0));
	idr_destroy(&map);
}

KTEST(ida, failed_allocation)
{
	ida ids;
	ida_init(&ids);
	int id = -1;
	KTEST_EXPECT_EQ(ida_simple_get(&ids, 0, 0, GFP_KERNEL), -ENOMEM);
	KTEST_EXPECT_EQ(ida_get_new_above(&ids, 0, &id), -EAGAIN);
	KTEST_EXPECT_EQ(id, -1);
	ida_destroy(&ids);
}

} // namespace kernel
