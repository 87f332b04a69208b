// The area tree: a red-black tree of an address space's areas keyed by address, augmented
// with each subtree's largest gap so that the free-area searches skip subtrees that cannot
// hold a request, and the sorted list kept beside it. All under mmap_sem.
#include <kernel/errno.h>
#include <kernel/mm/mm.h>
#include <lib/tree/rbtree_augmented.h>

#include "mmap_internal.h"

namespace kernel {

namespace {

vm_area_struct *
node_area(rbtree_node *node)
{
	return node ? rb_entry(node, vm_area_struct, tree_node) : nullptr;
}

u32
own_gap(const vm_area_struct *area)
{
	return area->start - (area->prev ? area->prev->end : 0);
}

u32
subtree_gap(vm_area_struct *area)
{
	u32 gap = own_gap(area);
	if (vm_area_struct *left = node_area(area->tree_node.left); left && left->largest_gap > gap)
		gap = left->largest_gap;
	if (vm_area_struct *right = node_area(area->tree_node.right); right && right->largest_gap > gap)
		gap = right->largest_gap;
	return gap;
}

void
gap_propagate(rbtree_node *node, rbtree_node *stop)
{
	while (node != stop) {
		vm_area_struct *area = node_area(node);
		const u32 gap = subtree_gap(area);
		if (area->largest_gap == gap)
			break;
		area->largest_gap = gap;
		node = rb_parent(node);
	}
}

void
gap_copy(rbtree_node *old, rbtree_node *replacement)
{
	node_area(replacement)->largest_gap = node_area(old)->largest_gap;
}

void
gap_rotate(rbtree_node *old, rbtree_node *replacement)
{
	node_area(replacement)->largest_gap = node_area(old)->largest_gap;
	node_area(old)->largest_gap = subtree_gap(node_area(old));
}

const rb_augment_callbacks gap_callbacks = {gap_propagate, gap_copy, gap_rotate};

vm_area_struct *
tree_find(mm_struct *mm, u32 address)
{
	vm_area_struct *found = nullptr;
	rbtree_node *node = mm->area_tree.node;
	while (node) {
		vm_area_struct *area = node_area(node);
		if (area->end > address) {
			found = area;
			if (area->start <= address)
				break;
			node = node->left;
		} else {
			node = node->right;
		}
	}
	return found;
}

u32
prev_end(const vm_area_struct *area)
{
	return area->prev ? area->prev->end : 0;
}

} // namespace

void
vma_gap_update(vm_area_struct *area)
{
	gap_propagate(&area->tree_node, nullptr);
}

void
vma_tree_link(mm_struct *mm, vm_area_struct *area, rbtree_node **link, rbtree_node *parent)
{
	if (area->next)
		vma_gap_update(area->next);
	else
		mm->highest_area_end = area->end;
	rb_link_node(&area->tree_node, parent, link);
	area->largest_gap = 0;
	vma_gap_update(area);
	rb_insert_augmented(&area->tree_node, &mm->area_tree, &gap_callbacks);
}

void
vma_tree_erase(mm_struct *mm, vm_area_struct *area)
{
	rb_erase_augmented(&area->tree_node, &mm->area_tree, &gap_callbacks);
}

void
vma_list_insert(mm_struct *mm, vm_area_struct *area, vm_area_struct *prev)
{
	area->prev = prev;
	if (prev) {
		area->next = prev->next;
		prev->next = area;
	} else {
		area->next = mm->area_list;
		mm->area_list = area;
	}
	if (area->next)
		area->next->prev = area;
}

int
vma_find_links(mm_struct *mm, u32 start, u32 end, vm_area_struct **prev, rbtree_node ***link,
	       rbtree_node **parent)
{
	rbtree_node **slot = &mm->area_tree.node, *up = nullptr, *before = nullptr;
	while (*slot) {
		up = *slot;
		vm_area_struct *area = node_area(up);
		if (area->end > start) {
			if (area->start < end)
				return -ENOMEM;
			slot = &up->left;
		} else {
			before = up;
			slot = &up->right;
		}
	}
	*prev = node_area(before);
	*link = slot;
	*parent = up;
	return 0;
}

void
vma_insert_at_place(mm_struct *mm, vm_area_struct *area)
{
	vm_area_struct *prev;
	rbtree_node **link, *parent;
	if (vma_find_links(mm, area->start, area->end, &prev, &link, &parent))
		__builtin_trap();	// the caller cut the range free; an overlap is corruption
	vma_list_insert(mm, area, prev);
	vma_tree_link(mm, area, link, parent);
	vma_link_file(area);
	mm->area_count++;
}

u32
vma_pages_in_range(mm_struct *mm, u32 start, u32 end)
{
	u32 pages = 0;
	for (vm_area_struct *area = find_vma(mm, start); area && area->start < end; area = area->next) {
		const u32 from = area->start > start ? area->start : start;
		const u32 to = area->end < end ? area->end : end;
		pages += (to - from) >> 12;
	}
	return pages;
}

vm_area_struct *
find_vma(mm_struct *mm, u32 address)
{
	if (vm_area_struct *cached = vma_cache_find(mm, address))
		return cached;
	vm_area_struct *area = tree_find(mm, address);
	if (area)
		vma_cache_update(address, area);
	return area;
}

vm_area_struct *
find_vma_prev(mm_struct *mm, u32 address, vm_area_struct **prev)
{
	vm_area_struct *area = find_vma(mm, address);
	if (area) {
		*prev = area->prev;
	} else {
		// The area before an address above every area is the last one.
		vm_area_struct *last = node_area(rb_last(&mm->area_tree));
		*prev = last;
	}
	return area;
}

vm_area_struct *
find_vma_intersection(mm_struct *mm, u32 start, u32 end)
{
	vm_area_struct *area = find_vma(mm, start);
	return area && area->start < end ? area : nullptr;
}

long
vma_gap_find_bottom_up(mm_struct *mm, const area_search *search)
{
	u32 length = search->length + search->align_mask;
	if (length < search->length || search->high_limit < length)
		return -ENOMEM;
	const u32 hi = search->high_limit - length;	// the highest usable gap start
	if (search->low_limit > hi)
		return -ENOMEM;
	const u32 lo = search->low_limit + length;	// the lowest usable gap end
	u32 gap_start, gap_end;

	vm_area_struct *area = node_area(mm->area_tree.node);
	if (!area || area->largest_gap < length)
		goto check_highest;
	for (;;) {
		gap_end = area->start;
		if (gap_end >= lo) {
			vm_area_struct *left = node_area(area->tree_node.left);
			if (left && left->largest_gap >= length) {
				area = left;
				continue;
			}
		}
		gap_start = prev_end(area);
check_current:
		if (gap_start > hi)
			return -ENOMEM;
		if (gap_end >= lo && gap_end - gap_start >= length)
			goto found;
		if (vm_area_struct *right = node_area(area->tree_node.right);
		    right && right->largest_gap >= length) {
			area = right;
			continue;
		}
		// Climb until arriving from a left child; the gap below that parent is next.
		for (;;) {
			rbtree_node *from = &area->tree_node;
			rbtree_node *up = rb_parent(from);
			if (!up)
				goto check_highest;
			area = node_area(up);
			if (from == up->left) {
				gap_start = prev_end(area);
				gap_end = area->start;
				goto check_current;
			}
		}
	}
check_highest:
	gap_start = mm->highest_area_end;
	if (gap_start > hi)
		return -ENOMEM;
found:
	if (gap_start < search->low_limit)
		gap_start = search->low_limit;
	gap_start += (search->align_offset - gap_start) & search->align_mask;
	return long(gap_start);
}

long
vma_gap_find_top_down(mm_struct *mm, const area_search *search)
{
	u32 length = search->length + search->align_mask;
	if (length < search->length || search->high_limit < length)
		return -ENOMEM;
	const u32 hi = search->high_limit - length;
	if (search->low_limit > hi)
		return -ENOMEM;
	const u32 lo = search->low_limit + length;
	u32 gap_start, gap_end = search->high_limit;

	if (mm->highest_area_end <= hi)
		goto found_end;
	{
		vm_area_struct *area = node_area(mm->area_tree.node);
		if (!area || area->largest_gap < length)
			return -ENOMEM;
		for (;;) {
			gap_start = prev_end(area);
			if (gap_start <= hi) {
				vm_area_struct *right = node_area(area->tree_node.right);
				if (right && right->largest_gap >= length) {
					area = right;
					continue;
				}
			}
check_current:
			gap_end = area->start;
			if (gap_end < lo)
				return -ENOMEM;
			if (gap_start <= hi && gap_end - gap_start >= length)
				break;
			if (vm_area_struct *left = node_area(area->tree_node.left);
			    left && left->largest_gap >= length) {
				area = left;
				continue;
			}
			// Climb until arriving from a right child; test the gap below that parent.
			for (;;) {
				rbtree_node *from = &area->tree_node;
				rbtree_node *up = rb_parent(from);
				if (!up)
					return -ENOMEM;
				area = node_area(up);
				if (from == up->right) {
					gap_start = prev_end(area);
					goto check_current;
				}
			}
		}
		if (gap_end > search->high_limit)
			gap_end = search->high_limit;
	}
found_end:
	gap_end -= search->length;
	gap_end -= (gap_end - search->align_offset) & search->align_mask;
	return long(gap_end);
}

} // namespace kernel
