// The boot layout of the per-CPU units: how the first chunk's unit is described to the
// allocator, checked, and printed ("pcpu-alloc:" lines).
#pragma once

#include <kernel/types.h>

namespace kernel {

// One group of units at one base offset; cpu_map[unit] is the CPU of a unit, NR_CPUS for a
// unit without one.
struct pcpu_group_info {
	int nr_units;
	unsigned long base_offset;
	unsigned int *cpu_map;
};

struct pcpu_alloc_info {
	size_t static_size;
	size_t reserved_size;
	size_t dyn_size;
	size_t unit_size;
	size_t atom_size;
	size_t alloc_size;
	int nr_groups;
	pcpu_group_info *groups;
};

// The layout the first chunk was made from.
extern pcpu_alloc_info pcpu_boot_layout;

// Prints the layout at the level given as a marker (KERN_DEBUG, ...).
void percpu_layout_dump(const char *level, const pcpu_alloc_info *info);
// Why the layout (with its unit at base) cannot serve, or null when it can.
[[nodiscard]] const char *percpu_layout_check(const pcpu_alloc_info *info, const void *base);
// Makes base the first chunk; a bad layout stops the system. Returns 0.
int percpu_layout_setup(const pcpu_alloc_info *info, void *base);

} // namespace kernel
