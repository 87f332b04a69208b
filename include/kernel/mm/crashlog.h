// The crash log kept across reboots: a block of memory that start-up sets aside before the
// allocators may hand it out.
#pragma once

#include <kernel/mm/bootmem.h>
#include <kernel/mm/memblock.h>

namespace kernel {

constexpr u32 CRASHLOG_BLOCK_SIZE = 16384;

// Places the log's block in the first memory region, as it is added.
void crashlog_reserve_memblock(phys_addr_t base, phys_addr_t size);
// Marks the log's block used in a node's boot bitmap before the node's pages are released.
void crashlog_reserve_bootmem(bootmem_node_map *map);
// The block's physical address, or 0 when none could be set aside.
[[nodiscard]] phys_addr_t crashlog_block_address();

} // namespace kernel
