// Clusters of 256 slots on areas without a seek penalty: one cluster word per cluster
// holds the count of used slots (or, while the cluster is free, the index of the next free
// cluster), and the free clusters form a list through those words. The processor's current
// cluster takes new slots one after another until it is full, so that writes spread over
// the device instead of returning to the same slots.
//
// Everything here runs with interrupts off (swap_lock_guard), as the slot searches do.
#include <kernel/mm/vmalloc.h>
#include <kernel/printk/panic.h>
#include <kernel/random.h>

#include "swap_internal.h"

namespace kernel {

namespace {

constexpr u32 CLUSTER_FREE = 1;
constexpr u32 CLUSTER_NEXT_NONE = 2;
constexpr u32 CLUSTER_DATA_MASK = 0xffffff;

u32 word_data(u32 w) { return w & CLUSTER_DATA_MASK; }
u32 word_flags(u32 w) { return w >> 24; }
u32 word_make(u32 data, u32 flags) { return (data & CLUSTER_DATA_MASK) | (flags << 24); }
u32 cluster_of(u32 offset) { return offset / SWAP_CLUSTER_SLOTS; }

bool
free_list_empty(const swap_info *si)
{
	return word_flags(si->free_head) & CLUSTER_NEXT_NONE;
}

void
free_list_append(swap_info *si, u32 index)
{
	si->cluster_info[index] = word_make(0, CLUSTER_FREE);
	if (free_list_empty(si)) {
		si->free_head = si->free_tail = word_make(index, 0);
		return;
	}
	const u32 tail = word_data(si->free_tail);
	si->cluster_info[tail] = word_make(index, word_flags(si->cluster_info[tail]));
	si->free_tail = word_make(index, 0);
}

void
free_list_take_head(swap_info *si)
{
	const u32 head = word_data(si->free_head);
	if (word_data(si->free_tail) == head)
		si->free_head = si->free_tail = word_make(0, CLUSTER_NEXT_NONE);
	else
		si->free_head = word_make(word_data(si->cluster_info[head]), 0);
}

// Takes a free cluster off the list wherever it is: the head normally, elsewhere when a
// search freed a cache-only slot and then took it.
void
free_list_remove(swap_info *si, u32 index)
{
	if (word_data(si->free_head) == index) {
		free_list_take_head(si);
		return;
	}
	u32 prev = word_data(si->free_head);
	while (word_data(si->cluster_info[prev]) != index) {
		if (prev == word_data(si->free_tail))
			panic("swap cluster %u is free but not on the free list", index);
		prev = word_data(si->cluster_info[prev]);
	}
	si->cluster_info[prev] = word_make(word_data(si->cluster_info[index]),
					   word_flags(si->cluster_info[prev]));
	if (word_data(si->free_tail) == index)
		si->free_tail = word_make(prev, 0);
}

bool
cluster_free(const swap_info *si, u32 index)
{
	return word_flags(si->cluster_info[index]) & CLUSTER_FREE;
}

} // namespace

int
swap_clusters_setup(swap_info *si, u32 size)
{
	const u32 clusters = (size + SWAP_CLUSTER_SLOTS - 1) / SWAP_CLUSTER_SLOTS;
	si->cluster_info = static_cast<u32 *>(vzalloc(clusters * sizeof(u32)));
	if (!si->cluster_info)
		return -ENOMEM;
	si->cluster_count = clusters;
	si->flags |= SWP_NONROTATIONAL;
	si->cluster_next = 1 + get_random_int() % si->highest_bit;
	si->percpu_cluster = word_make(0, CLUSTER_NEXT_NONE);
	si->free_head = si->free_tail = word_make(0, CLUSTER_NEXT_NONE);
	return 0;
}

void
swap_clusters_count_used(swap_info *si, u32 offset)
{
	if (si->cluster_info)
		si->cluster_info[cluster_of(offset)]++;
}

void
swap_clusters_list_free(swap_info *si, u32 size)
{
	if (!si->cluster_info)
		return;
	// The slots beyond the area's end are used in its last cluster.
	for (u32 offset = size; offset % SWAP_CLUSTER_SLOTS; offset++)
		si->cluster_info[cluster_of(offset)]++;
	const u32 first = cluster_of(si->cluster_next);
	for (u32 i = 0; i < si->cluster_count; i++) {
		const u32 index = (first + i) % si->cluster_count;
		if (!word_data(si->cluster_info[index]))
			free_list_append(si, index);
	}
}

void
swap_clusters_free(swap_info *si)
{
	vfree(si->cluster_info);
	si->cluster_info = nullptr;
	si->cluster_count = 0;
}

u32
swap_cluster_next(swap_info *si)
{
	for (;;) {
		if (word_flags(si->percpu_cluster) & CLUSTER_NEXT_NONE) {
			if (free_list_empty(si))
				return si->cluster_next;
			const u32 head = word_data(si->free_head);
			si->percpu_cluster = word_make(head, 0);
			si->percpu_next = head * SWAP_CLUSTER_SLOTS;
		}
		const u32 index = word_data(si->percpu_cluster);
		u32 end = (index + 1) * SWAP_CLUSTER_SLOTS;
		if (end > si->max)
			end = si->max;
		for (u32 offset = si->percpu_next; offset < end; offset++) {
			if (!si->swap_map[offset]) {
				si->percpu_next = offset + 1;
				return offset;
			}
		}
		si->percpu_cluster = word_make(0, CLUSTER_NEXT_NONE);
	}
}

bool
swap_cluster_stray(swap_info *si, u32 offset)
{
	if (!si->cluster_info)
		return false;
	const u32 index = cluster_of(offset);
	if (!cluster_free(si, index) || word_data(si->free_head) == index)
		return false;
	si->percpu_cluster = word_make(0, CLUSTER_NEXT_NONE);
	return true;
}

void
swap_cluster_use(swap_info *si, u32 offset)
{
	if (!si->cluster_info)
		return;
	const u32 index = cluster_of(offset);
	if (cluster_free(si, index)) {
		if (free_list_empty(si))
			panic("swap cluster %u is free but the free list is empty", index);
		free_list_remove(si, index);
		si->cluster_info[index] = 0;
	}
	si->cluster_info[index]++;
}

void
swap_cluster_slot_freed(swap_info *si, u32 offset)
{
	if (!si->cluster_info)
		return;
	const u32 index = cluster_of(offset);
	if (--si->cluster_info[index] == 0)
		free_list_append(si, index);
}

} // namespace kernel
