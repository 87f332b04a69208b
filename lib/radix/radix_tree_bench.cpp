// The cost of a radix-tree lookup in a tree of 4096 entries spread over indices up to 2^20,
// so that every lookup descends through the full height of the tree. Building and
// emptying the tree are not counted.
#include <kernel/kbench.h>
#include <kernel/mm/slab/slab.h>
#include <lib/tree/radix_tree.h>

namespace kernel {

namespace {

constexpr u32 entry_count = 4096;
constexpr u32 index_step = 251;	// prime: the indices fall in every slot of every level

KBENCH(radix_tree_lookup_4k, "lookup")
{
	radix_tree tree;
	radix_tree_init(&tree, GFP_KERNEL);
	static u32 items[entry_count];
	u32 inserted = 0;
	for (u32 i = 0; i < entry_count; i++)
		if (radix_tree_insert(&tree, i * index_step, &items[i]) == 0)
			inserted++;
	kbench_setup_done();
	u32 found = 0;
	for (u32 round = 0; round < 4; round++)
		for (u32 i = 0; i < entry_count; i++)
			found += radix_tree_lookup(&tree, i * index_step) == &items[i];
	kbench_teardown_begins();
	for (u32 i = 0; i < entry_count; i++)
		radix_tree_delete(&tree, i * index_step);
	// A tree that could not be built measures nothing; report no operations.
	return inserted == entry_count && found == 4 * entry_count ? found : 0;
}

} // namespace

} // namespace kernel
