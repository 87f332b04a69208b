// Red-black tree rebalancing, unlinking and walks. The invariants kept: the root is black,
// no red node has a red child, and every path from a node down to a null child passes the
// same number of black nodes. Insert fixes a red-red pair by recolouring upwards and at most
// two rotations; erase fixes a path that lost a black node with at most three rotations.
// Every rotation calls the augment callback so augmented trees can move their subtree data.
#include <lib/tree/rbtree_augmented.h>

namespace kernel {

namespace {

uintptr_t
address_of(const rbtree_node *node)
{
	return reinterpret_cast<uintptr_t>(node);
}

rbtree_node *
parent_of_word(uintptr_t parent_color)
{
	return reinterpret_cast<rbtree_node *>(parent_color & ~uintptr_t(3));
}

bool
is_black_word(uintptr_t parent_color)
{
	return parent_color & RB_BLACK;
}

bool
is_red(const rbtree_node *node)
{
	return !is_black_word(node->__parent_color);
}

bool
is_black(const rbtree_node *node)
{
	return is_black_word(node->__parent_color);
}

// A red node's parent word holds no colour bit, so it is the parent pointer itself.
rbtree_node *
red_parent(const rbtree_node *red)
{
	return reinterpret_cast<rbtree_node *>(red->__parent_color);
}

void
set_parent(rbtree_node *node, rbtree_node *parent)
{
	node->__parent_color = (node->__parent_color & 3) | address_of(parent);
}

void
set_parent_color(rbtree_node *node, rbtree_node *parent, uintptr_t color)
{
	node->__parent_color = address_of(parent) | color;
}

void
set_black(rbtree_node *node)
{
	node->__parent_color |= RB_BLACK;
}

// Makes whatever pointed to old (parent's child pointer or the root) point to replacement.
void
change_child(rbtree_node *old, rbtree_node *replacement, rbtree_node *parent, rb_root *root)
{
	if (!parent)
		root->node = replacement;
	else if (parent->left == old)
		parent->left = replacement;
	else
		parent->right = replacement;
}

// Finishes a rotation: replacement takes old's parent word (and colour) and old hangs below
// replacement with the given colour.
void
rotate_set_parents(rbtree_node *old, rbtree_node *replacement, rb_root *root, uintptr_t color)
{
	rbtree_node *parent = rb_parent(old);
	replacement->__parent_color = old->__parent_color;
	set_parent_color(old, replacement, color);
	change_child(old, replacement, parent, root);
}

rbtree_node *
leftmost(rbtree_node *node)
{
	while (node->left)
		node = node->left;
	return node;
}

rbtree_node *
rightmost(rbtree_node *node)
{
	while (node->right)
		node = node->right;
	return node;
}

// The first node of a post-order walk of the subtree at node.
rbtree_node *
left_deepest(rbtree_node *node)
{
	for (;;) {
		if (node->left)
			node = node->left;
		else if (node->right)
			node = node->right;
		else
			return node;
	}
}

// The walks below are templates on their callbacks, so that the plain tree's do-nothing
// callbacks vanish in line and only augmented trees pay for calls.
struct no_rotate {
	void operator()(rbtree_node *, rbtree_node *) const {}
};

struct plain_augment {
	void propagate(rbtree_node *, rbtree_node *) const {}
	void copy(rbtree_node *, rbtree_node *) const {}
};

// An augmented tree's callbacks, through its table.
struct table_augment {
	const rb_augment_callbacks *callbacks;
	void propagate(rbtree_node *n, rbtree_node *stop) const { callbacks->propagate(n, stop); }
	void copy(rbtree_node *old, rbtree_node *n) const { callbacks->copy(old, n); }
};

template <typename Rotate>
void
insert_fixup(rbtree_node *node, rb_root *root, Rotate rotate)
{
	rbtree_node *parent = red_parent(node);

	for (;;) {
		if (!parent) {
			set_parent_color(node, nullptr, RB_BLACK);
			return;
		}
		if (is_black(parent))
			return;

		rbtree_node *gparent = red_parent(parent);
		rbtree_node *uncle = gparent->right;
		if (parent != uncle) {
			// parent is the grandparent's left child.
			if (uncle && is_red(uncle)) {
				set_parent_color(uncle, gparent, RB_BLACK);
				set_parent_color(parent, gparent, RB_BLACK);
				node = gparent;
				parent = rb_parent(node);
				set_parent_color(node, parent, RB_RED);
				continue;
			}
			rbtree_node *tmp = parent->right;
			if (node == tmp) {
				// Inner side: rotate left at parent so node takes its place.
				tmp = node->left;
				parent->right = tmp;
				node->left = parent;
				if (tmp)
					set_parent_color(tmp, parent, RB_BLACK);
				set_parent_color(parent, node, RB_RED);
				rotate(parent, node);
				parent = node;
				tmp = node->right;
			}
			// Rotate right at the grandparent.
			gparent->left = tmp;
			parent->right = gparent;
			if (tmp)
				set_parent_color(tmp, gparent, RB_BLACK);
			rotate_set_parents(gparent, parent, root, RB_RED);
			rotate(gparent, parent);
			return;
		}

		// parent is the grandparent's right child: the mirror image.
		uncle = gparent->left;
		if (uncle && is_red(uncle)) {
			set_parent_color(uncle, gparent, RB_BLACK);
			set_parent_color(parent, gparent, RB_BLACK);
			node = gparent;
			parent = rb_parent(node);
			set_parent_color(node, parent, RB_RED);
			continue;
		}
		rbtree_node *tmp = parent->left;
		if (node == tmp) {
			tmp = node->right;
			parent->left = tmp;
			node->right = parent;
			if (tmp)
				set_parent_color(tmp, parent, RB_BLACK);
			set_parent_color(parent, node, RB_RED);
			rotate(parent, node);
			parent = node;
			tmp = node->left;
		}
		gparent->right = tmp;
		parent->left = gparent;
		if (tmp)
			set_parent_color(tmp, gparent, RB_BLACK);
		rotate_set_parents(gparent, parent, root, RB_RED);
		rotate(gparent, parent);
		return;
	}
}

template <typename Rotate>
void
erase_fixup(rbtree_node *parent, rb_root *root, Rotate rotate)
{
	// node is the root of the subtree that is one black short; null at first.
	rbtree_node *node = nullptr;

	for (;;) {
		rbtree_node *sibling = parent->right;
		if (node != sibling) {
			// node is the left child.
			if (is_red(sibling)) {
				rbtree_node *tmp1 = sibling->left;
				parent->right = tmp1;
				sibling->left = parent;
				set_parent_color(tmp1, parent, RB_BLACK);
				rotate_set_parents(parent, sibling, root, RB_RED);
				rotate(parent, sibling);
				sibling = tmp1;
			}
			rbtree_node *far = sibling->right;
			if (!far || is_black(far)) {
				rbtree_node *near = sibling->left;
				if (!near || is_black(near)) {
					set_parent_color(sibling, parent, RB_RED);
					if (is_red(parent)) {
						set_black(parent);
					} else {
						node = parent;
						parent = rb_parent(node);
						if (parent)
							continue;
					}
					return;
				}
				// Rotate right at the sibling so the red nephew is on the far side.
				far = near->right;
				sibling->left = far;
				near->right = sibling;
				parent->right = near;
				if (far)
					set_parent_color(far, sibling, RB_BLACK);
				rotate(sibling, near);
				far = sibling;
				sibling = near;
			}
			// Rotate left at the parent.
			rbtree_node *inner = sibling->left;
			parent->right = inner;
			sibling->left = parent;
			set_parent_color(far, sibling, RB_BLACK);
			if (inner)
				set_parent(inner, parent);
			rotate_set_parents(parent, sibling, root, RB_BLACK);
			rotate(parent, sibling);
			return;
		}

		// node is the right child: the mirror image.
		sibling = parent->left;
		if (is_red(sibling)) {
			rbtree_node *tmp1 = sibling->right;
			parent->left = tmp1;
			sibling->right = parent;
			set_parent_color(tmp1, parent, RB_BLACK);
			rotate_set_parents(parent, sibling, root, RB_RED);
			rotate(parent, sibling);
			sibling = tmp1;
		}
		rbtree_node *far = sibling->left;
		if (!far || is_black(far)) {
			rbtree_node *near = sibling->right;
			if (!near || is_black(near)) {
				set_parent_color(sibling, parent, RB_RED);
				if (is_red(parent)) {
					set_black(parent);
				} else {
					node = parent;
					parent = rb_parent(node);
					if (parent)
						continue;
				}
				return;
			}
			far = near->left;
			sibling->right = far;
			near->left = sibling;
			parent->left = near;
			if (far)
				set_parent_color(far, sibling, RB_BLACK);
			rotate(sibling, near);
			far = sibling;
			sibling = near;
		}
		rbtree_node *inner = sibling->right;
		parent->left = inner;
		sibling->right = parent;
		set_parent_color(far, sibling, RB_BLACK);
		if (inner)
			set_parent(inner, parent);
		rotate_set_parents(parent, sibling, root, RB_BLACK);
		rotate(parent, sibling);
		return;
	}
}

template <typename Augment>
rbtree_node *
erase_unlink(rbtree_node *node, rb_root *root, const Augment &augment)
{
	rbtree_node *child = node->right;
	rbtree_node *tmp = node->left;
	rbtree_node *rebalance;
	rbtree_node *propagate_from;

	if (!tmp) {
		// No left child: the right child (if any) takes the node's place and colour.
		uintptr_t pc = node->__parent_color;
		rbtree_node *parent = parent_of_word(pc);
		change_child(node, child, parent, root);
		if (child) {
			child->__parent_color = pc;
			rebalance = nullptr;
		} else {
			rebalance = is_black_word(pc) ? parent : nullptr;
		}
		propagate_from = parent;
	} else if (!child) {
		// Only a left child, which is red below a black node: it takes both.
		uintptr_t pc = node->__parent_color;
		tmp->__parent_color = pc;
		rbtree_node *parent = parent_of_word(pc);
		change_child(node, tmp, parent, root);
		rebalance = nullptr;
		propagate_from = parent;
	} else {
		// Two children: the successor takes the node's place, subtrees and colour.
		rbtree_node *successor = child;
		rbtree_node *parent;
		rbtree_node *child2;

		tmp = child->left;
		if (!tmp) {
			parent = successor;
			child2 = successor->right;
			augment.copy(node, successor);
		} else {
			do {
				parent = successor;
				successor = tmp;
				tmp = tmp->left;
			} while (tmp);
			child2 = successor->right;
			parent->left = child2;
			successor->right = child;
			set_parent(child, successor);
			augment.copy(node, successor);
			augment.propagate(parent, successor);
		}

		tmp = node->left;
		successor->left = tmp;
		set_parent(tmp, successor);

		uintptr_t pc = node->__parent_color;
		change_child(node, successor, parent_of_word(pc), root);
		if (child2) {
			successor->__parent_color = pc;
			set_parent_color(child2, parent, RB_BLACK);
			rebalance = nullptr;
		} else {
			uintptr_t successor_pc = successor->__parent_color;
			successor->__parent_color = pc;
			rebalance = is_black_word(successor_pc) ? parent : nullptr;
		}
		propagate_from = successor;
	}

	augment.propagate(propagate_from, nullptr);
	return rebalance;
}

} // namespace

void
__rb_insert_augmented(rbtree_node *node, rb_root *root,
		      void (*rotate)(rbtree_node *old, rbtree_node *replacement))
{
	insert_fixup(node, root, rotate);
}

void
rb_insert_color(rbtree_node *node, rb_root *root)
{
	insert_fixup(node, root, no_rotate{});
}

void
__rb_erase_color(rbtree_node *parent, rb_root *root,
		 void (*rotate)(rbtree_node *old, rbtree_node *replacement))
{
	erase_fixup(parent, root, rotate);
}

rbtree_node *
__rb_erase_augmented(rbtree_node *node, rb_root *root, const rb_augment_callbacks *augment)
{
	return erase_unlink(node, root, table_augment{augment});
}

void
rb_erase(rbtree_node *node, rb_root *root)
{
	rbtree_node *rebalance = erase_unlink(node, root, plain_augment{});
	if (rebalance)
		erase_fixup(rebalance, root, no_rotate{});
}

rbtree_node *
rb_first(const rb_root *root)
{
	return root->node ? leftmost(root->node) : nullptr;
}

rbtree_node *
rb_last(const rb_root *root)
{
	return root->node ? rightmost(root->node) : nullptr;
}

rbtree_node *
rb_next(const rbtree_node *node)
{
	if (rb_empty_node(node))
		return nullptr;
	if (node->right)
		return leftmost(node->right);

	// Climb while we come from the right; the first parent reached from the left is next.
	rbtree_node *parent;
	while ((parent = rb_parent(node)) && node == parent->right)
		node = parent;
	return parent;
}

rbtree_node *
rb_prev(const rbtree_node *node)
{
	if (rb_empty_node(node))
		return nullptr;
	if (node->left)
		return rightmost(node->left);

	rbtree_node *parent;
	while ((parent = rb_parent(node)) && node == parent->left)
		node = parent;
	return parent;
}

rbtree_node *
rb_first_postorder(const rb_root *root)
{
	return root->node ? left_deepest(root->node) : nullptr;
}

rbtree_node *
rb_next_postorder(const rbtree_node *node)
{
	if (!node)
		return nullptr;
	rbtree_node *parent = rb_parent(node);
	// From a left child go down the right subtree first; otherwise the parent is next.
	if (parent && node == parent->left && parent->right)
		return left_deepest(parent->right);
	return parent;
}

void
rb_replace_node(rbtree_node *victim, rbtree_node *replacement, rb_root *root)
{
	rbtree_node *parent = rb_parent(victim);

	*replacement = *victim;
	if (victim->left)
		set_parent(victim->left, replacement);
	if (victim->right)
		set_parent(victim->right, replacement);
	change_child(victim, replacement, parent, root);
}

} // namespace kernel
