// Radix tree: growth and shrinking, tags, gang lookups, range tagging and allocation
// failures, each checked against the tree's structural invariants and a reference map.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <vector>

#include <kernel/mm/gfp.h>
#include <kernel/sched/preempt.h>
#include <lib/tree/radix_tree.h>

#include "host_env.h"
#include "kernel_errno.h"

namespace {

// The kernel's numbers; the host's errno macros shadow the kernel's names.

using kernel::radix_tree;
using kernel::radix_tree_node;
using kernel::u32;

// Makes a distinct fake pointer for each index; it is compared but not dereferenced. The shift
// keeps the two low bits clear, since bit 0 of the root pointer marks a node and bit 1 marks an
// exceptional entry. For example, index 5 gives 0x100014. Widening before the shift keeps large
// indices distinct on a 64-bit host.
void *
item(u32 index)
{
	return reinterpret_cast<void *>(0x100000 + (uintptr_t(index) << 2));
}

// Strips the mark in bit 0 that tells a node from a directly stored item. Use it only when the
// height is above 0.
radix_tree_node *
top_node(const radix_tree &root)
{
	return reinterpret_cast<radix_tree_node *>(reinterpret_cast<uintptr_t>(root.rnode) & ~1ul);
}

// The 64 tag bits of a node lie in two 32-bit words, so the node counts as tagged when either is
// non-zero.
bool
node_tagged(const radix_tree_node *node, unsigned tag)
{
	return node->tags[tag][0] | node->tags[tag][1];
}

// Offset 37, for example, is bit 5 of word 1.
bool
slot_tagged(const radix_tree_node *node, unsigned tag, unsigned offset)
{
	return (node->tags[tag][offset / 32] >> (offset % 32)) & 1;
}

// Checks one node and below; returns the number of nodes.
int
check_node(const radix_tree_node *node, const radix_tree_node *parent, unsigned height,
	   unsigned offset)
{
	// The path packs the height into its low 7 bits and the slot in the parent above them: a leaf
	// in slot 3 of its parent has 3 << 7 | 1 = 385. The top node has no parent and uses offset 0.
	EXPECT_EQ(node->path & 0x7f, height);
	EXPECT_EQ(node->path >> 7, parent ? offset : 0);
	EXPECT_EQ(node->parent, parent);
	int nodes = 1;
	unsigned count = 0;
	for (unsigned i = 0; i < 64; i++) {
		void *slot = node->slots[i];
		for (unsigned tag = 0; tag < 3; tag++) {
			if (!slot) {
				EXPECT_FALSE(slot_tagged(node, tag, i)) << "tag on an empty slot";
			} else if (height > 1) {
				// An inner slot's tag bit must be set exactly when the child has that tag on some
				// slot. At height 1 the slots hold items, which have no tag words to compare with.
				EXPECT_EQ(slot_tagged(node, tag, i),
					  node_tagged(static_cast<radix_tree_node *>(slot), tag))
					<< "inner tag does not summarise slot " << i;
			}
		}
		if (!slot)
			continue;
		count++;
		if (height > 1)
			nodes += check_node(static_cast<radix_tree_node *>(slot), node, height - 1,
					    i);
	}
	EXPECT_EQ(node->count, count);
	return nodes;
}

// The tree's invariants: node bookkeeping, tags summarised up to the root bits, and (unless
// a failed insert kept the levels it added) a minimal height. Returns the number of nodes.
int
check_tree(const radix_tree &root, bool minimal = true)
{
	// At height 0 the root holds either nothing or the item of index 0 itself, with bit 0 clear.
	// No node is in use, hence the result 0.
	if (root.height == 0) {
		EXPECT_EQ(reinterpret_cast<uintptr_t>(root.rnode) & 1, 0u);
		if (!root.rnode) {
			// The root's own tag bits sit in gfp_mask from bit 25 upwards, next to the allocation
			// flags.
			EXPECT_EQ(root.gfp_mask >> 25, 0u) << "root tags on an empty tree";
		}
		return 0;
	}
	EXPECT_EQ(reinterpret_cast<uintptr_t>(root.rnode) & 1, 1u);
	const radix_tree_node *top = top_node(root);
	for (unsigned tag = 0; tag < 3; tag++)
		EXPECT_EQ(kernel::radix_tree_tagged(&root, tag), node_tagged(top, tag));
	if (minimal) {
		// A top node whose single entry is in slot 0 adds a level without need: its child, or at
		// height 1 its item, could take its place.
		EXPECT_FALSE(top->count == 1 && top->slots[0]) << "height not minimal";
	}
	return check_node(top, nullptr, root.height, 0);
}

// The map mirrors what the tree under test should hold, and TearDown empties the tree through it.
// A test that inserts or deletes without the helpers must bring the map up to date itself, or use
// a root of its own.
class RadixTree : public ::testing::Test {
protected:
	static void
	SetUpTestSuite()
	{
		// The node cache is made once per process, while gtest can run this function again when
		// tests are repeated.
		static bool cache_made;
		if (!cache_made)
			kernel::radix_tree_cache_init();
		cache_made = true;
	}

