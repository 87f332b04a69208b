// The node-level steps of the boot memory allocator, shared with its tests: they act on one
// node map (or one list of maps) so that a test can work on a bitmap of its own.
#pragma once

#include <kernel/mm/bootmem.h>
#include <kernel/types.h>

namespace kernel {

// A map over [start_pfn, end_pfn) with its bitmap at bitmap, everything reserved; not
// linked into any list.
void bootmem_map_prepare(bootmem_node_map *map, u32 *bitmap, unsigned long start_pfn,
			 unsigned long end_pfn);
// Marks [start_pfn, end_pfn) free or reserved; a reservation returns 0 or -EBUSY.
int mark_bootmem_node(bootmem_node_map *map, unsigned long start_pfn, unsigned long end_pfn,
		      bool reserve, int flags);
// One node: zeroed memory or null.
void *alloc_bootmem_bdata(bootmem_node_map *map, size_t size, size_t align, uintptr_t goal,
			  uintptr_t limit);
// The nodes of a list in order, the first success.
void *bootmem_alloc_any_node(list_link *nodes, size_t size, size_t align, uintptr_t goal,
			     uintptr_t limit);
// The same, retried once without the goal.
void *bootmem_alloc_retrying(list_link *nodes, size_t size, size_t align, uintptr_t goal);
// Hands every free frame of the map and the bitmap's own pages to release (a block of
// 2^order frames from pfn); the map has no bitmap afterwards. Returns the frames released.
unsigned long free_all_bootmem_core(bootmem_node_map *map,
				    void (*release)(unsigned long pfn, unsigned order));

} // namespace kernel
