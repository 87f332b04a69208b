// The radix tree on the board: the directly stored index 0, and a tree that grows nodes for
// a higher index and shrinks back when it goes.
#include <uapi/errno.h>
#include <kernel/ktest.h>
#include <kernel/mm/gfp.h>
#include <lib/tree/radix_tree.h>

namespace kernel {

namespace {

// Only the addresses matter. An int's alignment keeps bit 0 clear, which radix_tree_insert demands
// of an item.
int item_a, item_b;

} // namespace

KTEST(radix_tree, empty_tree_finds_nothing)
{
	radix_tree root;
	radix_tree_init(&root, GFP_KERNEL);
	void *results[2];
	KTEST_EXPECT(!radix_tree_lookup(&root, 0));
	KTEST_EXPECT(!radix_tree_lookup(&root, 0xffffffff));
	KTEST_EXPECT(!radix_tree_delete(&root, 7));
	KTEST_EXPECT_EQ(radix_tree_gang_lookup(&root, results, 0, 2), 0u);
	KTEST_EXPECT_EQ(radix_tree_tag_get(&root, 0, 0), 0);
	KTEST_EXPECT_EQ(radix_tree_find_item_index(&root, &item_a), 0xffffffffu);
}

KTEST(radix_tree, direct_item_needs_no_node)
{
	radix_tree root;
	radix_tree_init(&root, GFP_KERNEL);
	KTEST_EXPECT_EQ(radix_tree_insert(&root, 0, &item_a), 0);
	KTEST_EXPECT_EQ(radix_tree_insert(&root, 0, &item_b), -EEXIST);
	KTEST_EXPECT(radix_tree_lookup(&root, 0) == &item_a);
	// At height 0 there is no node, so the tag lives only in the root's gfp_mask.
	radix_tree_tag_set(&root, 0, 1);
	KTEST_EXPECT(radix_tree_tagged(&root, 1));
	void *results[2];
	KTEST_EXPECT_EQ(radix_tree_gang_lookup_tag(&root, results, 0, 2, 1), 1u);
	KTEST_EXPECT(results[0] == &item_a);
	KTEST_EXPECT(radix_tree_delete(&root, 0) == &item_a);
	KTEST_EXPECT(!radix_tree_tagged(&root, 1));
}

KTEST(radix_tree, a_higher_index_grows_the_tree_and_its_removal_shrinks_it)
{
	radix_tree root;
	radix_tree_init(&root, GFP_KERNEL);
	KTEST_EXPECT_EQ(radix_tree_insert(&root, 0, &item_a), 0);
	// Fills the reserve to 11 nodes. The insert still allocates from the cache, as a GFP_KERNEL
	// root may sleep.
	KTEST_EXPECT_EQ(radix_tree_preload(GFP_KERNEL), 0);
	KTEST_EXPECT_EQ(radix_tree_insert(&root, 64, &item_b), 0);
	radix_tree_preload_end();
	// 64 is past 63, the limit of one level. Two levels go on top of item_a, then a second leaf
	// takes item_b in its slot 0: three nodes.
	KTEST_EXPECT_EQ(root.height, 2u);
	KTEST_EXPECT(radix_tree_lookup(&root, 0) == &item_a);
	KTEST_EXPECT(radix_tree_lookup(&root, 64) == &item_b);
	// 63 shares the first leaf with item_a, so the lookup reaches an empty slot.
	KTEST_EXPECT(!radix_tree_lookup(&root, 63));
	KTEST_EXPECT(radix_tree_delete(&root, 64) == &item_b);
	// The emptied second leaf is freed, which leaves the top with slot 0 alone; shrink then runs
	// twice, until item_a is stored directly in the root again.
	KTEST_EXPECT_EQ(root.height, 0u);
	KTEST_EXPECT(radix_tree_lookup(&root, 0) == &item_a);
	KTEST_EXPECT(radix_tree_delete(&root, 0) == &item_a);
}

} // namespace kernel
