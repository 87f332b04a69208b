// Red-black trees against std::set under random inserts and erases (every invariant checked
// after each step), an augmented tree that keeps subtree sizes through the rotate, copy and
// propagate callbacks, the timer queue's earliest-entry cache and the priority list.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <vector>

#include <lib/list/plist.h>
#include <lib/list/timerqueue.h>
#include <lib/tree/rbtree_augmented.h>

#include "host_env.h"

namespace {

using kernel::rb_root;
using kernel::rbtree_node;

// The tree links the embedded node and owns nothing, so each object has to stay at its address
// while it is linked.
struct keyed {
	int key;
	int subtree_size;	// only kept by the augmented tree
	rbtree_node node;
};

// Steps back from the embedded node to its object; the node must not be null and must lie in a
// keyed.
keyed *
entry(rbtree_node *n)
{
	return rb_entry(n, keyed, node);
}

// Missing children count as black, as the red-black rules require.
bool
black(const rbtree_node *n)
{
	return !n || (n->__parent_color & kernel::RB_BLACK);
}

// Checks parent links, the red rule and equal black heights; returns the black height.
int
check_subtree(const rbtree_node *n, const rbtree_node *parent)
{
	// An empty subtree counts as one black leaf, so a lone black node has black height 2.
	if (!n)
		return 1;
	EXPECT_EQ(kernel::rb_parent(n), parent);
	// Parent address and colour share one word; bit 1 belongs to neither and has to stay clear.
	EXPECT_EQ(n->__parent_color & 2, 0u);
	if (!black(n)) {
		EXPECT_TRUE(black(n->left)) << "red node with a red left child";
		EXPECT_TRUE(black(n->right)) << "red node with a red right child";
	}
	int l = check_subtree(n->left, n);
	int r = check_subtree(n->right, n);
	EXPECT_EQ(l, r) << "black heights differ";
	return l + (black(n) ? 1 : 0);
}

// The model is sorted and free of duplicates, so comparing the walks with it checks order, missing
// nodes and extra nodes together.
void
check_tree(const rb_root &root, const std::set<int> &model)
{
	EXPECT_TRUE(black(root.node)) << "red root";
	check_subtree(root.node, nullptr);

	std::vector<int> forward, backward;
	for (rbtree_node *n = kernel::rb_first(&root); n; n = kernel::rb_next(n))
		forward.push_back(entry(n)->key);
	for (rbtree_node *n = kernel::rb_last(&root); n; n = kernel::rb_prev(n))
		backward.push_back(entry(n)->key);
	std::reverse(backward.begin(), backward.end());
	EXPECT_EQ(forward, std::vector<int>(model.begin(), model.end()));
	EXPECT_EQ(backward, forward);

	// Post-order: every node once, each after both of its children.
	std::set<const rbtree_node *> seen;
	for (rbtree_node *n = kernel::rb_first_postorder(&root); n;
	     n = kernel::rb_next_postorder(n)) {
		EXPECT_TRUE(!n->left || seen.count(n->left));
		EXPECT_TRUE(!n->right || seen.count(n->right));
		// A failed insertion into the set reveals a node visited twice; the size check after the
		// loop reveals one that was left out.
		EXPECT_TRUE(seen.insert(n).second);
	}
	EXPECT_EQ(seen.size(), model.size());
}

// Attaches the node as a leaf without balancing; the caller must run the insert fix-up next. link
// addresses the pointer to be filled, beginning with the root's own, so an empty tree needs no
// special case. Equal keys go to the right.
void
link_by_key(rb_root *root, keyed *k)
{
	rbtree_node **link = &root->node;
	rbtree_node *parent = nullptr;
	while (*link) {
		parent = *link;
		link = k->key < entry(parent)->key ? &parent->left : &parent->right;
	}
	kernel::rb_link_node(&k->node, parent, link);
}

TEST(RbtreeTest, RandomInsertEraseKeepsInvariantsAndOrder)
{
	for (unsigned seed : {1u, 7u, 42u, 1234u}) {
		std::mt19937 rng(seed);
		// Keys equal pool positions, so a random key leads straight to its node. The vector must
		// not grow later, because the tree holds addresses into it.
		std::vector<keyed> pool(200);
		for (int i = 0; i < 200; i++) {
			pool[i].key = i;
			kernel::rb_clear_node(&pool[i].node);
		}
		rb_root root = {nullptr};
		std::set<int> model;
		for (int step = 0; step < 1500; step++) {
			int key = static_cast<int>(rng() % 200);
			keyed *k = &pool[key];
			if (model.count(key)) {
				kernel::rb_erase(&k->node, &root);
				kernel::rb_clear_node(&k->node);
				model.erase(key);
			} else {
				link_by_key(&root, k);
				kernel::rb_insert_color(&k->node, &root);
				model.insert(key);
			}
			check_tree(root, model);
			// Failed EXPECTs in the helpers do not end the test, so it stops here at the first bad
			// step and names the seed that reproduces it.
			if (HasFailure())
				FAIL() << "seed " << seed << " step " << step;
		}
	}
}

TEST(RbtreeTest, AscendingInsertsAndWalkEnds)
{
	std::vector<keyed> pool(7);
	rb_root root = {nullptr};
	std::set<int> model;
	// Ascending keys would form a single chain to the right if the fix-up did not rotate.
	for (int i = 0; i < 7; i++) {
		pool[i].key = i + 1;
		link_by_key(&root, &pool[i]);
		kernel::rb_insert_color(&pool[i].node, &root);
		model.insert(i + 1);
	}
	check_tree(root, model);
	EXPECT_EQ(kernel::rb_next(&pool[6].node), nullptr);
	EXPECT_EQ(kernel::rb_prev(&pool[0].node), nullptr);

	keyed loose{};
	// A cleared node is marked as being in no tree, so both walks must answer null instead of
	// following its links.
	kernel::rb_clear_node(&loose.node);
	EXPECT_EQ(kernel::rb_next(&loose.node), nullptr);
	EXPECT_EQ(kernel::rb_prev(&loose.node), nullptr);

	rb_root empty = {nullptr};
	EXPECT_EQ(kernel::rb_first(&empty), nullptr);
	EXPECT_EQ(kernel::rb_last(&empty), nullptr);
	EXPECT_EQ(kernel::rb_first_postorder(&empty), nullptr);
}

TEST(RbtreeTest, ReplaceNodeTakesPlaceAndColour)
{
	std::vector<keyed> pool(15);
	rb_root root = {nullptr};
	std::set<int> model;
	for (int i = 0; i < 15; i++) {
		pool[i].key = i * 2;
		link_by_key(&root, &pool[i]);
		kernel::rb_insert_color(&pool[i].node, &root);
		model.insert(i * 2);
	}
	// Replace the root and an inner node by same-key nodes.
	for (keyed *victim : {entry(root.node), &pool[3]}) {
		// The replacement lives for one pass of the loop, so the victim has to be put back before
		// the pass ends or the tree would keep a dangling node.
		keyed replacement{};
		replacement.key = victim->key;
		// Replacing swaps links and colour without comparing or rebalancing, so the order holds
		// only because both keys are equal.
		kernel::rb_replace_node(&victim->node, &replacement.node, &root);
		check_tree(root, model);
		kernel::rb_replace_node(&replacement.node, &victim->node, &root);
	}
	check_tree(root, model);
}

// Augmented tree: each node keeps the size of its subtree.
int
size_of(rbtree_node *n)
{
	return n ? entry(n)->subtree_size : 0;
}

// Relies on the sizes stored in the children, so these must be up to date first; updates therefore
// run from the bottom up.
int
computed_size(rbtree_node *n)
{
	return 1 + size_of(n->left) + size_of(n->right);
}

// Recomputes from n towards the root and leaves stop itself untouched; a null stop means the whole
// path including the root.
void
size_propagate(rbtree_node *n, rbtree_node *stop)
{
	while (n != stop) {
		entry(n)->subtree_size = computed_size(n);
		n = kernel::rb_parent(n);
	}
}

// The replacement takes over the old node's place, so it starts with the old count.
void
size_copy(rbtree_node *old, rbtree_node *replacement)
{
	entry(replacement)->subtree_size = entry(old)->subtree_size;
}

// After a rotation the replacement heads the same set of nodes that old did, so it inherits the
// count before old's is overwritten. Old is then recomputed from its new children, which requires
// the child links to be moved already. If old counted 5 and keeps two single children, the
// replacement gets 5 and old gets 3.
void
size_rotate(rbtree_node *old, rbtree_node *replacement)
{
	entry(replacement)->subtree_size = entry(old)->subtree_size;
	entry(old)->subtree_size = computed_size(old);
}

const kernel::rb_augment_callbacks size_callbacks = {
	.propagate = size_propagate,
	.copy = size_copy,
	.rotate = size_rotate,
};

// Children are checked before their parent, so a parent's sum rests on sizes that were already
// compared.
void
check_sizes(rbtree_node *n)
{
	if (!n)
		return;
	check_sizes(n->left);
	check_sizes(n->right);
	EXPECT_EQ(entry(n)->subtree_size, computed_size(n)) << "key " << entry(n)->key;
}

TEST(RbtreeTest, AugmentedCallbacksKeepSubtreeData)
{
	std::mt19937 rng(99);
	std::vector<keyed> pool(100);
	for (int i = 0; i < 100; i++)
		pool[i].key = i;
	rb_root root = {nullptr};
	std::set<int> model;
	for (int step = 0; step < 1000; step++) {
		int key = static_cast<int>(rng() % 100);
		keyed *k = &pool[key];
		if (model.count(key)) {
			// Nothing is subtracted by hand here: the callbacks must correct each ancestor of the
			// removed node.
			kernel::rb_erase_augmented(&k->node, &root, &size_callbacks);
			model.erase(key);
		} else {
			// Count the new node on the way down, as an augmented user does.
			k->subtree_size = 1;
			rbtree_node **link = &root.node;
			rbtree_node *parent = nullptr;
			while (*link) {
				parent = *link;
				// Each node passed gains one descendant. This is right only because the model has
				// shown the key to be absent, so the insert is certain to happen; the fix-up then
				// needs to repair just the nodes it rotates.
				entry(parent)->subtree_size++;
				link = key < entry(parent)->key ? &parent->left : &parent->right;
			}
			kernel::rb_link_node(&k->node, parent, link);
			kernel::rb_insert_augmented(&k->node, &root, &size_callbacks);
			model.insert(key);
		}
		check_tree(root, model);
		check_sizes(root.node);
		if (HasFailure())
			FAIL() << "step " << step;
	}
}

class TimerqueueTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		host_double::reset_env();
		kernel::timerqueue_init_head(&head);
	}

	void add(kernel::timerqueue_entry *e, kernel::ktime_t expires)
	{
		// Initialising marks the entry as not queued, which the add relies on, and the expiry must
		// be set before the add because it decides the position.
		kernel::timerqueue_init(e);
		e->expires = expires;
		kernel::timerqueue_add(&head, e);
	}

	kernel::timer_queue_head head;
};

