// Memory pools over a test allocator whose failures the test switches on, and the
// /proc/vmstat text.
#include <kernel/ktest.h>
#include <kernel/mm/slab/mempool.h>
#include <kernel/mm/vmstat.h>
#include <lib/string.h>

#include "internal.h"

namespace kernel {

namespace {

struct test_allocator {
	bool failing;
	int allocated;
	int freed;
	int slots[16];
};

void *
test_alloc(gfp_t, void *data)
{
	auto *a = static_cast<test_allocator *>(data);
	if (a->failing || a->allocated == 16)
		return nullptr;
	return &a->slots[a->allocated++];
}

void
test_free(void *, void *data)
{
	static_cast<test_allocator *>(data)->freed++;
}

// Pools need kmalloc for their records; until the object caches exist there is none.
bool
kmalloc_works()
{
	void *p = __kmalloc(32, GFP_ATOMIC | __GFP_NOWARN);
	kfree(p);
	return p != nullptr;
}

KTEST(mempool, the_reserve_serves_when_the_allocator_fails)
{
	if (!kmalloc_works())
		return;
	test_allocator a = {};
	mempool *pool = mempool_create(2, test_alloc, test_free, &a);
	KTEST_ASSERT(pool != nullptr);
	KTEST_EXPECT_EQ(pool->curr_nr, 2);
	a.failing = true;
	void *first = mempool_alloc(pool, GFP_ATOMIC);
	void *second = mempool_alloc(pool, GFP_ATOMIC);
	// The reserve is a stack: the last element added comes out first.
	KTEST_EXPECT(first == &a.slots[1]);
	KTEST_EXPECT(second == &a.slots[0]);
	KTEST_EXPECT(!mempool_alloc(pool, GFP_ATOMIC));
	// Freed elements refill the reserve before anything goes back to the allocator.
	mempool_free(first, pool);
	mempool_free(second, pool);
	KTEST_EXPECT_EQ(a.freed, 0);
	KTEST_EXPECT_EQ(pool->curr_nr, 2);
	a.failing = false;
	void *fresh = mempool_alloc(pool, GFP_ATOMIC);
	KTEST_EXPECT(fresh == &a.slots[2]);
	mempool_free(fresh, pool);
	KTEST_EXPECT_EQ(a.freed, 1);	// the pool was full
	mempool_free(nullptr, pool);
	mempool_destroy(pool);
	KTEST_EXPECT_EQ(a.freed, 3);
}

KTEST(mempool, resizing_frees_or_fills_the_reserve)
{
	if (!kmalloc_works())
		return;
	test_allocator a = {};
	mempool *pool = mempool_create(4, test_alloc, test_free, &a);
	KTEST_ASSERT(pool != nullptr);
	KTEST_EXPECT_EQ(mempool_resize(pool, 1, GFP_ATOMIC), 0);
	KTEST_EXPECT_EQ(a.freed, 3);
	KTEST_EXPECT_EQ(pool->curr_nr, 1);
	KTEST_EXPECT_EQ(mempool_resize(pool, 6, GFP_ATOMIC), 0);
	KTEST_EXPECT_EQ(pool->min_nr, 6);
	KTEST_EXPECT_EQ(pool->curr_nr, 6);
	// A failing allocator ends the filling quietly.
	a.failing = true;
	KTEST_EXPECT_EQ(mempool_resize(pool, 8, GFP_ATOMIC), 0);
	KTEST_EXPECT_EQ(pool->curr_nr, 6);
	KTEST_EXPECT_EQ(mempool_resize(pool, 0, GFP_ATOMIC), -22);
	KTEST_EXPECT_EQ(pool->min_nr, 8);
	mempool_destroy(pool);
	// Creation fails whole when the allocator cannot fill the reserve.
	test_allocator dry = {};
	dry.failing = true;
	KTEST_EXPECT(!mempool_create(2, test_alloc, test_free, &dry));
}

KTEST(vmstat, the_text_has_every_counter_then_the_thresholds)
{
	unsigned long snapshot[VMSTAT_LINES];
	for (unsigned i = 0; i < VMSTAT_LINES; i++)
		snapshot[i] = i * 10;
	static char text[2048];
	size_t len = vmstat_text_render(text, sizeof(text), snapshot);
	KTEST_EXPECT_EQ(len, strlen(text));
	unsigned lines = 0;
	for (size_t i = 0; i < len; i++)
		lines += text[i] == '\n';
	KTEST_EXPECT_EQ(lines, VMSTAT_LINES);
	KTEST_EXPECT(!strncmp(text, "nr_free_pages 0\nnr_alloc_batch 10\n", 34));
	KTEST_EXPECT(strstr(text, "\nnr_free_cma 320\nnr_dirty_threshold 330\n"
				  "nr_dirty_background_threshold 340\n") != nullptr);
	KTEST_EXPECT(text[len - 1] == '\n');
	KTEST_EXPECT(!vmstat_line_name(VMSTAT_LINES));
}

// Once boot memory was handed over: the real zones give and take back pages.
KTEST(page_alloc, the_real_zones_serve_and_take_back)
{
	zone *normal = &pgdat.node_zones[ZONE_NORMAL];
	if (!populated_zone(normal) || !zone_page_state(normal, NR_FREE_PAGES))
		return;
	pcp_drain_all();
	long before = zone_page_state_raw(normal, NR_FREE_PAGES);
	static const unsigned orders[] = {0, 3, 5};
	for (unsigned order : orders) {
		page *pg = kernel_pages_alloc(GFP_ATOMIC, order);
		KTEST_EXPECT(pg != nullptr);
		if (!pg)
			continue;
		KTEST_EXPECT(page_zone(pg) == normal);
		KTEST_EXPECT(zone_spans_pfn(normal, page_to_pfn(pg)));
		KTEST_EXPECT(virt_to_page(page_address(pg)) == pg);
		// The memory is real: write it all.
		memset(page_address(pg), 0x5a, PAGE_SIZE << order);
		__free_pages(pg, order);
	}
	unsigned long addr = get_zeroed_page(GFP_ATOMIC);
	KTEST_EXPECT(addr != 0);
	if (addr)
		KTEST_EXPECT_EQ(reinterpret_cast<u8 *>(addr)[100], 0);
	free_page(addr);
	pcp_drain_all();
	KTEST_EXPECT_EQ(zone_page_state_raw(normal, NR_FREE_PAGES), before);
}

} // namespace

} // namespace kernel
