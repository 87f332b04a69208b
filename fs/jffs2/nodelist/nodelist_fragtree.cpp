// A file's fragment tree: disjoint pieces ordered by offset covering 0 to the end, each
// pointing at the data node that supplies it or at none for a hole. A node that shares a
// 4 KiB page with another node is marked normal, so the collector rewrites it instead of
// copying it.
#include <kernel/errno.h>
#include <kernel/sched/cond_resched.h>

#include "../debug.h"
#include "nodelist.h"

namespace kernel {

constexpr u32 JFFS2_PAGE_SIZE = 4096;

static u32
frag_end(const jffs2_node_frag *frag)
{
	return frag->ofs + frag->size;
}

static void
mark_node_normal(jffs2_full_dnode *node)
{
	if (node)
		mark_ref_normal(node->raw);
}

static jffs2_node_frag *
new_fragment(jffs2_full_dnode *node, u32 ofs, u32 size)
{
	jffs2_node_frag *frag = jffs2_alloc_node_frag();
	if (!frag) {
		JFFS2_ERROR("cannot allocate a jffs2_node_frag object\n");
		return nullptr;
	}
	rb_clear_node(&frag->rb);
	frag->node = node;
	frag->ofs = ofs;
	frag->size = size;
	return frag;
}

jffs2_node_frag *
jffs2_fragtree_lookup(rb_root *fragtree, u32 offset)
{
	jffs2_node_frag *before = nullptr;
	rbtree_node *node = fragtree->node;
	while (node) {
		jffs2_node_frag *frag = frag_of(node);
		if (frag_end(frag) <= offset) {
			if (!before || frag->ofs > before->ofs)
				before = frag;
			node = node->right;
		} else if (frag->ofs > offset) {
			node = node->left;
		} else {
			return frag;
		}
	}
	return before;
}

void
jffs2_fragtree_insert(jffs2_node_frag *newfrag, jffs2_node_frag *base)
{
	rbtree_node *parent = &base->rb;
	for (;;) {
		jffs2_node_frag *at = frag_of(parent);
		rbtree_node **link;
		if (newfrag->ofs > at->ofs) {
			link = &parent->right;
		} else if (newfrag->ofs < at->ofs) {
			link = &parent->left;
		} else {
			JFFS2_ERROR("duplicate frag at %08x (%p,%p)\n", newfrag->ofs,
				    static_cast<void *>(newfrag), static_cast<void *>(at));
			jffs2_bug();
		}
		if (!*link) {
			rb_link_node(&newfrag->rb, parent, link);
			return;
		}
		parent = *link;
	}
}

static void
insert_below(rb_root *root, jffs2_node_frag *newfrag, jffs2_node_frag *base)
{
	jffs2_fragtree_insert(newfrag, base);
	rb_insert_color(&newfrag->rb, root);
}

// The tree's last fragment is last; newfrag goes right of it (or becomes the root).
static void
append(rb_root *root, jffs2_node_frag *newfrag, jffs2_node_frag *last)
{
	if (last)
		rb_link_node(&newfrag->rb, &last->rb, &last->rb.right);
	else
		rb_link_node(&newfrag->rb, nullptr, &root->node);
	rb_insert_color(&newfrag->rb, root);
}

void
jffs2_frag_obsolete(jffs2_mount_state *c, jffs2_node_frag *frag)
{
	jffs2_full_dnode *node = frag->node;
	if (node) {
		if (!--node->frags) {
			jffs2_mark_node_obsolete(c, node->raw);
			jffs2_free_full_dnode(node);
		} else {
			mark_ref_normal(node->raw);
		}
	}
	jffs2_free_node_frag(frag);
}

// newfrag lies at or beyond the end of the file, whose last fragment is last.
static int
add_beyond_end(rb_root *root, jffs2_node_frag *newfrag, jffs2_node_frag *last, u32 end)
{
	if (last && (end - 1) / JFFS2_PAGE_SIZE == newfrag->ofs / JFFS2_PAGE_SIZE) {
		mark_node_normal(last->node);
		mark_node_normal(newfrag->node);
	}
	if (end < newfrag->ofs) {
		jffs2_node_frag *hole = new_fragment(nullptr, end, newfrag->ofs - end);
		if (!hole) {
			jffs2_free_node_frag(newfrag);
			return -ENOMEM;
		}
		append(root, hole, last);
		last = hole;
	}
	append(root, newfrag, last);
	return 0;
}

// newfrag starts inside at, after at's start. true when newfrag fell wholly inside at and
// split it, which leaves nothing behind newfrag to trim.
static int
add_inside(rb_root *root, jffs2_node_frag *newfrag, jffs2_node_frag *at, bool *split)
{
	mark_node_normal(newfrag->node);
	mark_node_normal(at->node);
	*split = frag_end(at) > frag_end(newfrag);
	if (*split) {
		jffs2_node_frag *tail =
			new_fragment(at->node, frag_end(newfrag), frag_end(at) - frag_end(newfrag));
		if (!tail) {
			jffs2_free_node_frag(newfrag);
			return -ENOMEM;
		}
		if (at->node)
			at->node->frags++;
		at->size = newfrag->ofs - at->ofs;
		insert_below(root, newfrag, at);
		insert_below(root, tail, newfrag);
		return 0;
	}
	at->size = newfrag->ofs - at->ofs;
	insert_below(root, newfrag, at);
	return 0;
}

// newfrag starts where at starts and takes its place; true when part of at is left behind.
static bool
replace_at_start(jffs2_mount_state *c, rb_root *root, jffs2_node_frag *newfrag,
		 jffs2_node_frag *at)
{
	rb_replace_node(&at->rb, &newfrag->rb, root);
	if (frag_end(newfrag) >= frag_end(at)) {
		jffs2_frag_obsolete(c, at);
		return false;
	}
	at->ofs += newfrag->size;
	at->size -= newfrag->size;
	insert_below(root, at, newfrag);
	return true;
}

// Drops the fragments newfrag covers wholly and trims the one it covers in part.
static void
trim_followers(jffs2_mount_state *c, rb_root *root, jffs2_node_frag *newfrag)
{
	jffs2_node_frag *next;
	while ((next = frag_next(newfrag)) && frag_end(next) <= frag_end(newfrag)) {
		rb_erase(&next->rb, root);
		jffs2_frag_obsolete(c, next);
	}
	if (!next || next->ofs >= frag_end(newfrag))
		return;
	next->size = frag_end(next) - frag_end(newfrag);
	next->ofs = frag_end(newfrag);
	mark_node_normal(next->node);
	mark_node_normal(newfrag->node);
}

static int
add_frag(jffs2_mount_state *c, rb_root *root, jffs2_node_frag *newfrag)
{
	jffs2_node_frag *at = jffs2_fragtree_lookup(root, newfrag->ofs);
	u32 end = at ? frag_end(at) : 0;
	if (end <= newfrag->ofs)
		return add_beyond_end(root, newfrag, at, end);
	if (newfrag->ofs > at->ofs) {
		bool split;
		int err = add_inside(root, newfrag, at, &split);
		if (err || split)
			return err;
	} else if (replace_at_start(c, root, newfrag, at)) {
		return 0;
	}
	trim_followers(c, root, newfrag);
	return 0;
}

// A node that starts or ends inside a page shares it with its neighbours.
static void
mark_page_sharing(jffs2_node_frag *newfrag)
{
	if (newfrag->ofs % JFFS2_PAGE_SIZE) {
		mark_node_normal(newfrag->node);
		if (jffs2_node_frag *prev = frag_prev(newfrag))
			mark_node_normal(prev->node);
	}
	if (frag_end(newfrag) % JFFS2_PAGE_SIZE) {
		if (jffs2_node_frag *next = frag_next(newfrag)) {
			mark_node_normal(newfrag->node);
			mark_node_normal(next->node);
		}
	}
}

int
jffs2_fragtree_add_dnode(jffs2_mount_state *c, jffs2_inode_state *f, jffs2_full_dnode *fn)
{
	if (!fn->size)
		return 0;
	jffs2_node_frag *newfrag = new_fragment(fn, fn->ofs, fn->size);
	if (!newfrag)
		return -ENOMEM;
	fn->frags = 1;
	int err = add_frag(c, &f->fragtree, newfrag);
	if (err)
		return err;
	mark_page_sharing(newfrag);
	return 0;
}

u32
jffs2_fragtree_truncate(jffs2_mount_state *c, rb_root *fragtree, u32 size)
{
	jffs2_node_frag *frag = jffs2_fragtree_lookup(fragtree, size);
	if (frag && frag->ofs != size) {
		if (frag_end(frag) > size)
			frag->size = size - frag->ofs;
		frag = frag_next(frag);
	}
	while (frag && frag->ofs >= size) {
		jffs2_node_frag *next = frag_next(frag);
		rb_erase(&frag->rb, fragtree);
		jffs2_frag_obsolete(c, frag);
		frag = next;
	}
	if (!size)
		return 0;
	jffs2_node_frag *last = frag_last(fragtree);
	if (!last)
		return 0;
	if (frag_end(last) < size)
		return frag_end(last);
	// The last node now ends the file on a page of its own: it may be copied as it is.
	if (last->node && !(last->ofs % JFFS2_PAGE_SIZE))
		ref_set_state(last->node->raw, REF_PRISTINE);
	return size;
}

void
jffs2_fragtree_kill(rb_root *fragtree, jffs2_mount_state *c)
{
	rbtree_node *node = rb_first_postorder(fragtree);
	while (node) {
		jffs2_node_frag *frag = frag_of(node);
		node = rb_next_postorder(node);
		if (frag->node && !--frag->node->frags) {
			if (c)
				jffs2_mark_node_obsolete(c, frag->node->raw);
			jffs2_free_full_dnode(frag->node);
		}
		jffs2_free_node_frag(frag);
		_cond_resched();
	}
	fragtree->node = nullptr;
}

} // namespace kernel
