// What the swap files share: the area record, its extents, the map-byte values and the
// helpers that pass between slot allocation, the use counts, the cache and the I/O.
//
// Locks: swap_config_mutex serialises the end of swapon, the teardown of swapoff and
// /proc/swaps. Map bytes, the area bounds and the counters change with interrupts off
// (swap_lock_guard): the I/O completions and reclaim touch them from any context on this
// one processor.
#pragma once

#include <kernel/irq/irqflags.h>
#include <kernel/locking/mutex.h>
#include <kernel/mm/reclaim/swap.h>
#include <kernel/types.h>
#include <lib/list.h>
#include <uapi/swap.h>

namespace kernel {

struct bdev;
struct file;
struct page;

// Area flags.
constexpr u32 SWP_ALLOCATED = 0x1;
constexpr u32 SWP_WRITEOK = 0x2;
constexpr u32 SWP_DISCARD_ON = 0x4;
constexpr u32 SWP_DISCARD_BUSY = 0x8;
constexpr u32 SWP_NONROTATIONAL = 0x10;
constexpr u32 SWP_COUNT_CONT = 0x20;
constexpr u32 SWP_BLOCKDEV = 0x40;
constexpr u32 SWP_FILESYSTEM = 0x80;
constexpr u32 SWP_DISCARD_AREA = 0x100;
constexpr u32 SWP_CLUSTER_DISCARD = 0x200;
constexpr u32 SWP_SCAN_STEP = 0x400;	// added once per slot search in progress

// Map bytes.
constexpr u8 SWAP_MAP_LIMIT = 62;
constexpr u8 SWAP_MAP_UNUSABLE = 63;
constexpr u8 SWAP_CACHE_FLAG = 0x40;
constexpr u8 SWAP_COUNT_CONTINUED = 0x80;
constexpr u8 SWAP_MAP_TMPFS = 0xbf;
constexpr u8 SWAP_CONT_LIMIT = 0x7f;

// The largest area the entry encoding (19 offset bits in a page-table entry) can name.
constexpr u32 SWAP_AREA_SLOT_LIMIT = 524288;
constexpr u32 SWAP_CLUSTER_SLOTS = 256;

constexpr unsigned SWAP_ENTRY_TYPE_SHIFT = 25;
inline unsigned swap_entry_type(u32 entry) { return entry >> SWAP_ENTRY_TYPE_SHIFT; }
inline u32 swap_entry_offset(u32 entry) { return entry & ((1u << SWAP_ENTRY_TYPE_SHIFT) - 1); }
inline u32 swap_entry_make(unsigned type, u32 offset) { return (type << SWAP_ENTRY_TYPE_SHIFT) | offset; }

// A run of slots that lie on consecutive device pages. Extents are in slot order on a
// circular list headed by the area's embedded first extent.
struct swap_extent {
	list_link link;
	u32 first_slot;
	u32 slot_count;
	u64 first_block;	// in pages
};

// One area. Records are never freed: a swapoff leaves one reusable (flags 0).
struct swap_info {
	u32 flags;
	s16 priority;
	list_link active_link;		// swap_active_list, by descending priority
	list_link avail_link;		// swap_avail_list, same order; empty while full
	s8 number;
	u32 max;			// slots in the map, the header included
	u8 *swap_map;
	u32 lowest_bit, highest_bit;	// where free slots may be; highest_bit 0 when full
	u32 pages;			// usable slots
	u32 in_use;
	u32 cluster_next;
	u32 cluster_countdown;
	// Areas without a seek penalty: one word per 256-slot cluster, the free-cluster list
	// and the processor's current cluster with its next slot (swap_cluster.cpp).
	u32 *cluster_info;
	u32 cluster_count;
	u32 free_head, free_tail;
	u32 percpu_cluster, percpu_next;
	swap_extent *current_extent;
	swap_extent first_extent;
	u32 extent_count;
	bdev *block_device;
	file *swap_file;
	u32 old_block_size;
	unsigned long write_errors;	// writes that failed: the pages stayed dirty in memory
};

extern swap_info *swap_areas[MAX_SWAP_AREAS];
extern int swap_area_count;
extern int auto_priority;
extern list_link swap_active_list;
extern list_link swap_avail_list;
extern mutex swap_config_mutex;
extern unsigned long swaps_event_count;
// Raises swaps_event_count and wakes the pollers of /proc/swaps.
void swaps_changed();

// The area of an entry that names a slot of a live map, or null; quiet for entry 0.
// Reports bad entries with the "swap_free: " message.
[[nodiscard]] swap_info *swap_info_check(u32 entry);
// The area of an entry's type, or null (no checks beyond the table).
[[nodiscard]] swap_info *swap_area_of(u32 entry);

// Use counts (swap_map.cpp).
[[nodiscard]] int swap_use_add(u32 entry, u8 what);
void swap_use_drop(swap_info *si, u32 entry, u8 what);
// Frees every continuation page of the area.
void swap_count_continuations_free(swap_info *si);

// Slots (swap_slots.cpp): lists and the search.
void swap_area_lists_add(swap_info *si);
void swap_area_lists_remove(swap_info *si);
void swap_active_insert(swap_info *si);

// Clusters (swap_cluster.cpp), for areas whose device has no seek penalty. Setup makes
// the words (0 or -ENOMEM) and starts cluster_next at a random slot; the used slots of the
// map are then counted and the clusters left empty listed free.
[[nodiscard]] int swap_clusters_setup(swap_info *si, u32 size);
void swap_clusters_count_used(swap_info *si, u32 offset);
void swap_clusters_list_free(swap_info *si, u32 size);
void swap_clusters_free(swap_info *si);
// The slot to try first: the next free one of the current cluster (a new cluster from the
// free list when it is full), or cluster_next when no cluster is free.
[[nodiscard]] u32 swap_cluster_next(swap_info *si);
// A slot in a free cluster other than the list's head: the current cluster is dropped.
[[nodiscard]] bool swap_cluster_stray(swap_info *si, u32 offset);
void swap_cluster_use(swap_info *si, u32 offset);
void swap_cluster_slot_freed(swap_info *si, u32 offset);

// Extents (swap_extent.cpp): 0 or 1 (an extent was added), or -ENOMEM.
[[nodiscard]] int swap_extent_add(swap_info *si, u32 first_slot, u32 count, u64 first_block);
void swap_extents_free(swap_info *si);
// The device block (in pages) of a slot, and its device.
[[nodiscard]] u64 swap_entry_sector(u32 entry, bdev **device);
// Maps a regular file's pages: the extent count or a negative error; sets max, pages,
// highest_bit and the span.
[[nodiscard]] int swapfile_extents_map(swap_info *si, u64 *span);

// The header (swap_header.cpp). Checks page 0 of an area of area_pages pages (turning a
// header of the other byte order first): 0 with the area's slot count, or -EINVAL.
[[nodiscard]] int swap_header_parse(swap_header *h, u64 area_pages, bool regular_file, u32 *size);
// Marks the listed bad pages below size unusable: how many were marked.
u32 swap_header_bad_pages_apply(const swap_header *h, u8 *map, u32 size);

// Read-ahead (swap_readahead.cpp): read-ahead pages found by lookups since the last window.
extern unsigned long swapin_readahead_hits;

// The cache (swap_cache.cpp).
extern unsigned long swap_cache_added, swap_cache_deleted, swap_cache_found, swap_cache_lookups;
// Removes a page from its space's tree; interrupts are off.
void swap_cache_remove(page *pg);

// I/O (swap_io.cpp): 0 or a negative error; the read unlocks the page when it ends.
[[nodiscard]] int swap_page_read(page *pg);

// Swapoff's pass over the used slots of an area: 0 or a negative error.
[[nodiscard]] int swap_area_unuse(int type);

// The interrupt-off section every map and counter change runs in.
using swap_lock_guard = irq_guard;

} // namespace kernel
