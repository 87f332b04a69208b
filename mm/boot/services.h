// Services of other subsystems that boot memory calls while they may not be linked into the
// kernel yet. Each is referenced weakly and tested for null before the call; the wrappers
// say what start-up does without the service.
#pragma once

#include <kernel/memblock.h>
#include <kernel/mmzone.h>
#include <kernel/mutex.h>
#include <kernel/page_alloc.h>
#include <kernel/percpu.h>
#include <kernel/slab.h>
#include <kernel/slab_state.h>
#include <kernel/types.h>

namespace kernel {

struct bootmem_node_map;

// Reclaim's reclaimability test and the swap-cache summary of the memory report.
[[gnu::weak]] bool zone_still_reclaimable(zone *z);
[[gnu::weak]] void swap_cache_report();
// Block-device page-cache pages for the buffer figure.
[[gnu::weak]] unsigned long blockdev_page_count();
// The crash log kept across reboots places its block in memblock (first memory region) or,
// failing that, in the boot bitmap of a node before its pages are released.
[[gnu::weak]] void crashlog_reserve_memblock(phys_addr_t base, phys_addr_t size);
[[gnu::weak]] void crashlog_reserve_bootmem(bootmem_node_map *map);

inline bool
slab_is_up()
{
	return slab_allocator_ready();
}

} // namespace kernel
