// A memory-mapped flash bank and the bus accessors the chip drivers use on it.
#pragma once

#include <kernel/types.h>

namespace kernel {

struct mtd_chip_driver;

struct flash_map {
	// Filled by the board.
	const char *name;
	u32 size;
	uintptr_t phys_addr;
	void *virt_addr;
	void *cached_addr;	// optional cached view of the same window
	u32 swap;	// 0, 1 host order, 2 little-endian, 3 big-endian
	u32 bank_width;	// 1, 2 or 4 bytes per bus access
	// Installed by simple_map_init.
	u32 (*read)(flash_map *map, unsigned long ofs);
	void (*copy_from)(flash_map *map, void *to, unsigned long from, size_t len);
	void (*write)(flash_map *map, u32 value, unsigned long ofs);
	void (*copy_to)(flash_map *map, unsigned long to, const void *from, size_t len);
	// Owned by the chip drivers; the two functions may be null.
	void (*invalidate_cache)(flash_map *map, unsigned long ofs, size_t len);
	void (*set_program_voltage)(flash_map *map, int on);
	void *chip_private;
	mtd_chip_driver *chip_driver;
};

// Installs the four accessors; a bank width other than 1, 2 or 4 is a fatal error.
void simple_map_init(flash_map *map);

} // namespace kernel
