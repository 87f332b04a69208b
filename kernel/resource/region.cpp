// Busy regions: a driver's claim of a range for itself. A region nests inside the windows
// (non-busy nodes) it falls in and conflicts with any other busy node. Multiplexed regions
// are shared in turn: a multiplexed request on a multiplexed region sleeps until the holder
// releases it. Also here: the split reservation of boot ranges and the exclusivity test of
// /dev/mem.
#include <kernel/device/ioport.h>
#include <kernel/errno.h>
#include <kernel/printk/printk.h>
#include <kernel/sched/sched_sleep.h>
#include <kernel/sched/wait.h>

#include "resource_internal.h"

namespace kernel {

wait_queue_head resource_muxed_waitq = {
	{&resource_muxed_waitq.task_list, &resource_muxed_waitq.task_list}};

bool iomem_strict;

namespace {

void
muxed_wait()
{
	wait_queue_entry entry = {};
	prepare_to_wait(&resource_muxed_waitq, &entry, TASK_UNINTERRUPTIBLE);
	schedule();
	finish_wait(&resource_muxed_waitq, &entry);
}

resource *
busy_node(const char *name, u32 start, u32 end)
{
	resource *res = resource_alloc();
	if (res) {
		res->name = name;
		res->start = start;
		res->end = end;
		res->flags = IORESOURCE_BUSY;
	}
	return res;
}

} // namespace

resource *
__request_region(resource *parent, u32 start, u32 n, const char *name, unsigned long flags)
{
	resource *res = resource_alloc();
	if (!res)
		return nullptr;
	res->name = name;
	res->start = start;
	res->end = start + n - 1;
	res->flags = resource_type(parent) | IORESOURCE_BUSY | flags;

	for (;;) {
		resource *conflict = request_resource_child(parent, res);
		if (!conflict)
			return res;
		if (conflict != parent && !(conflict->flags & IORESOURCE_BUSY)) {
			parent = conflict;
			continue;
		}
		if (conflict->flags & flags & IORESOURCE_MUXED) {
			muxed_wait();
			continue;
		}
		resource_free(res);
		return nullptr;
	}
}

void
__release_region(resource *parent, u32 start, u32 n)
{
	u32 end = start + n - 1;
	resource **link = &parent->child;
	while (resource *res = *link) {
		if (res->start <= start && res->end >= end) {
			if (!(res->flags & IORESOURCE_BUSY)) {
				link = &res->child;
				continue;
			}
			if (res->start != start || res->end != end)
				break;
			*link = res->sibling;
			res->parent = nullptr;
			res->sibling = nullptr;
			if (res->flags & IORESOURCE_MUXED)
				wake_up(&resource_muxed_waitq);
			resource_free(res);
			return;
		}
		link = &res->sibling;
	}
	printk(KERN_WARNING "Trying to free nonexistent resource <%016llx-%016llx>\n", u64(start),
	       u64(end));
}

int
__check_region(resource *parent, u32 start, u32 n)
{
	resource *res = __request_region(parent, start, n, "check-region", 0);
	if (!res)
		return -EBUSY;
	__release_region(parent, start, n);
	return 0;
}

bool
iomem_range_is_exclusive(u64 address)
{
	if (!iomem_strict)
		return false;
	u64 page_start = address & ~u64(4095);
	u64 page_end = page_start + 4096;
	// Depth-first, children before the next sibling, in address order.
	resource *node = iomem_resource.child;
	while (node) {
		if (node->start >= page_end)
			return false;
		if (node->end >= page_start && (node->flags & IORESOURCE_BUSY) &&
		    (node->flags & IORESOURCE_EXCLUSIVE))
			return true;
		if (node->child) {
			node = node->child;
			continue;
		}
		while (!node->sibling && node->parent && node->parent != &iomem_resource)
			node = node->parent;
		node = node->sibling;
	}
	return false;
}

void
reserve_region_with_split(resource *root, u32 start, u32 end, const char *name)
{
	if (start < root->start || end > root->end) {
		printk(KERN_ERR "resource: requested range [0x%llx-0x%llx] not in root %pr\n",
		       u64(start), u64(end), root);
		if (start > root->end || end < root->start) {
			dump_stack();
			return;
		}
		if (end > root->end)
			end = root->end;
		if (start < root->start)
			start = root->start;
		printk(KERN_ERR "resource: fixing request to [0x%llx-0x%llx]\n", u64(start), u64(end));
		dump_stack();
	}

	resource *res = busy_node(name, start, end);
	resource *pending = nullptr;	// the part after a conflict, claimed next
	while (res) {
		resource *conflict = request_resource_child(root, res);
		if (!conflict) {
			res = pending;
			pending = nullptr;
			continue;
		}
		if (conflict->start <= res->start && conflict->end >= res->end) {
			// The rest is taken already.
			resource_free(res);
			res = pending;
			pending = nullptr;
			continue;
		}
		if (conflict->start > res->start) {
			u32 rest_end = res->end;
			res->end = conflict->start - 1;
			if (conflict->end < rest_end) {
				pending = busy_node(name, conflict->end + 1, rest_end);
				if (!pending) {
					resource_free(res);
					return;
				}
			}
		} else {
			res->start = conflict->end + 1;
		}
	}
}

} // namespace kernel
