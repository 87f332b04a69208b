// ID maps: the lowest-free rule, growth and shrinking, cyclic allocation and its wrap,
// replacement, removal warnings, the walks, allocation failures and the ida.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include <kernel/mm/gfp.h>
#include <kernel/sched/preempt.h>
#include <lib/err.h>
#include <lib/tree/idr.h>

#include "../../lib/radix/idr_internal.h"
#include "host_env.h"
#include "kernel_errno.h"

namespace {

// The kernel's numbers; the host's errno macros shadow the kernel's names.

void *
ptr(int id)
{
	// The pointers are only compared, never followed. Each identifier gets its own non-null value
	// with the low two bits clear: 3 gives 0x10000c.
	return reinterpret_cast<void *>(0x100000 + (uintptr_t(id) << 2));
}

class Idr : public ::testing::Test {
protected:
	static void
	SetUpTestSuite()
	{
		// The ida fixture inherits this function, so it runs once for each of the two suites; the
		// flag keeps the layer cache from being set up twice.
		static bool cache_made;
		if (!cache_made)
			kernel::idr_layer_cache_init();
		cache_made = true;
	}

	void
	SetUp() override
	{
		host_double::reset_env();
		kernel::idr_init(&map);
		// Layers may be left over from an earlier test, such as a preloaded reserve, so leaks are
		// measured against this count and not against zero.
		baseline = live_layers();
	}

	void
	TearDown() override
	{
		// Failure injection goes off first, as a test that stopped at a failed ASSERT may have
		// left it on.
		host_double::fail_alloc_after = -1;
		host_double::fail_cache_allocs_after = -1;
		kernel::idr_destroy(&map);
		EXPECT_EQ(map.top, nullptr);
		// Layers are freed through RCU callbacks, so the count below means something only after
		// those have run.
		host_double::rcu_barrier();
		if (!preloaded) {
			EXPECT_EQ(live_layers(), baseline) << "layers leaked";
		}
	}

	// The layers the ida keeps for its next top-up belong to no map.
	static int
	live_layers()
	{
		return host_double::live_cache_objects - kernel::idr_internal::returned_layer_count();
	}

	int
	alloc(int start, int end = 0)
	{
		// The identifier is not known until the call returns, so the entry first holds ptr(start)
		// and is then replaced by ptr(id), which the lookups compare with. An end of 0 means no
		// upper bound.
		int id = kernel::idr_alloc(&map, ptr(start), start, end, kernel::GFP_KERNEL);
		if (id >= 0)
			kernel::idr_replace(&map, ptr(id), id);
		return id;
	}

