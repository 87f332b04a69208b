// Handing out free slots. Areas take pages in priority order: swap_avail_list holds the
// areas with free slots, highest priority first, and areas of equal priority take turns.
// Inside an area the search starts at cluster_next and prefers runs of 256 free slots, so
// that pages written together lie together on the device.
//
// Searches run with interrupts off and never sleep; SWP_SCAN_STEP still counts them, so
// that swapoff can tell when none is left in an area it is tearing down.
#include <kernel/mm/mm_types.h>
#include <kernel/pagecache/pagemap.h>
#include <kernel/printk/bug.h>
#include <kernel/printk/printk.h>

#include "swap_internal.h"

namespace kernel {

namespace {

swap_info *
area_of_link(list_link *l, bool active)
{
	return active ? container_of(l, swap_info, active_link) : container_of(l, swap_info, avail_link);
}

// Inserts after every area of at least the same priority.
void
priority_insert(swap_info *si, bool active)
{
	list_link *head = active ? &swap_active_list : &swap_avail_list;
	list_link *pos = head->next;
	while (pos != head && area_of_link(pos, active)->priority >= si->priority)
		pos = pos->next;
	list_add_tail(active ? &si->active_link : &si->avail_link, pos);
}

swap_info *
avail_entry(list_link *l)
{
	return container_of(l, swap_info, avail_link);
}

// Moves the area behind the other areas of its priority.
void
rotate_among_equals(swap_info *si)
{
	list_del(&si->avail_link);
	priority_insert(si, false);
}

bool
slot_free(const swap_info *si, u32 offset)
{
	return si->swap_map[offset] == 0;
}

// The first slot of a run of 256 free slots from lowest_bit, ending at or below
// highest_bit; 0 when there is none.
u32
free_run_find(const swap_info *si)
{
	u32 run = 0;
	for (u32 offset = si->lowest_bit; offset <= si->highest_bit; offset++) {
		run = slot_free(si, offset) ? run + 1 : 0;
		if (run == SWAP_CLUSTER_SLOTS)
			return offset - SWAP_CLUSTER_SLOTS + 1;
	}
	return 0;
}

u32
scan_start(swap_info *si)
{
	u32 start = si->cluster_next;
	if (si->cluster_countdown) {
		si->cluster_countdown--;
		return start;
	}
	si->cluster_countdown = SWAP_CLUSTER_SLOTS - 1;
	if (si->pages - si->in_use < SWAP_CLUSTER_SLOTS)
		return si->lowest_bit;
	if (u32 run = free_run_find(si)) {
		si->cluster_next = run;
		return run;
	}
	return si->lowest_bit;
}

// With swap more than half used, a slot that only a swap-cache page holds is worth more
// as a free slot: the page leaves the cache (dirty again) when its lock is free.
bool
cache_only_slot_reclaim(swap_info *si, u32 offset)
{
	if (nr_swap_pages * 2 >= total_swap_pages || si->swap_map[offset] != SWAP_CACHE_FLAG)
		return false;
	const u32 entry = swap_entry_make(unsigned(si->number), offset);
	void *found = find_get_entry(&swap_address_spaces[si->number], entry);
	if (!found || radix_tree_exceptional_entry(found))
		return false;
	auto *pg = static_cast<page *>(found);
	if (trylock_page(pg)) {
		(void)swap_page_try_free(pg);
		unlock_page(pg);
	}
	put_page(pg);
	return slot_free(si, offset);
}

bool
slot_usable(swap_info *si, u32 offset)
{
	return slot_free(si, offset) || cache_only_slot_reclaim(si, offset);
}

// The first usable slot from start to highest_bit, then from lowest_bit up to start; 0
// when there is none.
u32
free_slot_find(swap_info *si, u32 start)
{
	for (u32 offset = start; offset <= si->highest_bit; offset++)
		if (slot_usable(si, offset))
			return offset;
	for (u32 offset = si->lowest_bit; offset < start; offset++)
		if (slot_usable(si, offset))
			return offset;
	return 0;
}

void
slot_take(swap_info *si, u32 offset, u8 initial)
{
	if (offset == si->lowest_bit)
		si->lowest_bit++;
	if (offset == si->highest_bit)
		si->highest_bit--;
	si->in_use++;
	if (si->in_use == si->pages) {
		si->lowest_bit = si->max;
		si->highest_bit = 0;
		swap_area_lists_remove(si);
	}
	si->swap_map[offset] = initial;
	swap_cluster_use(si, offset);
	si->cluster_next = offset + 1;
}

// A free slot of the area holding initial as its map byte, or 0.
u32
swap_slot_scan(swap_info *si, u8 initial)
{
	si->flags += SWP_SCAN_STEP;
	u32 found = 0;
	if ((si->flags & SWP_WRITEOK) && si->highest_bit) {
		u32 start = si->cluster_info ? swap_cluster_next(si) : scan_start(si);
		if (swap_cluster_stray(si, start))
			start = swap_cluster_next(si);
		if (start > si->highest_bit || start < si->lowest_bit)
			start = si->lowest_bit;
		found = free_slot_find(si, start);
		if (found)
			slot_take(si, found, initial);
	}
	si->flags -= SWP_SCAN_STEP;
	return found;
}

} // namespace

void
swap_area_lists_add(swap_info *si)
{
	priority_insert(si, false);
}

void
swap_area_lists_remove(swap_info *si)
{
	if (!list_empty(&si->avail_link))
		list_del_init(&si->avail_link);
}

void
swap_active_insert(swap_info *si)
{
	priority_insert(si, true);
}

u32
swap_slot_alloc()
{
	swap_lock_guard guard;
	if (nr_swap_pages <= 0)
		return 0;
	nr_swap_pages--;
	// Each visit sends the area behind its equals, so a full pass is bounded by the count.
	for (int tries = swap_area_count; tries > 0 && !list_empty(&swap_avail_list); tries--) {
		swap_info *si = avail_entry(swap_avail_list.next);
		rotate_among_equals(si);
		if (!si->highest_bit || !(si->flags & SWP_WRITEOK)) {
			printk(KERN_WARNING "swap_info %d in list but !%s\n", si->number,
			       si->highest_bit ? "SWP_WRITEOK" : "highest_bit");
			warn_slowpath_null("mm/swapfile", __LINE__);
			swap_area_lists_remove(si);
			continue;
		}
		if (u32 offset = swap_slot_scan(si, SWAP_CACHE_FLAG))
			return swap_entry_make(unsigned(si->number), offset);
	}
	nr_swap_pages++;
	return 0;
}

} // namespace kernel
