// The table of swap areas and what every other swap file asks of it: the area of an entry
// (checked, with the messages a bad entry earns), the device block of a slot through the
// area's extents, and the totals that sysinfo and reclaim read.
#include <kernel/errno.h>
#include <kernel/file/file.h>
#include <kernel/fs/inode.h>
#include <kernel/mm/mm_init.h>
#include <kernel/mm/mm_types.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/printk/panic.h>
#include <kernel/printk/printk.h>

#include "swap_internal.h"

namespace kernel {

swap_info *swap_areas[MAX_SWAP_AREAS];
int swap_area_count;
int auto_priority;
list_link swap_active_list = {&swap_active_list, &swap_active_list};
list_link swap_avail_list = {&swap_avail_list, &swap_avail_list};
mutex swap_config_mutex = MUTEX_INITIALIZER(swap_config_mutex);
unsigned long swaps_event_count;

// The free and total slots of the areas that take new pages.
long nr_swap_pages;
long total_swap_pages;

swap_info *
swap_area_of(u32 entry)
{
	const unsigned type = swap_entry_type(entry);
	return int(type) < swap_area_count ? swap_areas[type] : nullptr;
}

swap_info *
swap_info_check(u32 entry)
{
	if (!entry)
		return nullptr;
	const char *what;
	swap_info *si = swap_area_of(entry);
	if (!si)
		what = "Bad swap file entry ";
	else if (!(si->flags & SWP_ALLOCATED) || !si->swap_map)
		what = "Unused swap file entry ";
	else if (swap_entry_offset(entry) >= si->max)
		what = "Bad swap offset entry ";
	else if (!si->swap_map[swap_entry_offset(entry)])
		what = "Unused swap offset entry ";
	else
		return si;
	printk(KERN_ERR "swap_free: %s%08lx\n", what, (unsigned long)entry);
	return nullptr;
}

// Extents --------------------------------------------------------------------------------

int
swap_extent_add(swap_info *si, u32 first_slot, u32 count, u64 first_block)
{
	if (first_slot == 0) {
		swap_extent *e = &si->first_extent;
		list_init(&e->link);
		e->first_slot = 0;
		e->slot_count = count;
		e->first_block = first_block;
		si->current_extent = e;
		return 1;
	}
	auto *last = container_of(si->first_extent.link.prev, swap_extent, link);
	if (last->first_slot + last->slot_count != first_slot)
		panic("swap extent at slot %u does not follow slot %u", first_slot,
		      last->first_slot + last->slot_count);
	if (last->first_block + last->slot_count == first_block) {
		last->slot_count += count;
		return 0;
	}
	auto *e = static_cast<swap_extent *>(kmalloc(sizeof(swap_extent), GFP_KERNEL));
	if (!e)
		return -ENOMEM;
	e->first_slot = first_slot;
	e->slot_count = count;
	e->first_block = first_block;
	list_add_tail(&e->link, &si->first_extent.link);
	return 1;
}

void
swap_extents_free(swap_info *si)
{
	if (!si->current_extent)
		return;
	while (!list_empty(&si->first_extent.link)) {
		list_link *l = si->first_extent.link.next;
		list_del(l);
		kfree(container_of(l, swap_extent, link));
	}
	si->current_extent = nullptr;
	si->extent_count = 0;
}

u64
swap_entry_sector(u32 entry, bdev **device)
{
	swap_info *si = swap_area_of(entry);
	const u32 slot = swap_entry_offset(entry);
	*device = si->block_device;
	swap_extent *start = si->current_extent, *e = start;
	for (;;) {
		if (slot >= e->first_slot && slot - e->first_slot < e->slot_count) {
			si->current_extent = e;
			return e->first_block + (slot - e->first_slot);
		}
		e = container_of(e->link.next, swap_extent, link);
		if (e == start)
			panic("swap slot %u of area %u lies in no extent", slot, swap_entry_type(entry));
	}
}

// Maps a swap file page by page through the file system's block map: a page becomes a
// slot only when its blocks are consecutive on the device and start on a page boundary.
int
swapfile_extents_map(swap_info *si, u64 *span)
{
	inode *node = si->swap_file->mapping->host;
	const u32 per_page = 1u << (12 - node->blkbits);
	const u64 last_block = u64(node->size) >> node->blkbits;
	u32 mapped = 0, block = 0;
	u64 lowest = ~0ull, highest = 0;
	int extents = 0;
	while (block + per_page <= last_block && mapped < si->max) {
		const u32 first = bmap(node, block);
		if (!first)
			goto holes;
		bool usable = first % per_page == 0;
		for (u32 i = 1; usable && i < per_page; i++) {
			const u32 next = bmap(node, block + i);
			if (!next)
				goto holes;
			usable = next == first + i;
		}
		if (!usable) {
			block++;
			continue;
		}
		const u64 device_page = first / per_page;
		if (mapped) {
			if (device_page < lowest)
				lowest = device_page;
			if (device_page > highest)
				highest = device_page;
		}
		const int added = swap_extent_add(si, mapped, 1, device_page);
		if (added < 0)
			return added;
		extents += added;
		mapped++;
		block += per_page;
	}
	*span = mapped > 1 ? 1 + highest - lowest : 0;
	si->max = mapped ? mapped : 1;
	si->pages = si->max - 1;
	si->highest_bit = si->max - 1;
	if (!si->pages) {
		printk(KERN_WARNING "Empty swap-file\n");
		return -EINVAL;
	}
	return extents;
holes:
	printk(KERN_ERR "swapon: swapfile has holes\n");
	return -EINVAL;
}

// Totals ---------------------------------------------------------------------------------

namespace {

// Slots in use on areas being switched off: still taken, no longer in the totals.
unsigned long
slots_leaving()
{
	unsigned long n = 0;
	for (int i = 0; i < swap_area_count; i++) {
		swap_info *si = swap_areas[i];
		if ((si->flags & SWP_ALLOCATED) && !(si->flags & SWP_WRITEOK))
			n += si->in_use;
	}
	return n;
}

} // namespace

void
swap_totals_fill(sysinfo_record *info)
{
	swap_lock_guard guard;
	const unsigned long leaving = slots_leaving();
	info->totalswap = (unsigned long)total_swap_pages + leaving;
	info->freeswap = (unsigned long)nr_swap_pages + leaving;
}

} // namespace kernel