	kernel::idr map;
	int baseline = 0;
	bool preloaded = false;
};

TEST_F(Idr, HandsOutTheLowestFreeIdentifier)
{
	for (int i = 0; i < 600; i++)
		ASSERT_EQ(alloc(0), i);
	// One layer holds 256 identifiers and two hold 65536, so 600 need two.
	EXPECT_EQ(map.layers, 2);
	for (int id : {1, 300, 599})
		kernel::idr_remove(&map, id);
	EXPECT_EQ(alloc(0), 1);
	// 300 is the lowest free identifier from 2 up; 599 stays free for the next call, and only then
	// does the map go on to 600.
	EXPECT_EQ(alloc(2), 300);
	EXPECT_EQ(alloc(0), 599);
	EXPECT_EQ(alloc(0), 600);
	// The end is exclusive: 601 allows 0 to 600, all of them taken by now.
	EXPECT_EQ(alloc(0, 601), -kENOSPC);
	for (int id : {0, 1, 255, 256, 511, 600})
		EXPECT_EQ(kernel::idr_lookup(&map, id), ptr(id)) << id;
	EXPECT_EQ(kernel::idr_lookup(&map, 601), nullptr);
	EXPECT_EQ(kernel::idr_lookup(&map, -1), nullptr);
}

TEST_F(Idr, GrowsForLargeStartsAndShrinksBackToEmpty)
{
	// Each layer resolves 8 bits of the identifier: 255 fits in one, 65536 is 2^16 and needs a
	// third, 16777216 is 2^24 and needs a fourth, which also covers the largest int.
	struct {
		int start;
		int layers;
	} cases[] = {{255, 1}, {300, 2}, {65536, 3}, {16777216, 4}, {0x7fffffff, 4}};
	for (auto c : cases) {
		ASSERT_EQ(alloc(c.start), c.start);
		EXPECT_EQ(map.layers, c.layers) << c.start;
		EXPECT_EQ(kernel::idr_lookup(&map, c.start), ptr(c.start));
		EXPECT_EQ(kernel::idr_lookup(&map, c.start - 1), nullptr);
		kernel::idr_remove(&map, c.start);
		EXPECT_EQ(map.layers, 0) << c.start;
		EXPECT_EQ(map.top, nullptr);
	}

	// A small identifier left alone in a tall tree brings the tree back to one layer.
	ASSERT_EQ(alloc(5), 5);
	ASSERT_EQ(alloc(0x7fffffff), 0x7fffffff);
	EXPECT_EQ(map.layers, 4);
	kernel::idr_remove(&map, 0x7fffffff);
	EXPECT_EQ(map.layers, 1);
	EXPECT_EQ(kernel::idr_lookup(&map, 5), ptr(5));
	host_double::rcu_barrier();
	// Only the layer holding 5 may remain once the callbacks have freed the others.
	EXPECT_EQ(live_layers() - baseline, 1);
}

TEST_F(Idr, RejectsBadRanges)
{
	// Start equal to end is an empty range, which counts as no space and not as a bad argument.
	EXPECT_EQ(alloc(5, 5), -kENOSPC);
	EXPECT_EQ(alloc(-1), -kEINVAL);
	// The second negative start fails in the same way but adds no warning: the list still has one
	// entry.
	EXPECT_EQ(alloc(-1), -kEINVAL);
	ASSERT_EQ(host_double::warnings.size(), 1u);
	EXPECT_EQ(host_double::warnings[0], "lib/idr");
	EXPECT_EQ(alloc(0x7fffffff), 0x7fffffff);
	// The largest int can itself be handed out when there is no upper bound; after that nothing
	// lies above it to search.
	EXPECT_EQ(alloc(0x7fffffff), -kENOSPC);
}

TEST_F(Idr, CyclicAllocationWrapsToTheStart)
{
	auto cyclic = [&] { return kernel::idr_alloc_cyclic(&map, ptr(1), 1, 4, kernel::GFP_KERNEL); };
	EXPECT_EQ(cyclic(), 1);
	EXPECT_EQ(cyclic(), 2);
	EXPECT_EQ(cyclic(), 3);
	// The last identifier given was 3, so the search continues at 4, finds the range 1 to 3 used
	// up, and wraps to find 2.
	kernel::idr_remove(&map, 2);
	EXPECT_EQ(cyclic(), 2);
	EXPECT_EQ(cyclic(), -kENOSPC);
	kernel::idr_remove(&map, 1);
	EXPECT_EQ(cyclic(), 1);

	// Past the largest identifier the next round begins at the start again.
	kernel::idr_destroy(&map);
	kernel::idr_init(&map);
	auto unbounded = [&] { return kernel::idr_alloc_cyclic(&map, ptr(1), 0, 0, kernel::GFP_KERNEL); };
	// Setting the cursor by hand reaches the wrap without handing out two thousand million
	// identifiers.
	map.cur = 0x7fffffff;
	EXPECT_EQ(unbounded(), 0x7fffffff);
	EXPECT_EQ(unbounded(), 0);
	EXPECT_EQ(unbounded(), 1);
}

TEST_F(Idr, ReplaceAndRemoveOnlyTouchAllocatedIdentifiers)
{
	ASSERT_EQ(alloc(10), 10);
	EXPECT_EQ(kernel::idr_replace(&map, ptr(99), 10), ptr(10));
	EXPECT_EQ(kernel::idr_lookup(&map, 10), ptr(99));
	// The three failures differ: 11 is a free slot in an existing layer, 256 lies beyond what the
	// one-layer tree covers, and -3 is no identifier at all.
	EXPECT_EQ(kernel::PTR_ERR(kernel::idr_replace(&map, ptr(1), 11)), -kENOENT);
	EXPECT_EQ(kernel::PTR_ERR(kernel::idr_replace(&map, ptr(1), 256)), -kENOENT);
	EXPECT_EQ(kernel::PTR_ERR(kernel::idr_replace(&map, ptr(1), -3)), -kEINVAL);

	kernel::idr_remove(&map, 7);
	kernel::idr_remove(&map, 70000);
	// The negative identifier is ignored silently, so only the two calls before it leave a
	// warning.
	kernel::idr_remove(&map, -5);
	ASSERT_EQ(host_double::warnings.size(), 2u);
	EXPECT_EQ(host_double::warnings[0], "lib/idr: idr_remove called for id=7 which is not allocated.\n");
	EXPECT_EQ(host_double::warnings[1],
		  "lib/idr: idr_remove called for id=70000 which is not allocated.\n");
	EXPECT_EQ(kernel::idr_lookup(&map, 10), ptr(99));

	kernel::idr_remove(&map, 10);
	EXPECT_EQ(kernel::idr_lookup(&map, 10), nullptr);
	EXPECT_TRUE(kernel::idr_is_empty(&map));
}

TEST_F(Idr, WalksVisitEntriesInOrderAndSkipHoles)
{
	const std::vector<int> ids = {0, 3, 255, 256, 70000, 0x7ffffffe};
	for (int id : ids)
		ASSERT_EQ(alloc(id), id);
	// An allocated identifier holding null is not an entry.
	kernel::idr_replace(&map, nullptr, 3);

	std::vector<int> seen;
	// The walk takes a plain function, so the lambda captures nothing and gets the vector through
	// the data pointer. The 7 it returns at 70000 stops the walk and becomes its result; 70000 is
	// recorded, the last identifier is not reached.
	auto record = [](int id, void *p, void *data) {
		EXPECT_EQ(p, ptr(id));
		static_cast<std::vector<int> *>(data)->push_back(id);
		return id == 70000 ? 7 : 0;
	};
	EXPECT_EQ(kernel::idr_for_each(&map, record, &seen), 7);
	EXPECT_EQ(seen, (std::vector<int>{0, 255, 256, 70000}));

	seen.clear();
	// idr_get_next() moves id to the entry it found, and id++ steps past it. The largest
	// identifier here is 0x7ffffffe, so the final step reaches 0x7fffffff without overflowing an
	// int.
	for (int id = 0; kernel::idr_get_next(&map, &id); id++)
		seen.push_back(id);
	EXPECT_EQ(seen, (std::vector<int>{0, 255, 256, 70000, 0x7ffffffe}));
	int from = 257;
	EXPECT_EQ(kernel::idr_get_next(&map, &from), ptr(70000));
	EXPECT_EQ(from, 70000);
	EXPECT_FALSE(kernel::idr_is_empty(&map));
}

// The n-th layer allocation fails for each n a large allocation needs: -ENOMEM, the map
// keeps its identifiers, and the layers built meanwhile are not lost.
TEST_F(Idr, FailedLayerAllocationsKeepTheMapIntact)
{
	for (int n = 0;; n++) {
		ASSERT_EQ(alloc(0), 0);
		// The limit is set after identifier 0 has its layer, so the failures fall on the layers
		// that the large start needs.
		host_double::fail_cache_allocs_after = n;
		int id = kernel::idr_alloc(&map, ptr(1), 0x1000000, 0, kernel::GFP_KERNEL);
		host_double::fail_cache_allocs_after = -1;
		if (id >= 0) {
			EXPECT_EQ(id, 0x1000000);
			EXPECT_EQ(kernel::idr_lookup(&map, id), ptr(1));
		} else {
			EXPECT_EQ(id, -kENOMEM);
		}
		EXPECT_EQ(kernel::idr_lookup(&map, 0), ptr(0));
		EXPECT_EQ(alloc(0), 1);
		kernel::idr_destroy(&map);
		host_double::rcu_barrier();
		EXPECT_EQ(live_layers(), baseline) << "after failure " << n;
		// The map is set up again before the loop can end, as TearDown() destroys it once more.
		kernel::idr_init(&map);
		if (id >= 0)
			break;
	}
}

TEST_F(Idr, PreloadedLayersServeAllocationsThatCannotSleep)
{
	// The reserve filled here belongs to no map and may outlive the test, so TearDown() must not
	// count it as a leak.
	preloaded = true;
	kernel::idr_preload(kernel::GFP_KERNEL);
	// From here on no layer can come from the cache, so the four layers must come from the
	// reserve.
	host_double::fail_cache_allocs_after = 0;
	EXPECT_EQ(kernel::idr_alloc(&map, ptr(1), 0x1000000, 0, kernel::GFP_NOWAIT), 0x1000000);
	EXPECT_EQ(map.layers, 4);

	// Interrupt handlers neither fill nor take the reserve.
	host_double::preempt_count_value = 0x10000;
	kernel::idr_preload(kernel::GFP_ATOMIC);
	EXPECT_EQ(kernel::idr_alloc(&map, ptr(2), 300, 0, kernel::GFP_ATOMIC), -kENOMEM);
	host_double::preempt_count_value = 0;
	EXPECT_EQ(host_double::warnings.size(), 1u);
	// The same request that just failed now succeeds with the cache still failing, so the reserve
	// was left untouched.
	EXPECT_EQ(kernel::idr_alloc(&map, ptr(2), 300, 0, kernel::GFP_NOWAIT), 300);
	host_double::fail_cache_allocs_after = -1;
}

class Ida : public Idr {
protected:
	void
	SetUp() override
	{
		Idr::SetUp();
		kernel::ida_init(&ida);
	}