TEST_F(TimerqueueTest, EqualExpiriesLeaveInArrivalOrder)
{
	kernel::timerqueue_entry e10, e5a, e5b;
	add(&e10, 10);
	add(&e5a, 5);
	add(&e5b, 5);
	EXPECT_EQ(kernel::timerqueue_getnext(&head), &e5a);
	EXPECT_EQ(kernel::timerqueue_iterate_next(&e5a), &e5b);
	EXPECT_EQ(kernel::timerqueue_iterate_next(&e5b), &e10);
	EXPECT_EQ(kernel::timerqueue_iterate_next(&e10), nullptr);
	EXPECT_EQ(kernel::timerqueue_iterate_next(nullptr), nullptr);

	// Removing the cached earliest entry must move the cache on to its successor; removing e10
	// afterwards must leave the cache alone.
	kernel::timerqueue_del(&head, &e5a);
	EXPECT_EQ(kernel::timerqueue_getnext(&head), &e5b);
	kernel::timerqueue_del(&head, &e10);
	kernel::timerqueue_del(&head, &e5b);
	EXPECT_EQ(kernel::timerqueue_getnext(&head), nullptr);
	// A removed entry is left marked as unqueued, so it can be told from a queued one.
	EXPECT_TRUE(kernel::rb_empty_node(&e5b.node));
	EXPECT_TRUE(host_double::warnings.empty());
}

