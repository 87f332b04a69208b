// The interval tree of an anon_vma's chain records: an augmented red-black tree ordered by
// the first page offset of each record's area, every node keeping the largest last page
// offset of its subtree so that a search for the areas overlapping a page range skips every
// subtree that ends before it. The caller holds the family lock.
#include <kernel/mm/mm.h>
#include <kernel/mm/rmap.h>
#include <lib/tree/rbtree_augmented.h>

namespace kernel {

namespace {

anon_vma_chain *
chain_of(rbtree_node *node)
{
	return node ? container_of(node, anon_vma_chain, rb) : nullptr;
}

u32
chain_first(const anon_vma_chain *avc)
{
	return avc->vma->page_offset;
}

u32
chain_last(const anon_vma_chain *avc)
{
	return avc->vma->page_offset + vma_pages(avc->vma) - 1;
}

u32
subtree_last_compute(anon_vma_chain *avc)
{
	u32 max = chain_last(avc);
	if (anon_vma_chain *l = chain_of(avc->rb.left); l && l->rb_subtree_last > max)
		max = l->rb_subtree_last;
	if (anon_vma_chain *r = chain_of(avc->rb.right); r && r->rb_subtree_last > max)
		max = r->rb_subtree_last;
	return max;
}

void
augment_propagate(rbtree_node *node, rbtree_node *stop)
{
	while (node != stop) {
		anon_vma_chain *avc = chain_of(node);
		u32 last = subtree_last_compute(avc);
		if (avc->rb_subtree_last == last)
			break;
		avc->rb_subtree_last = last;
		node = rb_parent(node);
	}
}

void
augment_copy(rbtree_node *old, rbtree_node *replacement)
{
	chain_of(replacement)->rb_subtree_last = chain_of(old)->rb_subtree_last;
}

void
augment_rotate(rbtree_node *old, rbtree_node *replacement)
{
	chain_of(replacement)->rb_subtree_last = chain_of(old)->rb_subtree_last;
	chain_of(old)->rb_subtree_last = subtree_last_compute(chain_of(old));
}

const rb_augment_callbacks chain_augment = {
	.propagate = augment_propagate,
	.copy = augment_copy,
	.rotate = augment_rotate,
};

// The leftmost node of the subtree under avc that overlaps [first, last].
anon_vma_chain *
subtree_search(anon_vma_chain *avc, u32 first, u32 last)
{
	for (;;) {
		if (anon_vma_chain *l = chain_of(avc->rb.left); l && first <= l->rb_subtree_last) {
			avc = l;
			continue;
		}
		if (chain_first(avc) > last)
			return nullptr;
		if (first <= chain_last(avc))
			return avc;
		anon_vma_chain *r = chain_of(avc->rb.right);
		if (!r || first > r->rb_subtree_last)
			return nullptr;
		avc = r;
	}
}

} // namespace

void
anon_chain_tree_insert(anon_vma_chain *node, rb_root *root)
{
	u32 first = chain_first(node), last = chain_last(node);
	rbtree_node **link = &root->node, *parent = nullptr;
	while (*link) {
		parent = *link;
		anon_vma_chain *at = chain_of(parent);
		if (at->rb_subtree_last < last)
			at->rb_subtree_last = last;
		link = first < chain_first(at) ? &parent->left : &parent->right;
	}
	node->rb_subtree_last = last;
	rb_link_node(&node->rb, parent, link);
	rb_insert_augmented(&node->rb, root, &chain_augment);
}

void
anon_chain_tree_remove(anon_vma_chain *node, rb_root *root)
{
	rb_erase_augmented(&node->rb, root, &chain_augment);
}

anon_vma_chain *
anon_chain_tree_first(rb_root *root, u32 first, u32 last)
{
	anon_vma_chain *top = chain_of(root->node);
	if (!top || first > top->rb_subtree_last)
		return nullptr;
	return subtree_search(top, first, last);
}

anon_vma_chain *
anon_chain_tree_next(anon_vma_chain *node, u32 first, u32 last)
{
	rbtree_node *rb = node->rb.right, *prev;
	if (anon_vma_chain *r = chain_of(rb); r && first <= r->rb_subtree_last)
		return subtree_search(r, first, last);
	// Climb until arriving from a left child; that ancestor and its right subtree follow.
	rb = &node->rb;
	for (;;) {
		prev = rb;
		rb = rb_parent(rb);
		if (!rb)
			return nullptr;
		if (prev == rb->right)
			continue;
		anon_vma_chain *at = chain_of(rb);
		if (last < chain_first(at))
			return nullptr;
		if (first <= chain_last(at))
			return at;
		if (anon_vma_chain *r = chain_of(rb->right); r && first <= r->rb_subtree_last)
			return subtree_search(r, first, last);
	}
}

} // namespace kernel
