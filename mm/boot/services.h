// What boot memory uses of other subsystems, and the crash log kept across reboots, which
// is not built yet: it is referenced weakly and tested for null before the call.
#pragma once

#include <kernel/memblock.h>
#include <kernel/block_device.h>
#include <kernel/mmzone.h>
#include <kernel/mutex.h>
#include <kernel/page_alloc.h>
#include <kernel/percpu.h>
#include <kernel/slab.h>
#include <kernel/slab_state.h>
#include <kernel/swap.h>
#include <kernel/types.h>

namespace kernel {

struct bootmem_node_map;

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
