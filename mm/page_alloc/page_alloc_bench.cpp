// The cost of one allocation and free of a block, at order 0 (through the per-CPU lists)
// and order 3 (through the buddy lists). On the real zones once boot memory was handed
// over; before that on the tests' private node, whose set-up is then spread over the
// pairs.
#include <kernel/kbench.h>

#include "page_alloc_fixture.h"

namespace kernel {

namespace {

constexpr u32 pairs = 4000;

u32
alloc_free_pairs(unsigned order)
{
	for (u32 i = 0; i < pairs; i++) {
		page *pg = kernel_pages_alloc(GFP_ATOMIC | __GFP_NOWARN, order);
		if (!pg)
			return 0;
		__free_pages(pg, order);
	}
	return pairs;
}

u32
alloc_free_bench(unsigned order)
{
	if (populated_zone(&pgdat.node_zones[ZONE_NORMAL]) &&
	    zone_page_state(&pgdat.node_zones[ZONE_NORMAL], NR_FREE_PAGES) > 64)
		return alloc_free_pairs(order);
	page_alloc_fixture::node_swap node(pageblock_nr_pages, 186, 31);
	node.release(0, 10);
	return alloc_free_pairs(order);
}

KBENCH(page_alloc_free_order0, "alloc/free pair")
{
	return alloc_free_bench(0);
}

KBENCH(page_alloc_free_order3, "alloc/free pair")
{
	return alloc_free_bench(3);
}

} // namespace

} // namespace kernel
