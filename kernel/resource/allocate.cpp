// Allocating address space: finding a free, aligned range among a root's children for a new
// node, and moving a node that is already in the tree to a range of another size.
#include <kernel/device/ioport.h>
#include <kernel/errno.h>

#include "resource_internal.h"

namespace kernel {

namespace {

struct space_constraint {
	u32 min, max, align;
	resource_align_fn alignf;
	void *alignf_data;
};

u32
resource_simple_align(void *, const resource *avail, u32, u32)
{
	return avail->start;
}

// Rounds up to a power-of-two alignment; 0 and 1 mean none. A wrap gives a value below
// start, which the caller treats as no room.
u32
align_up(u32 start, u32 align)
{
	if (align <= 1)
		return start;
	return (start + align - 1) & ~(align - 1);
}

// Tries the gap [gap.start, gap.end] for size bytes: true with fresh's range set.
bool
gap_fits(resource gap, resource *fresh, u32 size, const space_constraint &c)
{
	if (gap.end < gap.start)
		return false;
	if (gap.start < c.min)
		gap.start = c.min;
	if (gap.end > c.max)
		gap.end = c.max;
	resource avail = {};
	avail.start = align_up(gap.start, c.align);
	avail.end = gap.end;
	avail.flags = fresh->flags & ~IORESOURCE_UNSET;
	if (avail.start < gap.start || avail.start > avail.end)
		return false;
	resource alloc = {};
	alloc.flags = avail.flags;
	alloc.start = c.alignf(c.alignf_data, &avail, size, c.align);
	alloc.end = alloc.start + size - 1;
	if (alloc.start > alloc.end || !resource_contains(&avail, &alloc))
		return false;
	fresh->start = alloc.start;
	fresh->end = alloc.end;
	return true;
}

// Walks the gaps between root's children in address order; old, when given, counts as free
// space. 0 with fresh's range set, or -EBUSY.
int
find_space(resource *root, resource *old, resource *fresh, u32 size, const space_constraint &c)
{
	resource *node = root->child;
	resource gap = *fresh;
	gap.start = root->start;
	if (node && node->start == root->start) {
		gap.start = node == old ? old->start : node->end + 1;
		node = node->sibling;
	}
	for (;;) {
		if (node)
			gap.end = node == old ? node->end : node->start - 1;
		else
			gap.end = root->end;
		if (gap_fits(gap, fresh, size, c))
			return 0;
		if (!node || node->end == root->end)
			break;
		if (node != old)
			gap.start = node->end + 1;
		node = node->sibling;
	}
	return -EBUSY;
}

int
reallocate(resource *root, resource *old, u32 size, const space_constraint &c)
{
	resource found = *old;
	int err = find_space(root, old, &found, size, c);
	if (err)
		return err;
	if (resource_contains(&found, old) || (!old->child && resource_contains(old, &found))) {
		old->start = found.start;
		old->end = found.end;
		return 0;
	}
	if (old->child)
		return -EBUSY;

	u32 old_start = old->start, old_end = old->end;
	resource *old_parent = old->parent;
	(void)resource_unlink(old);
	old->start = found.start;
	old->end = found.end;
	if (!request_resource_child(root, old))
		return 0;
	// Nothing should have taken the space found; put the node back where it was.
	old->start = old_start;
	old->end = old_end;
	(void)request_resource_child(old_parent, old);
	return -EBUSY;
}

} // namespace

int
allocate_resource(resource *root, resource *fresh, u32 size, u32 min, u32 max, u32 align,
		  resource_align_fn alignf, void *alignf_data)
{
	space_constraint c = {min, max, align, alignf ? alignf : resource_simple_align, alignf_data};
	if (fresh->parent)
		return reallocate(root, fresh, size, c);
	int err = find_space(root, nullptr, fresh, size, c);
	if (err)
		return err;
	return request_resource_child(root, fresh) ? -EBUSY : 0;
}

} // namespace kernel