TEST_F(TimerqueueTest, MisuseWarnsOnceAndKeepsQueueIntact)
{
	kernel::timerqueue_entry a, b, loose;
	add(&a, 3);
	add(&b, 1);
	kernel::timerqueue_add(&head, &a);	// already queued
	kernel::timerqueue_add(&head, &b);
	kernel::timerqueue_init(&loose);
	kernel::timerqueue_del(&head, &loose);	// not queued
	kernel::timerqueue_del(&head, &loose);
	// Four misuses give two warnings, one for the repeated adds and one for the deletes.
	ASSERT_EQ(host_double::warnings.size(), 2u);
	EXPECT_EQ(host_double::warnings[0], "lib/timerqueue");
	EXPECT_EQ(kernel::timerqueue_getnext(&head), &b);
	EXPECT_EQ(kernel::timerqueue_iterate_next(&b), &a);
	EXPECT_EQ(kernel::timerqueue_iterate_next(&a), nullptr);
}

TEST_F(TimerqueueTest, RandomOperationsTrackEarliest)
{
	std::mt19937 rng(5);
	std::vector<kernel::timerqueue_entry> pool(64);
	std::vector<bool> queued(64);
	// (expiry, arrival) -> entry, the order the queue must keep.
	std::map<std::pair<kernel::ktime_t, int>, int> model;
	std::vector<int> arrival(64);
	for (int step = 0; step < 2000; step++) {
		int i = static_cast<int>(rng() % 64);
		if (queued[i]) {
			kernel::timerqueue_del(&head, &pool[i]);
			// The expiry does not change while an entry is queued, so it still forms the key under
			// which the model stored it.
			model.erase({pool[i].expires, arrival[i]});
		} else {
			arrival[i] = step;
			// Sixteen expiries from -8 to 7 for 64 entries force many ties and also test that
			// negative times sort first. Ties are settled by the step number, which is unique.
			add(&pool[i], static_cast<kernel::ktime_t>(rng() % 16) - 8);
			model[{pool[i].expires, step}] = i;
		}
		queued[i] = !queued[i];
		auto *next = kernel::timerqueue_getnext(&head);
		if (model.empty())
			ASSERT_EQ(next, nullptr);
		else
			ASSERT_EQ(next, &pool[model.begin()->second]) << "step " << step;
	}
	std::vector<kernel::timerqueue_entry *> walked, expected;
	for (auto *e = kernel::timerqueue_getnext(&head); e; e = kernel::timerqueue_iterate_next(e))
		walked.push_back(e);
	for (auto &[key, i] : model)
		expected.push_back(&pool[i]);
	EXPECT_EQ(walked, expected);
	EXPECT_TRUE(host_double::warnings.empty());
}