	void
	SetUp() override
	{
		host_double::reset_env();
		kernel::radix_tree_init(&root, kernel::GFP_KERNEL);
		// Counts are compared with their values at the start rather than with zero, because nodes
		// kept in the preload reserve by an earlier test may still be alive.
		baseline = host_double::live_cache_objects;
		unconstructed_before = host_double::unconstructed_cache_frees;
	}

	void
	TearDown() override
	{
		// Injected failures and the faked interrupt state are switched off first, since a failed
		// ASSERT can leave a test before it resets them.
		host_double::fail_alloc_after = -1;
		host_double::fail_cache_allocs_after = -1;
		host_double::preempt_count_value = 0;
		// Entries are removed from the tree but not from the map, so the iteration stays valid.
		for (auto &[index, value] : reference)
			EXPECT_EQ(kernel::radix_tree_delete(&root, index), value);
		EXPECT_EQ(root.rnode, nullptr);
		// Removed nodes are freed by RCU callbacks; these have to run before the counters below
		// mean anything.
		host_double::rcu_barrier();
		// A slab constructor does not run again when an object is reused, so a node must go back
		// to the cache in its constructed state.
		EXPECT_EQ(host_double::unconstructed_cache_frees, unconstructed_before)
			<< "node freed in another state";
		// Nodes left in the preload reserve count as live although they belong to no tree.
		if (!preloaded) {
			EXPECT_EQ(host_double::live_cache_objects, baseline) << "nodes leaked";
		}
	}

	void
	insert(u32 index)
	{
		// ASSERT leaves just this helper, not the calling test; the map is then left unchanged and
		// still agrees with the tree.
		ASSERT_EQ(kernel::radix_tree_insert(&root, index, item(index)), 0) << index;
		reference[index] = item(index);
	}

	void
	erase(u32 index)
	{
		EXPECT_EQ(kernel::radix_tree_delete(&root, index), item(index));
		reference.erase(index);
	}

	// After a grace period every live node is in the tree.
	void
	expect_no_stray_nodes(bool minimal = true)
	{
		// Without the barrier, nodes removed from the tree but waiting for their grace period
		// would be counted as strays.
		host_double::rcu_barrier();
		EXPECT_EQ(host_double::live_cache_objects - baseline, check_tree(root, minimal));
	}