	void
	TearDown() override
	{
		// The ida goes first because its layers come from the same cache and would otherwise show
		// up in the base fixture's leak count.
		kernel::ida_destroy(&ida);
		EXPECT_EQ(host_double::live_allocations, 0) << "bitmaps leaked";
		Idr::TearDown();
	}

	int
	get(unsigned start = 0, unsigned end = 0)
	{
		return kernel::ida_simple_get(&ida, start, end, kernel::GFP_KERNEL);
	}

	kernel::ida ida;
};

TEST_F(Ida, HandsOutIdentifiersAcrossBitmaps)
{
	for (int i = 0; i < 2000; i++)
		ASSERT_EQ(get(), i);
	// A bitmap covers 992 identifiers, so 2000 fill two (1984) and put 16 in a third. Three
	// entries fit in one layer, which makes the top the leaf; its own bits mark the full entries,
	// 1 + 2 = 3.
	kernel::idr_layer *leaf = ida.idr.top;
	ASSERT_NE(leaf, nullptr);
	EXPECT_EQ(leaf->bitmap[0] & 7, 3u) << "two bitmaps full, the third not";
	EXPECT_EQ(leaf->count, 3);
	auto *second = reinterpret_cast<kernel::ida_bitmap *>(leaf->ary[1]);
	EXPECT_EQ(second->nr_busy, 992);
	EXPECT_EQ(second->bitmap[0] & 1, 1u) << "identifier 992 lands in the second bitmap";

	kernel::ida_simple_remove(&ida, 500);
	// The entry's full mark must go when an identifier is freed, or the search would pass over the
	// bitmap and never find 500 again.
	EXPECT_EQ(leaf->bitmap[0] & 1, 0u);
	EXPECT_EQ(get(), 500);
	EXPECT_EQ(get(), 2000);
	EXPECT_TRUE(host_double::warnings.empty());
}

TEST_F(Ida, RangesAndExhaustion)
{
	EXPECT_EQ(get(10, 11), 10);
	EXPECT_EQ(get(10, 11), -kENOSPC);
	EXPECT_EQ(get(5000), 5000);
	EXPECT_EQ(get(0x7fffffff), 0x7fffffff);
	EXPECT_EQ(get(0x7fffffff), -kENOSPC);
	// The exclusive end keeps the taken top identifier out of the range and leaves just
	// 0x7ffffffe.
	EXPECT_EQ(get(0x7ffffffe, 0x7fffffff), 0x7ffffffe);
}

TEST_F(Ida, EmptiedBitmapsBecomeTheSpareAndRemovalsAreChecked)
{
	ASSERT_EQ(get(), 0);
	ASSERT_EQ(get(2000), 2000);
	kernel::ida_simple_remove(&ida, 2000);
	// The emptied bitmap left the map; it is kept as the spare or freed.
	EXPECT_EQ(kernel::idr_lookup(&ida.idr, 2), nullptr);
	EXPECT_NE(ida.free_bitmap, nullptr);

	// The removals miss in different ways: the bitmap of 2000 is gone, 7 is a clear bit in a
	// bitmap that exists, and the last lies beyond the tree.
	kernel::ida_simple_remove(&ida, 2000);
	kernel::ida_simple_remove(&ida, 7);
	kernel::ida_remove(&ida, 1u << 30);
	ASSERT_EQ(host_double::warnings.size(), 3u);
	EXPECT_EQ(host_double::warnings[0], "lib/idr: ida_remove called for id=2000 which is not allocated.\n");
	EXPECT_EQ(host_double::warnings[1], "lib/idr: ida_remove called for id=7 which is not allocated.\n");
	EXPECT_EQ(get(), 1);
}

// However deep an allocation reaches, one spare layer and one spare bitmap outlive it; a
// caller that asks first and preloads only on -EAGAIN still gets the lowest identifier, and
// so does an allocator built from the layers another handed back.
TEST_F(Ida, KeepsOneSpareOfEachKind)
{
	struct {
		unsigned start;
		int id;
	} cases[] = {
		{0, 0}, {0, 1}, {100000, 100000}, {0x7ffffff0, 0x7ffffff0}, {0, 2},
		{991, 991}, {991, 992}, {300000, 300000}, {5, 5},
	};
	// 991 is the last identifier of the first bitmap, so asking from 991 a second time must cross
	// into the next one and give 992.
	for (auto c : cases) {
		EXPECT_EQ(get(c.start), c.id);
		EXPECT_LE(ida.idr.id_free_cnt, 1) << "after " << c.id;
	}

	int id = -1;
	int err;
	int preloads = 0;
	while ((err = kernel::ida_get_new_above(&ida, 70000000, &id)) == -kEAGAIN) {
		ASSERT_EQ(kernel::ida_pre_get(&ida, kernel::GFP_KERNEL), 1);
		// This bounds the retries: a third round of preloading would fail the test instead of
		// looping for ever.
		ASSERT_LT(++preloads, 3);
	}
	EXPECT_EQ(err, 0);
	EXPECT_EQ(id, 70000000);
	EXPECT_LE(ida.idr.id_free_cnt, 1);

	// Another allocator built from the layers this one handed back.
	kernel::ida other;
	kernel::ida_init(&other);
	for (auto c : cases)
		EXPECT_EQ(kernel::ida_simple_get(&other, c.start, 0, kernel::GFP_KERNEL), c.id);
	EXPECT_EQ(kernel::ida_simple_get(&other, 70000000, 0, kernel::GFP_KERNEL), 70000000);
	EXPECT_LE(other.idr.id_free_cnt, 1);
	kernel::ida_destroy(&other);

	for (auto c : cases)
		kernel::ida_simple_remove(&ida, c.id);
	kernel::ida_simple_remove(&ida, id);
	EXPECT_TRUE(host_double::warnings.empty());
	EXPECT_EQ(get(), 0);
}

TEST_F(Ida, AllocationFailuresReportNoMemoryAndRecover)
{
	ASSERT_EQ(get(), 0);
	for (int n = 0; n < 12; n++) {
		host_double::fail_alloc_after = n;
		int id = get(100000);
		host_double::fail_alloc_after = -1;
		// Either outcome is accepted, as spares kept from earlier rounds can change what has to be
		// allocated. In both cases only 0 stays in use, so the next identifier must be 1.
		if (id >= 0) {
			EXPECT_EQ(id, 100000);
			kernel::ida_simple_remove(&ida, id);
		} else {
			EXPECT_EQ(id, -kENOMEM);
		}
		EXPECT_EQ(get(), 1);
		kernel::ida_simple_remove(&ida, 1);
	}

	// Without preloading the caller is told to preload again.
	kernel::ida fresh;
	kernel::ida_init(&fresh);
	int id = -1;
	EXPECT_EQ(kernel::ida_get_new_above(&fresh, 0, &id), -kEAGAIN);
	ASSERT_EQ(kernel::ida_pre_get(&fresh, kernel::GFP_KERNEL), 1);
	EXPECT_EQ(kernel::ida_get_new_above(&fresh, 0, &id), 0);
	EXPECT_EQ(id, 0);
	kernel::ida_destroy(&fresh);
}

} // namespace
