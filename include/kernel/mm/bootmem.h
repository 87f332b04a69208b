// The boot memory allocator: hands out memory during start-up, after the architecture has
// learnt the RAM layout and before the page allocator runs. One bit per page frame of each
// node (1 = reserved, 0 = free); small allocations share the tail page of the one before.
// bootmem_release_all hands every free page to the page allocator, once.
//
// Addresses are physical unless said otherwise; returned memory is a kernel address
// (physical + 0x80000000) and always zeroed. Start-up code only; nothing is locked. Once
// the object allocator is up every allocation is served by kmalloc (with a one-time
// warning), so late callers still get zeroed memory.
#pragma once

#include <kernel/types.h>
#include <lib/list.h>

namespace kernel {

// The bitmap of one node: bit n stands for frame first_pfn + n, set = reserved.
struct bootmem_node_map {
	unsigned long first_pfn;
	unsigned long end_pfn;		// frame after the last one covered
	u32 *bitmap;			// null once handed over (or never set up)
	unsigned long last_end_offset;	// bytes from first_pfn's start to the last block's end
	unsigned long hint_index;	// bit at which the next search starts
	list_link link;			// in the node list, sorted by first_pfn
};

// Reservation flag: a page already reserved makes the reservation fail.
constexpr int BOOTMEM_EXCLUSIVE = 1;
// Goal above which start-up tables prefer to sit (clear of the low memory devices use).
constexpr uintptr_t BOOTMEM_GOAL_16M = 16u << 20;

extern int bootmem_debug;

// Node set-up: the bitmap at the kernel address of map_pfn covering [start_pfn, end_pfn),
// everything reserved. Returns the bitmap's size in bytes.
unsigned long bootmem_node_setup(int node, unsigned long map_pfn, unsigned long start_pfn,
				 unsigned long end_pfn);
unsigned long bootmem_setup_flat(unsigned long map_pfn, unsigned long pages);
// Bitmap bytes for frames, in whole pages.
[[nodiscard]] unsigned long bootmem_map_pages(unsigned long frames);

// Frees the whole pages inside the range; reserves every page the range touches (0, or
// -EBUSY with BOOTMEM_EXCLUSIVE when one was already reserved, the call then undone).
void bootmem_mark_free(unsigned long address, unsigned long size);
[[nodiscard]] int bootmem_mark_reserved(unsigned long address, unsigned long size, int flags);
void bootmem_node_mark_free(int node, unsigned long address, unsigned long size);
[[nodiscard]] int bootmem_node_mark_reserved(int node, unsigned long address, unsigned long size,
					     int flags);

// size bytes aligned to align (a power of two), at or above goal when possible; null when
// none is left. The _or_panic forms stop the system instead of returning null.
[[nodiscard]] void *bootmem_alloc_try(size_t size, size_t align, uintptr_t goal);
void *bootmem_alloc_or_panic(size_t size, size_t align, uintptr_t goal);
[[nodiscard]] void *bootmem_alloc_low_try(size_t size, size_t align, uintptr_t goal);
void *bootmem_alloc_low_or_panic(size_t size, size_t align, uintptr_t goal);
// Node first, then any node.
[[nodiscard]] void *bootmem_node_alloc_try(int node, size_t size, size_t align, uintptr_t goal);
void *bootmem_node_alloc_or_panic(int node, size_t size, size_t align, uintptr_t goal);
[[nodiscard]] void *bootmem_node_alloc_high(int node, size_t size, size_t align, uintptr_t goal);
void *bootmem_node_alloc_low_or_panic(int node, size_t size, size_t align, uintptr_t goal);

// The hand-over: every free page goes to the page allocator; returns the pages released.
unsigned long bootmem_release_all();
// After the hand-over: the whole pages inside the range go straight to the page allocator.
void bootmem_free_late(unsigned long address, unsigned long size);

// Early boot option "bootmem_debug".
int bootmem_debug_option(char *value);

} // namespace kernel