	radix_tree root;
	std::map<u32, void *> reference;
	int baseline = 0;
	int unconstructed_before = 0;
	bool preloaded = false;
};

TEST_F(RadixTree, IndexZeroIsStoredDirectlyUntilAnotherIndexArrives)
{
	insert(0);
	EXPECT_EQ(root.height, 0u);
	EXPECT_EQ(root.rnode, item(0));
	// Index 1 cannot be stored in the root, so a node is made and item 0 moves into its slot 0,
	// which gives count 2. Erasing index 1 leaves slot 0 alone and the tree collapses to the
	// direct form.
	insert(1);
	EXPECT_EQ(root.height, 1u);
	EXPECT_EQ(top_node(root)->count, 2u);
	erase(1);
	EXPECT_EQ(root.height, 0u);
	EXPECT_EQ(root.rnode, item(0));
	EXPECT_EQ(kernel::radix_tree_lookup(&root, 0), item(0));
	EXPECT_EQ(kernel::radix_tree_lookup(&root, 1), nullptr);
	expect_no_stray_nodes();
}

TEST_F(RadixTree, HeightFollowsTheLargestIndex)
{
	// Each level resolves 6 bits, so height h reaches index 64^h - 1: 63 fits height 1, 64 needs
	// 2, 4095 fits 2 and 4096 needs 3. Five levels cover 30 bits, so 1 << 30 needs the sixth.
	struct {
		u32 index;
		unsigned height;
	} cases[] = {
		{1, 1}, {63, 1}, {64, 2}, {4095, 2}, {4096, 3}, {(1u << 18), 4},
		{(1u << 24), 5}, {(1u << 30) - 1, 5}, {(1u << 30), 6}, {0xffffffff, 6},
	};
	for (auto c : cases) {
		insert(c.index);
		EXPECT_EQ(root.height, c.height) << c.index;
		EXPECT_EQ(kernel::radix_tree_lookup(&root, c.index), item(c.index));
		EXPECT_EQ(kernel::radix_tree_lookup(&root, c.index - 1), nullptr);
		check_tree(root);
		// The tree is emptied after each case, so the next height depends on one index alone.
		erase(c.index);
		EXPECT_EQ(root.height, 0u);
		EXPECT_EQ(root.rnode, nullptr);
	}
	expect_no_stray_nodes();
}

TEST_F(RadixTree, OccupiedIndexAndMismatchedDeleteKeepTheItem)
{
	insert(70);
	EXPECT_EQ(kernel::radix_tree_insert(&root, 70, item(1)), -kEEXIST);
	EXPECT_EQ(kernel::radix_tree_delete_item(&root, 70, item(1)), nullptr);
	// Index 71 falls in the same leaf as 70, one slot further on, so the walk reaches an existing
	// node with an empty slot.
	EXPECT_EQ(kernel::radix_tree_delete(&root, 71), nullptr);
	EXPECT_EQ(kernel::radix_tree_lookup(&root, 70), item(70));
	void **slot = kernel::radix_tree_lookup_slot(&root, 70);
	ASSERT_NE(slot, nullptr);
	EXPECT_EQ(*slot, item(70));
	EXPECT_EQ(kernel::radix_tree_delete_item(&root, 70, item(70)), item(70));
	// The item was deleted without erase(), so the map is cleared by hand; otherwise TearDown
	// would expect to find it again.
	reference.clear();
}

TEST_F(RadixTree, RandomInsertsAndDeletesKeepTheTreeMinimalAndConsistent)
{
	std::mt19937 rng(7);
	std::uniform_int_distribution<u32> any;
	for (int round = 0; round < 400; round++) {
		// Mostly small indices so that nodes fill and empty, some far out for height.
		u32 index = round % 5 == 0 ? any(rng) : any(rng) % 300;
		// An occupied index is erased about half the time and otherwise left alone, so some rounds
		// change nothing.
		if (reference.count(index) && rng() % 2)
			erase(index);
		else if (!reference.count(index))
			insert(index);
		check_tree(root);
		u32 probe = any(rng) % 300;
		auto found = reference.find(probe);
		EXPECT_EQ(kernel::radix_tree_lookup(&root, probe),
			  found == reference.end() ? nullptr : found->second);
	}
	expect_no_stray_nodes();
	while (!reference.empty()) {
		// Taking the largest index first makes the tree shrink step by step. Height 0 is right
		// exactly when index 0 is the last one left, which the check below tests in both
		// directions.
		erase(reference.rbegin()->first);
		check_tree(root);
		if (!reference.empty()) {
			EXPECT_EQ(root.height == 0, reference.rbegin()->first == 0);
		}
	}
	expect_no_stray_nodes();
}

TEST_F(RadixTree, TagsSurviveGrowthAndShrinkAndClearUpwards)
{
	insert(0);
	EXPECT_EQ(kernel::radix_tree_tag_set(&root, 0, 0), item(0));
	EXPECT_TRUE(kernel::radix_tree_tagged(&root, 0));
	EXPECT_EQ(kernel::radix_tree_tag_get(&root, 0, 0), 1);

	// Growing puts the direct item's tag on slot 0 of every new level.
	insert(5000);
	// 5000 lies above 4095, the last index of height 2, so the tree grows straight to height 3.
	EXPECT_EQ(root.height, 3u);
	EXPECT_EQ(kernel::radix_tree_tag_get(&root, 0, 0), 1);
	EXPECT_EQ(kernel::radix_tree_tag_get(&root, 5000, 0), 0);
	kernel::radix_tree_tag_set(&root, 5000, 1);
	EXPECT_EQ(kernel::radix_tree_tag_get(&root, 5000, 1), 1);
	EXPECT_EQ(kernel::radix_tree_tag_get(&root, 0, 1), 0);
	check_tree(root);

	// Deleting a tagged item clears its tags up to the root; shrinking keeps the rest.
	erase(5000);
	EXPECT_EQ(root.height, 0u);
	EXPECT_FALSE(kernel::radix_tree_tagged(&root, 1));
	EXPECT_EQ(kernel::radix_tree_tag_get(&root, 0, 0), 1);

	insert(5);
	insert(6);
	kernel::radix_tree_tag_clear(&root, 0, 0);
	kernel::radix_tree_tag_set(&root, 5, 2);
	kernel::radix_tree_tag_set(&root, 6, 2);
	// Indices 5 and 6 share a leaf and both carry tag 2. Clearing the first must keep the root's
	// tag, because the second still needs it; clearing the second must drop it.
	EXPECT_EQ(kernel::radix_tree_tag_clear(&root, 5, 2), item(5));
	EXPECT_TRUE(kernel::radix_tree_tagged(&root, 2));
	kernel::radix_tree_tag_clear(&root, 6, 2);
	EXPECT_FALSE(kernel::radix_tree_tagged(&root, 2));
	EXPECT_EQ(kernel::radix_tree_tag_clear(&root, 7, 2), nullptr);
	// This index lies far beyond what a tree of height 1 can hold, so the answer must be 0 without
	// a walk.
	EXPECT_EQ(kernel::radix_tree_tag_get(&root, 0xffffffff, 0), 0);
	check_tree(root);
}

TEST_F(RadixTree, GangLookupsReturnEntriesInIndexOrder)
{
	for (u32 index : {3u, 11u, 70u, 200u})
		insert(index);
	void *results[4];
	// The start index 10 is empty, so the lookup moves on to 11 and stops at the limit of two,
	// before 200.
	ASSERT_EQ(kernel::radix_tree_gang_lookup(&root, results, 10, 2), 2u);
	EXPECT_EQ(results[0], item(11));
	EXPECT_EQ(results[1], item(70));
	EXPECT_EQ(kernel::radix_tree_gang_lookup(&root, results, 201, 4), 0u);
	EXPECT_EQ(kernel::radix_tree_gang_lookup(&root, results, 0, 0), 0u);

	void **slots[4];
	u32 indices[4];
	ASSERT_EQ(kernel::radix_tree_gang_lookup_slot(&root, slots, indices, 4, 4), 3u);
	EXPECT_EQ(indices[0], 11u);
	EXPECT_EQ(indices[2], 200u);
	EXPECT_EQ(*slots[1], item(70));

	kernel::radix_tree_tag_set(&root, 3, 1);
	kernel::radix_tree_tag_set(&root, 200, 1);
	ASSERT_EQ(kernel::radix_tree_gang_lookup_tag(&root, results, 0, 4, 1), 2u);
	EXPECT_EQ(results[0], item(3));
	EXPECT_EQ(results[1], item(200));
	ASSERT_EQ(kernel::radix_tree_gang_lookup_tag_slot(&root, slots, 4, 4, 1), 1u);
	EXPECT_EQ(*slots[0], item(200));
	EXPECT_EQ(kernel::radix_tree_gang_lookup_tag(&root, results, 0, 4, 0), 0u);
}

// Sparse items at every height, looked up in small batches, all and tagged only, against
// the reference; the batches cross chunk and subtree boundaries and the top of the index
// space.
TEST_F(RadixTree, GangLookupsInBatchesMatchTheReference)
{
	std::mt19937 rng(3);
	std::uniform_int_distribution<u32> any;
	std::map<u32, void *> tagged;
	for (int i = 0; i < 300; i++) {
		// The first half lands below 5000 and fills nodes densely; the rest spreads over the whole
		// index space and makes long, sparse paths.
		u32 index = i < 150 ? any(rng) % 5000 : any(rng);
		if (reference.count(index))
			continue;
		insert(index);
		if (rng() % 3 == 0) {
			kernel::radix_tree_tag_set(&root, index, 2);
			tagged[index] = item(index);
		}
	}
	insert(0xffffffff);
	// Exceptional entries come back like any item.
	void *exceptional = reinterpret_cast<void *>(0x2a << 2 | 2);
	ASSERT_EQ(kernel::radix_tree_insert(&root, 4999, exceptional), reference.count(4999) ? -kEEXIST : 0);
	// If 4999 was taken, the insert was refused and emplace likewise keeps the old entry, so tree
	// and map agree either way.
	reference.emplace(4999, exceptional);

	// Collects the tree in batches of 7, each starting one past the last index returned. A batch
	// shorter than 7 means the end was reached.
	auto sweep = [&](const std::map<u32, void *> &want, bool tags) {
		std::vector<void *> got;
		u32 next = 0;
		for (;;) {
			void **slots[7];
			u32 indices[7];
			void *items[7];
			unsigned n = tags ? kernel::radix_tree_gang_lookup_tag(&root, items, next, 7, 2)
					  : kernel::radix_tree_gang_lookup_slot(&root, slots, indices, next, 7);
			for (unsigned i = 0; i < n; i++)
				got.push_back(tags ? items[i] : *slots[i]);
			if (n < 7)
				break;
			if (tags) {
				// The tagged lookup returns items without their indices, so the last one's index
				// is found by searching for its pointer; this works because the items are
				// distinct.
				next = kernel::radix_tree_find_item_index(&root, items[n - 1]) + 1;
			} else {
				next = indices[n - 1] + 1;
			}
			// One past 0xffffffff wraps to 0, and without this stop the sweep would start over.
			if (next == 0)
				break;
		}
		std::vector<void *> expected;
		for (auto &[index, value] : want)
			expected.push_back(value);
		EXPECT_EQ(got, expected);
	};
	sweep(reference, false);
	sweep(tagged, true);
}

TEST_F(RadixTree, RangeTaggingCopiesTagsWithinBoundsAndCount)
{
	for (u32 index : {2u, 9u, 64u, 65u, 4100u, 300000u})
		insert(index);
	for (u32 index : {9u, 65u, 4100u, 300000u})
		kernel::radix_tree_tag_set(&root, index, 0);

	u32 first = 0;
	// Index 2 lacks tag 0 and is skipped; 9 uses up the limit of one, and first moves to 10 so
	// that the next call resumes behind it.
	EXPECT_EQ(kernel::radix_tree_range_tag_if_tagged(&root, &first, 0xffffffff, 1, 0, 1), 1ul);
	EXPECT_EQ(first, 10u);
	EXPECT_EQ(kernel::radix_tree_tag_get(&root, 9, 1), 1);
	EXPECT_EQ(kernel::radix_tree_tag_get(&root, 65, 1), 0);

	// From 10 up to 5000 the walk finds 65 and 4100. Afterwards first must lie past the bound but
	// not past 300000, or the next call would miss that entry.
	EXPECT_EQ(kernel::radix_tree_range_tag_if_tagged(&root, &first, 5000, 100, 0, 1), 2ul);
	EXPECT_GT(first, 5000u);
	EXPECT_LE(first, 300000u);
	EXPECT_EQ(kernel::radix_tree_tag_get(&root, 65, 1), 1);
	EXPECT_EQ(kernel::radix_tree_tag_get(&root, 4100, 1), 1);
	EXPECT_EQ(kernel::radix_tree_tag_get(&root, 300000, 1), 0);
	EXPECT_EQ(kernel::radix_tree_tag_get(&root, 2, 1), 0);
	check_tree(root);

	EXPECT_EQ(kernel::radix_tree_range_tag_if_tagged(&root, &first, 0xffffffff, 100, 0, 1), 1ul);
	EXPECT_EQ(kernel::radix_tree_tag_get(&root, 300000, 1), 1);
	check_tree(root);

	// Nothing carries tag 2: the walk skips to the end at once.
	first = 0;
	EXPECT_EQ(kernel::radix_tree_range_tag_if_tagged(&root, &first, 1000, 100, 2, 1), 0ul);
	EXPECT_EQ(first, 1001u);
}

TEST_F(RadixTree, RangeTaggingOfTheDirectItem)
{
	insert(0);
	kernel::radix_tree_tag_set(&root, 0, 0);
	u32 first = 0;
	EXPECT_EQ(kernel::radix_tree_range_tag_if_tagged(&root, &first, 100, 10, 0, 2), 1ul);
	EXPECT_EQ(first, 1u);
	EXPECT_EQ(kernel::radix_tree_tag_get(&root, 0, 2), 1);
}

TEST_F(RadixTree, FindItemIndexScansTheWholeTree)
{
	insert(0);
	EXPECT_EQ(kernel::radix_tree_find_item_index(&root, item(0)), 0u);
	insert(1u << 20);
	insert(0xfffffff0);
	EXPECT_EQ(kernel::radix_tree_find_item_index(&root, item(0xfffffff0)), 0xfffffff0u);
	EXPECT_EQ(kernel::radix_tree_find_item_index(&root, item(1u << 20)), 1u << 20);
	// An item that is not stored gives 0xffffffff, the same value as the highest valid index.
	EXPECT_EQ(kernel::radix_tree_find_item_index(&root, item(5)), 0xffffffffu);
	EXPECT_GT(host_double::cond_resched_calls, 0);
	// Whatever read-side locking the scan takes, also around its pauses to reschedule, must be
	// balanced when it returns.
	EXPECT_EQ(host_double::rcu_depth, 0);
}

TEST_F(RadixTree, NodesWaitForAGracePeriodAndReturnConstructed)
{
	insert(1);
	insert(100);
	kernel::radix_tree_tag_set(&root, 100, 0);
	// Taken before the erases: unlinked nodes must stay allocated while a reader that started
	// earlier could still be walking them.
	int live = host_double::live_cache_objects;
	erase(100);
	erase(1);
	EXPECT_GT(host_double::rcu_pending(), 0u);
	EXPECT_EQ(host_double::live_cache_objects, live) << "freed before the grace period";
	host_double::rcu_barrier();
	EXPECT_EQ(host_double::live_cache_objects, baseline);
}

// The n-th node allocation fails for each n an insert needs: -ENOMEM, the tree still valid
// with its old items, no node left over that the tree does not use, and a later insert
// works.
TEST_F(RadixTree, FailedAllocationsLeaveAValidTree)
{
	for (u32 target : {70u, 0xffffffffu, 300000u}) {
		// n is the number of allocations granted before one fails. The loop ends once n covers all
		// that the insert needs: from height 1, index 70 takes two, one for the new level and one
		// for the leaf.
		for (int n = 0;; n++) {
			insert(0);
			insert(5);
			host_double::fail_alloc_after = n;
			int error = kernel::radix_tree_insert(&root, target, item(target));
			host_double::fail_alloc_after = -1;
			if (error == 0) {
				reference[target] = item(target);
				EXPECT_GT(n, 0);
			} else {
				EXPECT_EQ(error, -kENOMEM);
				EXPECT_EQ(kernel::radix_tree_lookup(&root, target), nullptr);
			}
			EXPECT_EQ(kernel::radix_tree_lookup(&root, 5), item(5));
			// After a failure the added levels may remain, so minimal height is demanded only
			// after success. Deleting everything afterwards must release those levels as well.
			expect_no_stray_nodes(error == 0);
			for (auto &[index, value] : reference)
				EXPECT_EQ(kernel::radix_tree_delete(&root, index), value);
			reference.clear();
			expect_no_stray_nodes();
			if (error == 0)
				break;
		}
	}

	// Into an empty tree: a failure leaves it empty, not a tall tree without nodes.
	host_double::fail_alloc_after = 1;
	// One allocation is granted and the next refused, so the insert already owns a node when it
	// fails and has to give it back.
	EXPECT_EQ(kernel::radix_tree_insert(&root, 0xffffffff, item(1)), -kENOMEM);
	EXPECT_EQ(root.height, 0u);
	EXPECT_EQ(root.rnode, nullptr);
	expect_no_stray_nodes();
}

TEST_F(RadixTree, PreloadedInsertUnderAtomicFlagsCannotFail)
{
	preloaded = true;
	ASSERT_EQ(kernel::radix_tree_preload(kernel::GFP_KERNEL), 0);
	EXPECT_TRUE(host_double::warnings.empty());
	// A separate root is needed because the fixture's root uses GFP_KERNEL. The map knows nothing
	// of it, so the test empties it itself.
	radix_tree atomic_root;
	kernel::radix_tree_init(&atomic_root, kernel::GFP_ATOMIC);

	// Interrupt handlers never take the reserve.
	host_double::fail_cache_allocs_after = 0;
	// A hardirq bit in the preempt count makes the insert believe it runs in an interrupt handler.
	// With cache allocations failing, it must report -ENOMEM although the reserve is full.
	host_double::preempt_count_value = kernel::HARDIRQ_MASK & 0x10000;
	EXPECT_EQ(kernel::radix_tree_insert(&atomic_root, 5, item(5)), -kENOMEM);
	host_double::preempt_count_value = 0;

	// Outside them the reserve covers the worst insert: growth from height 1 to 6 and a
	// new path down from the top.
	ASSERT_EQ(kernel::radix_tree_insert(&atomic_root, 1, item(1)), 0);
	ASSERT_EQ(kernel::radix_tree_insert(&atomic_root, 0xffffffff, item(2)), 0);
	EXPECT_EQ(atomic_root.height, 6u);
	// The first insert used one leaf. The second added five levels on top and five nodes on the
	// path below the new top, giving 1 + 5 + 5 = 11, all of them from the reserve.
	EXPECT_EQ(check_tree(atomic_root), 11);

	// Spent, it cannot be filled again while allocations fail.
	EXPECT_EQ(kernel::radix_tree_preload(kernel::GFP_KERNEL), -kENOMEM);
	// 0x7fffffff leaves the existing paths at the top node, so it needs new nodes that neither the
	// cache nor the reserve can supply.
	EXPECT_EQ(kernel::radix_tree_insert(&atomic_root, 0x7fffffff, item(3)), -kENOMEM);
	host_double::fail_cache_allocs_after = -1;
	check_tree(atomic_root);
	for (u32 index : {1u, 0xffffffffu})
		EXPECT_NE(kernel::radix_tree_delete(&atomic_root, index), nullptr);
	EXPECT_EQ(atomic_root.rnode, nullptr);

	// Preloading with flags that cannot sleep warns once; maybe_preload does nothing then.
	ASSERT_EQ(kernel::radix_tree_preload(kernel::GFP_ATOMIC), 0);
	ASSERT_EQ(kernel::radix_tree_preload(kernel::GFP_ATOMIC), 0);
	ASSERT_EQ(host_double::warnings.size(), 1u);
	EXPECT_EQ(host_double::warnings[0], "lib/radix-tree");
	host_double::fail_cache_allocs_after = 0;
	EXPECT_EQ(kernel::radix_tree_maybe_preload(kernel::GFP_ATOMIC), 0);
	host_double::fail_cache_allocs_after = -1;
}

} // namespace
