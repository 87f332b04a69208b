// The boot memory map: regions are merged with a neighbour of the same type that they touch
// or overlap, so the board's RAM and the image's own range stay one region.
#include <asm/mm/memory_map.h>
#include <kernel/printk/printk.h>
#include <lib/compiler.h>

namespace kernel {

memory_map arch_memory_map;
bool arch_user_memory_map;

namespace {

constexpr u32 max_regions = sizeof arch_memory_map.regions / sizeof arch_memory_map.regions[0];

// Regions are compared with inclusive ends so that a region reaching the top of the address
// space needs no 33rd bit.
bool
touches(const memory_region &r, u32 start, u32 last)
{
	u32 r_last = r.start + (r.size - 1);
	return start <= r_last + 1 && r.start <= last + 1;
}

const char *
type_name(u32 type)
{
	switch (type) {
	case memory_ram:
		return "(usable)\n";
	case memory_rom_data:
		return "(ROM data)\n";
	case memory_reserved:
		return "(reserved)\n";
	case memory_init_ram:
		return "(usable after init)\n";
	}
	return nullptr;
}

} // namespace

__init void
arch_memory_region_add(u32 start, u32 size, u32 type)
{
	u32 last = start + size - 1;
	if (size == 0 || last < start) {
		printk(KERN_WARNING "Trying to add an invalid memory region, skipped\n");
		return;
	}
	for (u32 i = 0; i < arch_memory_map.count; i++) {
		memory_region &r = arch_memory_map.regions[i];
		if (r.type != type || !touches(r, start, last))
			continue;
		u32 r_last = r.start + (r.size - 1);
		u32 new_start = start < r.start ? start : r.start;
		u32 new_last = last > r_last ? last : r_last;
		r.start = new_start;
		r.size = new_last - new_start + 1;
		return;
	}
	if (arch_memory_map.count == max_regions) {
		printk(KERN_ERR "Ooops! Too many entries in the memory map!\n");
		return;
	}
	arch_memory_map.regions[arch_memory_map.count++] = {start, size, type};
}

__init void
arch_memory_map_print()
{
	for (u32 i = 0; i < arch_memory_map.count; i++) {
		const memory_region &r = arch_memory_map.regions[i];
		printk(KERN_INFO " memory: %0*Lx @ %0*Lx ", 8, (unsigned long long)r.size, 8,
		       (unsigned long long)r.start);
		if (const char *name = type_name(r.type))
			printk("%s", name);
		else
			printk("type %lu\n", (unsigned long)r.type);
	}
}

} // namespace kernel
