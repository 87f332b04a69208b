// The boot memory map: the physical regions the board and the image describe, before any
// allocator exists.
#pragma once

#include <kernel/types.h>

namespace kernel {

enum : u32 {
	memory_ram = 1,
	memory_rom_data = 2,
	memory_reserved = 3,
	memory_init_ram = 4,	// usable once the boot-only memory is freed
};

struct memory_region {
	u32 start;
	u32 size;
	u32 type;
};

struct memory_map {
	u32 count;
	memory_region regions[32];
};

extern memory_map arch_memory_map;
// Set once a "mem" option has replaced the board's map.
extern bool arch_user_memory_map;

void arch_memory_region_add(u32 start, u32 size, u32 type);
void arch_memory_map_print();

} // namespace kernel
