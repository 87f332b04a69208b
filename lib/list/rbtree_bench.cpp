// The cost of inserting and erasing in a red-black tree of 10 000 nodes, keys in a scrambled
// order so that the tree rebalances as it would under real use.
#include <kernel/kbench.h>
#include <lib/tree/rbtree.h>

namespace kernel {

namespace {

constexpr u32 node_count = 10000;

struct keyed_node {
	rbtree_node link;
	u32 key;
};

keyed_node nodes[node_count];

void
insert(rb_root *root, keyed_node *n)
{
	rbtree_node **link = &root->node, *parent = nullptr;
	while (*link) {
		parent = *link;
		keyed_node *at = rb_entry(parent, keyed_node, link);
		link = n->key < at->key ? &parent->left : &parent->right;
	}
	rb_link_node(&n->link, parent, link);
	rb_insert_color(&n->link, root);
}

KBENCH(rbtree_insert_erase_10k, "insert or erase")
{
	for (u32 i = 0; i < node_count; i++)
		nodes[i].key = (i * 7919u) % node_count;	// a permutation: 7919 is prime
	rb_root root = {};
	for (keyed_node &n : nodes)
		insert(&root, &n);
	for (keyed_node &n : nodes)
		rb_erase(&n.link, &root);
	return 2 * node_count;
}

} // namespace

} // namespace kernel