// Checks two linked orders: the list of all nodes, and the ring that joins one representative for
// each priority.
class PlistTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		host_double::reset_env();
		kernel::plist_head_init(&head);
	}

	std::vector<kernel::prio_list_node *> node_order()
	{
		std::vector<kernel::prio_list_node *> out;
		kernel::prio_list_node *pos;
		plist_for_each(pos, &head)
			out.push_back(pos);
		return out;
	}

	// The priority list seen from the first node, which always represents its priority.
	std::vector<kernel::prio_list_node *> prio_order()
	{
		std::vector<kernel::prio_list_node *> out;
		// The ring has no head element, so the walk needs a first node to start from and ends when
		// it comes back to it.
		if (kernel::plist_head_empty(&head))
			return out;
		kernel::prio_list_node *first = kernel::plist_first(&head);
		kernel::prio_list_node *pos = first;
		do {
			out.push_back(pos);
			pos = list_entry(pos->prio_list.next, kernel::prio_list_node, prio_list);
		} while (pos != first);
		return out;
	}

	// The representatives must be exactly the first node of each priority.
	void check_invariants()
	{
		// Derives the expected representatives from the full list: a node whose priority differs
		// from its predecessor's must be in the ring, and any other must have an empty prio_list.
		auto nodes = node_order();
		std::vector<kernel::prio_list_node *> firsts;
		for (size_t i = 0; i < nodes.size(); i++) {
			if (i) {
				EXPECT_LE(nodes[i - 1]->prio, nodes[i]->prio);
			}
			if (!i || nodes[i - 1]->prio != nodes[i]->prio)
				firsts.push_back(nodes[i]);
			else
				EXPECT_TRUE(kernel::list_empty(&nodes[i]->prio_list));
		}
		EXPECT_EQ(prio_order(), firsts);
	}

	kernel::prio_list_head head;
};

