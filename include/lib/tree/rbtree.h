// Red-black trees with the links embedded in the user's objects. The user walks down from
// the root comparing keys, links the new node with rb_link_node and calls rb_insert_color;
// the tree never allocates and never compares. A node is three words: the parent pointer
// with the colour in bit 0 (1 black, 0 red), the right child, the left child. A node that is
// in no tree ("empty") has its parent word pointing to itself. No locks: the container's
// owner serialises every change, and lockless readers are not supported.
#pragma once

#include <lib/container_of.h>
#include <lib/types.h>

namespace kernel {

struct rbtree_node {
	uintptr_t __parent_color;
	rbtree_node *right;
	rbtree_node *left;
} __attribute__((aligned(sizeof(long))));

struct rb_root {
	rbtree_node *node;
};

constexpr uintptr_t RB_RED = 0;
constexpr uintptr_t RB_BLACK = 1;

inline rbtree_node *
rb_parent(const rbtree_node *node)
{
	return reinterpret_cast<rbtree_node *>(node->__parent_color & ~uintptr_t(3));
}

inline bool
rb_empty_root(const rb_root *root)
{
	return !root->node;
}

inline bool
rb_empty_node(const rbtree_node *node)
{
	return node->__parent_color == reinterpret_cast<uintptr_t>(node);
}

// Marks node as in no tree.
inline void
rb_clear_node(rbtree_node *node)
{
	node->__parent_color = reinterpret_cast<uintptr_t>(node);
}

// Links node as a red leaf at *link under parent (null for the root); rb_insert_color then
// rebalances.
inline void
rb_link_node(rbtree_node *node, rbtree_node *parent, rbtree_node **link)
{
	node->__parent_color = reinterpret_cast<uintptr_t>(parent);
	node->left = node->right = nullptr;
	*link = node;
}

// Rebalances after rb_link_node.
void rb_insert_color(rbtree_node *node, rb_root *root);
// Unlinks node and rebalances. The node's words are left stale; rb_clear_node marks it empty.
void rb_erase(rbtree_node *node, rb_root *root);

// Leftmost and rightmost nodes, or null for an empty tree.
[[nodiscard]] rbtree_node *rb_first(const rb_root *root);
[[nodiscard]] rbtree_node *rb_last(const rb_root *root);
// In-order successor and predecessor, or null; null also for an empty node.
[[nodiscard]] rbtree_node *rb_next(const rbtree_node *node);
[[nodiscard]] rbtree_node *rb_prev(const rbtree_node *node);

// Post-order walk (children before their parent, left subtree before right), for tearing a
// tree down without rebalancing.
[[nodiscard]] rbtree_node *rb_first_postorder(const rb_root *root);
[[nodiscard]] rbtree_node *rb_next_postorder(const rbtree_node *node);

// Puts replacement in victim's place without rebalancing; the caller guarantees that the
// order is unchanged.
void rb_replace_node(rbtree_node *victim, rbtree_node *replacement, rb_root *root);

#define rb_entry(ptr, type, member) container_of(ptr, type, member)

} // namespace kernel
