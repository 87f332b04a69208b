// In-kernel cases of the ordered containers on caller-supplied nodes: a red-black tree built
// in ascending order, the timer queue's cached earliest entry, and priority-list order.
#include <kernel/ktest.h>
#include <lib/list/plist.h>
#include <lib/list/timerqueue.h>
#include <lib/tree/rbtree.h>

namespace kernel {
namespace {

struct keyed {
	int key;
	rbtree_node node;
};

void
insert(rb_root *root, keyed *k)
{
	// Holding the address of the child pointer, not the node, lets the empty slot found be filled
	// the same way under a parent or at the root.
	rbtree_node **link = &root->node;
	rbtree_node *parent = nullptr;
	while (*link) {
		parent = *link;
		link = k->key < rb_entry(parent, keyed, node)->key ? &parent->left : &parent->right;
	}
	rb_link_node(&k->node, parent, link);
	rb_insert_color(&k->node, root);
}

bool
is_black_node(const rbtree_node *n)
{
	// Null children count as black, as the red-black rules require.
	return !n || (n->__parent_color & RB_BLACK);
}

// Black height of the subtree, or -1 when a red-black rule or a parent link is broken.
int
black_height(const rbtree_node *n, const rbtree_node *parent)
{
	if (!n)
		return 1;
	if (rb_parent(n) != parent)
		return -1;
	if (!is_black_node(n) && (!is_black_node(n->left) || !is_black_node(n->right)))
		return -1;
	int l = black_height(n->left, n), r = black_height(n->right, n);
	// Testing l alone is enough: if only r is -1, the two differ.
	if (l < 0 || l != r)
		return -1;
	return l + (is_black_node(n) ? 1 : 0);
}

} // namespace
} // namespace kernel

using namespace kernel;

KTEST(rbtree, ascending_inserts_stay_balanced_and_ordered)
{
	rb_root root = {nullptr};
	keyed keys[7];
	// Without rebalancing, ascending keys would form a chain of seven right children.
	for (int i = 0; i < 7; i++) {
		keys[i].key = i + 1;
		insert(&root, &keys[i]);
	}
	KTEST_EXPECT(is_black_node(root.node));
	KTEST_EXPECT(black_height(root.node, nullptr) > 0);

	int expected = 1;
	for (rbtree_node *n = rb_first(&root); n; n = rb_next(n))
		KTEST_EXPECT_EQ(rb_entry(n, keyed, node)->key, expected++);
	// Reaching 8 proves the walk did not stop early.
	KTEST_EXPECT_EQ(expected, 8);
	KTEST_EXPECT(rb_prev(rb_first(&root)) == nullptr);

	int visited = 0;
	for (rbtree_node *n = rb_first_postorder(&root); n; n = rb_next_postorder(n))
		visited++;
	KTEST_EXPECT_EQ(visited, 7);

	// These are indices: keys 4, 1, 7 and 2 go, leaving 3, 5 and 6. Key 4 has two children when
	// erased, so its successor 5 takes its place.
	const int erased[] = {3, 0, 6, 1};
	for (int i : erased)
		rb_erase(&keys[i].node, &root);
	KTEST_EXPECT(black_height(root.node, nullptr) > 0);
	KTEST_EXPECT_EQ(rb_entry(rb_first(&root), keyed, node)->key, 3);
	KTEST_EXPECT_EQ(rb_entry(rb_last(&root), keyed, node)->key, 6);
}

KTEST(rbtree, timerqueue_caches_first_of_equal_expiries)
{
	timer_queue_head head;
	timerqueue_init_head(&head);
	timerqueue_entry e[3];
	const ktime_t expiries[3] = {10, 5, 5};
	for (int i = 0; i < 3; i++) {
		timerqueue_init(&e[i]);
		e[i].expires = expiries[i];
		timerqueue_add(&head, &e[i]);
	}
	// e[1] displaces e[0] because 5 < 10; e[2] only ties with it, so the cached entry stays.
	KTEST_EXPECT(timerqueue_getnext(&head) == &e[1]);
	KTEST_EXPECT(timerqueue_iterate_next(&e[1]) == &e[2]);
	// Deleting the cached entry moves the cache on to its in-order successor, the other entry
	// expiring at 5.
	timerqueue_del(&head, &e[1]);
	KTEST_EXPECT(rb_empty_node(&e[1].node));
	KTEST_EXPECT(timerqueue_getnext(&head) == &e[2]);
	timerqueue_del(&head, &e[2]);
	timerqueue_del(&head, &e[0]);
	KTEST_EXPECT(timerqueue_getnext(&head) == nullptr);
}

KTEST(rbtree, plist_orders_by_priority_then_arrival)
{
	prio_list_head head;
	plist_head_init(&head);
	prio_list_node n[4];
	const int prios[4] = {3, 1, 3, 2};
	for (int i = 0; i < 4; i++) {
		plist_node_init(&n[i], prios[i]);
		plist_node_add(&n[i], &head);
	}
	// Priorities 1 and 2 come first, then the two nodes of priority 3 in the order they were
	// added.
	const prio_list_node *order[4] = {&n[1], &n[3], &n[0], &n[2]};
	int i = 0;
	prio_list_node *pos;
	plist_for_each(pos, &head)
		KTEST_EXPECT(pos == order[i++]);
	KTEST_EXPECT_EQ(i, 4);

	// n[0] represents priority 3, so moving it behind its equal n[2] hands that role over: n[2]
	// joins the priority list and n[0] returns as a follower, off that list.
	plist_node_requeue(&n[0], &head);
	KTEST_EXPECT(plist_last(&head) == &n[0]);
	KTEST_EXPECT(!list_empty(&n[2].prio_list));
	KTEST_EXPECT(list_empty(&n[0].prio_list));
	// n[1] is alone at its priority and n[3] is already a representative, so nothing is handed
	// over.
	plist_node_del(&n[1], &head);
	KTEST_EXPECT(plist_first(&head) == &n[3]);
}