TEST_F(PlistTest, OrdersByPriorityPromotesAndRequeues)
{
	kernel::prio_list_node n3a, n1, n3b, n2;
	for (auto [node, prio] : {std::pair{&n3a, 3}, {&n1, 1}, {&n3b, 3}, {&n2, 2}}) {
		kernel::plist_node_init(node, prio);
		kernel::plist_node_add(node, &head);
	}
	using order = std::vector<kernel::prio_list_node *>;
	EXPECT_EQ(node_order(), (order{&n1, &n2, &n3a, &n3b}));
	EXPECT_EQ(prio_order(), (order{&n1, &n2, &n3a}));

	// n3a moves behind n3b, its equal, and n3b has to take over as representative of priority 3.
	kernel::plist_node_requeue(&n3a, &head);
	EXPECT_EQ(node_order(), (order{&n1, &n2, &n3b, &n3a}));
	EXPECT_EQ(prio_order(), (order{&n1, &n2, &n3b}));
	kernel::plist_node_requeue(&n1, &head);	// alone at its priority: stays
	kernel::plist_node_requeue(&n3a, &head);	// last: stays
	EXPECT_EQ(node_order(), (order{&n1, &n2, &n3b, &n3a}));

	// Deleting the representative promotes the next node of the same priority, here n3a, into the
	// ring.
	kernel::plist_node_del(&n3b, &head);
	EXPECT_EQ(prio_order(), (order{&n1, &n2, &n3a}));
	EXPECT_TRUE(kernel::plist_node_empty(&n3b));
	EXPECT_TRUE(kernel::list_empty(&n3b.prio_list));
	check_invariants();
	EXPECT_TRUE(host_double::warnings.empty());
}

TEST_F(PlistTest, AddingALinkedNodeWarnsAndChangesNothing)
{
	kernel::prio_list_node a, b;
	kernel::plist_node_init(&a, 1);
	kernel::plist_node_init(&b, 2);
	kernel::plist_node_add(&a, &head);
	kernel::plist_node_add(&b, &head);
	// Linking a node a second time would break the list, so the add must warn and leave both
	// orders as they were.
	kernel::plist_node_add(&a, &head);
	ASSERT_EQ(host_double::warnings.size(), 1u);
	EXPECT_EQ(host_double::warnings[0], "lib/plist");
	EXPECT_EQ(node_order(), (std::vector<kernel::prio_list_node *>{&a, &b}));
	check_invariants();
}

TEST_F(PlistTest, RandomOperationsMatchStableSort)
{
	std::mt19937 rng(11);
	std::vector<kernel::prio_list_node> pool(40);
	// Initialising marks each node as unlinked, which is how the loop below tells whether to add
	// it.
	for (auto &node : pool)
		kernel::plist_node_init(&node, 0);
	std::vector<std::pair<int, kernel::prio_list_node *>> model;	// arrival order
	for (int step = 0; step < 1500; step++) {
		auto *node = &pool[rng() % pool.size()];
		if (kernel::plist_node_empty(node)) {
			// Six priorities from -2 to 3 for 40 nodes give long runs of equal priority, where
			// promotion and requeueing matter.
			kernel::plist_node_init(node, static_cast<int>(rng() % 6) - 2);
			kernel::plist_node_add(node, &head);
			model.push_back({node->prio, node});
		} else if (rng() % 3 == 0) {
			kernel::plist_node_requeue(node, &head);
			// A requeue keeps the priority but makes the node the newest arrival, so its pair
			// moves to the end of the model.
			auto it = std::find(model.begin(), model.end(), std::pair{node->prio, node});
			model.erase(it);
			model.push_back({node->prio, node});
		} else {
			kernel::plist_node_del(node, &head);
			model.erase(std::find(model.begin(), model.end(), std::pair{node->prio, node}));
		}
		auto sorted = model;
		// The sort must be stable: nodes of equal priority keep their arrival order, the order the
		// list promises.
		std::stable_sort(sorted.begin(), sorted.end(),
				 [](auto &a, auto &b) { return a.first < b.first; });
		std::vector<kernel::prio_list_node *> expected;
		for (auto &[prio, n] : sorted)
			expected.push_back(n);
		ASSERT_EQ(node_order(), expected) << "step " << step;
		check_invariants();
		if (HasFailure())
			FAIL() << "step " << step;
	}
	EXPECT_TRUE(host_double::warnings.empty());
}

} // namespace
