// The interval tree of a file mapping's areas, keyed by the page range each area maps:
// [page_offset, page_offset + pages - 1]. Ordered by the first page (equal firsts go
// right); each node keeps the largest last page of its subtree, so that an overlap search
// skips every subtree that ends below the query. Callers hold the mapping's lock.
#include <kernel/mm/mm.h>
#include <lib/tree/rbtree_augmented.h>

namespace kernel {

namespace {

vm_area_struct *
node_area(rbtree_node *node)
{
	return node ? rb_entry(node, vm_area_struct, file_link.tree.node) : nullptr;
}

u32 area_first(const vm_area_struct *area) { return area->page_offset; }
u32 area_last(const vm_area_struct *area) { return area->page_offset + vma_pages(area) - 1; }
u32 subtree_last(rbtree_node *node) { return node_area(node)->file_link.tree.subtree_last; }

u32
compute_last(vm_area_struct *area)
{
	u32 last = area_last(area);
	rbtree_node *n = &area->file_link.tree.node;
	if (n->left && subtree_last(n->left) > last)
		last = subtree_last(n->left);
	if (n->right && subtree_last(n->right) > last)
		last = subtree_last(n->right);
	return last;
}

void
last_propagate(rbtree_node *node, rbtree_node *stop)
{
	while (node != stop) {
		vm_area_struct *area = node_area(node);
		const u32 last = compute_last(area);
		if (area->file_link.tree.subtree_last == last)
			break;
		area->file_link.tree.subtree_last = last;
		node = rb_parent(node);
	}
}

void
last_copy(rbtree_node *old, rbtree_node *replacement)
{
	node_area(replacement)->file_link.tree.subtree_last = subtree_last(old);
}

void
last_rotate(rbtree_node *old, rbtree_node *replacement)
{
	node_area(replacement)->file_link.tree.subtree_last = subtree_last(old);
	node_area(old)->file_link.tree.subtree_last = compute_last(node_area(old));
}

const rb_augment_callbacks last_callbacks = {last_propagate, last_copy, last_rotate};

// The leftmost node of the subtree at node overlapping [first, last].
vm_area_struct *
overlap_search(rbtree_node *node, u32 first, u32 last)
{
	for (;;) {
		if (node->left && first <= subtree_last(node->left)) {
			node = node->left;
			continue;
		}
		vm_area_struct *area = node_area(node);
		if (area_first(area) > last)
			return nullptr;
		if (first <= area_last(area))
			return area;
		if (!node->right || first > subtree_last(node->right))
			return nullptr;
		node = node->right;
	}
}

} // namespace

void
vma_file_tree_insert(vm_area_struct *area, rb_root *root)
{
	const u32 first = area_first(area), last = area_last(area);
	rbtree_node **link = &root->node, *parent = nullptr;
	while (*link) {
		parent = *link;
		vm_area_struct *up = node_area(parent);
		if (up->file_link.tree.subtree_last < last)
			up->file_link.tree.subtree_last = last;
		link = first < area_first(up) ? &parent->left : &parent->right;
	}
	area->file_link.tree.subtree_last = last;
	rb_link_node(&area->file_link.tree.node, parent, link);
	rb_insert_augmented(&area->file_link.tree.node, root, &last_callbacks);
}

void
vma_file_tree_insert_after(vm_area_struct *area, vm_area_struct *prev, rb_root *root)
{
	const u32 last = area_last(area);
	rbtree_node *parent = &prev->file_link.tree.node, **link;
	if (!parent->right) {
		link = &parent->right;
	} else {
		parent = parent->right;
		if (subtree_last(parent) < last)
			node_area(parent)->file_link.tree.subtree_last = last;
		while (parent->left) {
			parent = parent->left;
			if (subtree_last(parent) < last)
				node_area(parent)->file_link.tree.subtree_last = last;
		}
		link = &parent->left;
	}
	area->file_link.tree.subtree_last = last;
	rb_link_node(&area->file_link.tree.node, parent, link);
	rb_insert_augmented(&area->file_link.tree.node, root, &last_callbacks);
}

void
vma_file_tree_remove(vm_area_struct *area, rb_root *root)
{
	rb_erase_augmented(&area->file_link.tree.node, root, &last_callbacks);
}

vm_area_struct *
vma_file_tree_first(rb_root *root, u32 first, u32 last)
{
	if (!root->node || first > subtree_last(root->node))
		return nullptr;
	return overlap_search(root->node, first, last);
}

vm_area_struct *
vma_file_tree_next(vm_area_struct *area, u32 first, u32 last)
{
	rbtree_node *node = &area->file_link.tree.node;
	if (node->right && first <= subtree_last(node->right))
		return overlap_search(node->right, first, last);
	for (;;) {
		rbtree_node *from = node;
		node = rb_parent(node);
		if (!node)
			return nullptr;
		if (from == node->right)
			continue;
		// Arrived from the left: this node, then its right subtree, come next in order.
		vm_area_struct *up = node_area(node);
		if (last < area_first(up))
			return nullptr;
		if (first <= area_last(up))
			return up;
		if (node->right && first <= subtree_last(node->right))
			return overlap_search(node->right, first, last);
	}
}

} // namespace kernel
