// Setting aside the crash log's block while the boot memory map is built: 16 KiB, 1 MiB
// below the end of the first memory region, which the next warm boot finds in place.
#include <kernel/mm/crashlog.h>
#include <kernel/printk/printk.h>
#include <lib/compiler.h>

#include "boot_memory.h"
#include "bootmem_internal.h"

namespace kernel {

namespace {

phys_addr_t block_address;	// 0: none reserved

constexpr phys_addr_t below_end = 0x100000;
constexpr unsigned long block_pages = CRASHLOG_BLOCK_SIZE >> BOOT_PAGE_SHIFT;

__init void
reservation_failed(phys_addr_t address)
{
	printk(KERN_DEFAULT "Crashlog failed to allocate RAM at address 0x%lx\n",
	       (unsigned long)address);
}

} // namespace

__init phys_addr_t
crashlog_block_address()
{
	return block_address;
}

__init void
crashlog_reserve_memblock(phys_addr_t base, phys_addr_t size)
{
	if (block_address)
		return;
	// A region too small to hold the block 1 MiB below its end would wrap below its base.
	phys_addr_t address = base + size - below_end;
	if (size < below_end + CRASHLOG_BLOCK_SIZE || memblock_reserve(address, CRASHLOG_BLOCK_SIZE)) {
		reservation_failed(address);
		return;
	}
	block_address = address;
}

__init void
crashlog_reserve_bootmem(bootmem_node_map *map)
{
	if (block_address || !map->bitmap)
		return;
	unsigned long end_pfn = map->end_pfn;
	unsigned long pfn = end_pfn - (below_end >> BOOT_PAGE_SHIFT);
	if (end_pfn - map->first_pfn >= (below_end >> BOOT_PAGE_SHIFT) + block_pages &&
	    !mark_bootmem_node(map, pfn, pfn + block_pages, true, BOOTMEM_EXCLUSIVE)) {
		block_address = phys_addr_t(pfn << BOOT_PAGE_SHIFT);
		return;
	}
	reservation_failed(phys_addr_t(pfn << BOOT_PAGE_SHIFT));
	if (end_pfn - map->first_pfn < block_pages)
		return;
	// The node's last 16 KiB leave the allocator instead.
	map->end_pfn = end_pfn - block_pages;
	block_address = phys_addr_t(map->end_pfn << BOOT_PAGE_SHIFT);
}

} // namespace kernel
