// Augmented red-black trees: trees whose nodes keep data about their subtree (a maximum, a
// size). The rebalancing steps are those of plain trees and call the user's callbacks so it
// can keep that data right: rotate(old, new) after new took old's place in a rotation,
// copy(old, new) when new replaces old on erase, propagate(node, stop) to recompute from
// node up to (not including) stop.
#pragma once

#include <lib/tree/rbtree.h>

namespace kernel {

struct rb_augment_callbacks {
	void (*propagate)(rbtree_node *node, rbtree_node *stop);
	void (*copy)(rbtree_node *old, rbtree_node *replacement);
	void (*rotate)(rbtree_node *old, rbtree_node *replacement);
};

// Rebalancing after an insert, calling rotate at every rotation.
void __rb_insert_augmented(rbtree_node *node, rb_root *root,
			   void (*rotate)(rbtree_node *old, rbtree_node *replacement));
// Rebalancing from parent, whose side lost one black node, calling rotate at every rotation.
void __rb_erase_color(rbtree_node *parent, rb_root *root,
		      void (*rotate)(rbtree_node *old, rbtree_node *replacement));
// The unlink half of an erase, calling copy and propagate; returns the node to rebalance
// from with __rb_erase_color, or null.
[[nodiscard]] rbtree_node *__rb_erase_augmented(rbtree_node *node, rb_root *root,
						const rb_augment_callbacks *augment);

inline void
rb_insert_augmented(rbtree_node *node, rb_root *root, const rb_augment_callbacks *augment)
{
	__rb_insert_augmented(node, root, augment->rotate);
}

inline void
rb_erase_augmented(rbtree_node *node, rb_root *root, const rb_augment_callbacks *augment)
{
	rbtree_node *rebalance = __rb_erase_augmented(node, root, augment);
	if (rebalance)
		__rb_erase_color(rebalance, root, augment->rotate);
}

} // namespace kernel
