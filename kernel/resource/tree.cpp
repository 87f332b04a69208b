// The resource tree: the two roots, claiming a node under a parent, inserting a node that
// adopts the children it covers, adjusting a node's range, releasing nodes, and the node
// allocator with its list of boot-memory nodes.
//
// Children of a node are a singly linked list through sibling, lowest address first, with
// no two overlapping and every one inside its parent. All changes keep that invariant or
// leave the tree untouched. See <kernel/ioport.h> for why no lock is taken.
#include <kernel/device/ioport.h>
#include <kernel/errno.h>
#include <kernel/mm/bootmem.h>
#include <kernel/mm/mm_types.h>
#include <kernel/mm/page.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/mm/slab/slab_state.h>
#include <kernel/printk/bug.h>
#include <kernel/printk/printk.h>
#include <lib/string.h>
#include <lib/compiler.h>

#include "resource_internal.h"

namespace kernel {

resource iomem_resource = {0, 0xffffffff, "PCI mem", IORESOURCE_MEM, nullptr, nullptr, nullptr};
resource ioport_resource = {0, 0xffff, "PCI IO", IORESOURCE_IO, nullptr, nullptr, nullptr};

namespace {

// Nodes taken from boot memory before kmalloc worked, freed since, linked through sibling.
resource *resource_boot_free_list;

bool
node_is_from_allocator(const resource *node)
{
	page *pg = compound_head(virt_to_page(node));
	return page_flag_test(pg, PG_slab);
}

// The conflict of fresh with parent's children, or null after linking it in.
resource *
claim_under(resource *parent, resource *fresh)
{
	if (fresh->end < fresh->start || fresh->start < parent->start || fresh->end > parent->end)
		return parent;
	resource **link = &parent->child;
	for (;;) {
		resource *next = *link;
		if (!next || next->start > fresh->end) {
			fresh->sibling = next;
			fresh->parent = parent;
			*link = fresh;
			return nullptr;
		}
		if (next->end >= fresh->start)
			return next;
		link = &next->sibling;
	}
}

bool
covers_strictly(const resource *outer, const resource *inner)
{
	bool covers = outer->start <= inner->start && outer->end >= inner->end;
	bool identical = outer->start == inner->start && outer->end == inner->end;
	return covers && !identical;
}

// Inserts fresh, descending into nodes that wholly cover it; the run of siblings it covers
// becomes its children. The conflict, or null.
resource *
insert_core(resource *parent, resource *fresh)
{
	resource *first, *last;
	for (;;) {
		first = claim_under(parent, fresh);
		if (!first || first == parent)
			return first;
		if (first == fresh) {
			warn_slowpath_null("kernel/resource", __LINE__);
			return first;
		}
		if (covers_strictly(first, fresh)) {
			parent = first;
			continue;
		}
		// fresh must cover every sibling it overlaps, starting with first.
		for (last = first;; last = last->sibling) {
			if (last->start < fresh->start || last->end > fresh->end)
				return last;
			if (!last->sibling || last->sibling->start > fresh->end)
				break;
		}
		break;
	}

	fresh->parent = parent;
	fresh->sibling = last->sibling;
	fresh->child = first;
	last->sibling = nullptr;
	for (resource *node = first; node; node = node->sibling)
		node->parent = fresh;
	resource **link = &parent->child;
	while (*link != first)
		link = &(*link)->sibling;
	*link = fresh;
	return nullptr;
}

} // namespace

resource *
resource_alloc()
{
	resource *node;
	if (resource_boot_free_list) {
		node = resource_boot_free_list;
		resource_boot_free_list = node->sibling;
	} else if (slab_allocator_ready()) {
		return static_cast<resource *>(kzalloc(sizeof(resource), GFP_KERNEL));
	} else {
		node = static_cast<resource *>(bootmem_alloc_try(sizeof(resource), 4, 0));
		if (!node)
			return nullptr;
	}
	memset(node, 0, sizeof *node);
	return node;
}

void
resource_free(resource *node)
{
	if (!node)
		return;
	if (node_is_from_allocator(node)) {
		kfree(node);
		return;
	}
	node->sibling = resource_boot_free_list;
	resource_boot_free_list = node;
}

bool
resource_contains(const resource *outer, const resource *inner)
{
	if (resource_type(outer) != resource_type(inner))
		return false;
	if ((outer->flags | inner->flags) & IORESOURCE_UNSET)
		return false;
	return outer->start <= inner->start && outer->end >= inner->end;
}

int
resource_unlink(resource *node)
{
	if (!node->parent)
		return -EINVAL;
	for (resource **link = &node->parent->child; *link; link = &(*link)->sibling) {
		if (*link == node) {
			*link = node->sibling;
			node->parent = nullptr;
			node->sibling = nullptr;
			return 0;
		}
	}
	return -EINVAL;
}

resource *
request_resource_child(resource *parent, resource *fresh)
{
	return claim_under(parent, fresh);
}

resource *
resource_request_or_conflict(resource *parent, resource *fresh)
{
	return claim_under(parent, fresh);
}

int
request_resource(resource *parent, resource *fresh)
{
	return claim_under(parent, fresh) ? -EBUSY : 0;
}

int
release_resource(resource *node)
{
	return resource_unlink(node);
}

int
resource_insert_between(resource *parent, resource *fresh)
{
	return insert_core(parent, fresh) ? -EBUSY : 0;
}

int
adjust_resource(resource *node, u32 start, u32 size)
{
	u32 end = start + size - 1;
	if (!size || end < start)
		return -EBUSY;
	if (resource *parent = node->parent) {
		if (start < parent->start || end > parent->end)
			return -EBUSY;
		if (node->sibling && node->sibling->start <= end)
			return -EBUSY;
		resource *prev = parent->child;
		if (prev != node) {
			while (prev->sibling != node)
				prev = prev->sibling;
			if (start <= prev->end)
				return -EBUSY;
		}
	}
	for (resource *child = node->child; child; child = child->sibling) {
		if (child->start < start || child->end > end)
			return -EBUSY;
	}
	node->start = start;
	node->end = end;
	return 0;
}

u32
resource_align_request(const resource *node)
{
	if (node->flags & IORESOURCE_SIZEALIGN)
		return resource_size(node);
	if (node->flags & IORESOURCE_STARTALIGN)
		return node->start;
	return 0;
}

void
resource_release_children(resource *node)
{
	resource *child = node->child;
	node->child = nullptr;
	while (child) {
		resource *next = child->sibling;
		if (child->child)
			resource_release_children(child);
		u32 size = resource_size(child);
		child->parent = nullptr;
		child->sibling = nullptr;
		printk(KERN_DEBUG "release child resource %pR\n", child);
		child->start = 0;
		child->end = size - 1;
		child = next;
	}
}

} // namespace kernel
