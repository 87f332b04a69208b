// memblock: the first map of physical memory, usable before any allocator exists. Two
// sorted arrays of regions: the RAM that exists ("memory") and the parts of it that are
// taken ("reserved"); free memory is memory minus reserved.
//
// Physical addresses and sizes are 32-bit; the kernel address of physical p is
// p + 0x80000000. Everything here runs on the boot task during start-up; nothing is locked.
#pragma once

#include <kernel/types.h>

namespace kernel {

using phys_addr_t = u32;

// Node 1 in an entry: no node was given. As an argument, -1 means any node (1 is accepted
// as a deprecated spelling of it).
constexpr int MEMBLOCK_NO_NODE = 1;
constexpr int NUMA_NO_NODE = -1;
constexpr unsigned long MEMBLOCK_HOTPLUG = 0x1;
constexpr phys_addr_t MEMBLOCK_ALLOC_ANYWHERE = 0xffffffff;
// Entries of each of the two static arrays.
constexpr unsigned long INIT_MEMBLOCK_REGIONS = 128;

struct region_entry {
	phys_addr_t base;
	phys_addr_t size;
	unsigned long flags;
	int node;
};

// Sorted by base, never overlapping; touching neighbours of equal flags and node are merged.
// count >= 1: an empty array holds one entry (0, 0, 0, node 1).
struct region_array {
	unsigned long count;
	unsigned long capacity;
	phys_addr_t total_size;
	region_entry *regions;
	const char *name;
	bool in_slab;		// the entries came from kmalloc
};

struct memblock_record {
	bool bottom_up;			// always false: every search is top-down
	phys_addr_t current_limit;	// MEMBLOCK_ALLOC_ANYWHERE: anywhere
	region_array memory;
	region_array reserved;
};

extern memblock_record memblock;
extern int memblock_debug;
extern int memblock_can_resize;

// Adding and removing: 0, or -ENOMEM when an array would have to grow (reported).
[[nodiscard]] int memblock_region_add(phys_addr_t base, phys_addr_t size, int node);
[[nodiscard]] int memblock_memory_add(phys_addr_t base, phys_addr_t size);
[[nodiscard]] int memblock_reserve(phys_addr_t base, phys_addr_t size);
[[nodiscard]] int memblock_memory_remove(phys_addr_t base, phys_addr_t size);
[[nodiscard]] int memblock_free(phys_addr_t base, phys_addr_t size);
void __memblock_free_early(phys_addr_t base, phys_addr_t size);
// After the hand-over: the whole pages inside the range go straight to the page allocator.
void __memblock_free_late(phys_addr_t base, phys_addr_t size);
[[nodiscard]] int memblock_hotplug_set(phys_addr_t base, phys_addr_t size);
[[nodiscard]] int memblock_hotplug_clear(phys_addr_t base, phys_addr_t size);
[[nodiscard]] int memblock_node_assign(phys_addr_t base, phys_addr_t size, region_array *array,
				       int node);
void memblock_ram_trim(phys_addr_t alignment);
void memblock_ram_limit(phys_addr_t bytes);

// The array-level steps behind the calls above, for any array (the tests use their own).
[[nodiscard]] int memblock_range_merge_in(region_array *array, phys_addr_t base, phys_addr_t size,
					  int node, unsigned long flags);
[[nodiscard]] int memblock_range_cut(region_array *array, phys_addr_t base, phys_addr_t size);

// Searching and allocating; a physical address, or 0 when nothing fits.
[[nodiscard]] phys_addr_t memblock_space_find_node(phys_addr_t size, phys_addr_t alignment,
						   phys_addr_t start, phys_addr_t end, int node);
[[nodiscard]] phys_addr_t memblock_space_find(phys_addr_t start, phys_addr_t end,
					      phys_addr_t size, phys_addr_t alignment);
[[nodiscard]] phys_addr_t memblock_phys_alloc_node(phys_addr_t size, phys_addr_t alignment,
						   phys_addr_t start, phys_addr_t end, int node);
[[nodiscard]] phys_addr_t memblock_phys_alloc_range(phys_addr_t size, phys_addr_t alignment,
						    phys_addr_t start, phys_addr_t end);
[[nodiscard]] phys_addr_t memblock_phys_alloc_on_node(phys_addr_t size, phys_addr_t alignment,
						      int node);
[[nodiscard]] phys_addr_t memblock_phys_alloc_below(phys_addr_t size, phys_addr_t alignment,
						    phys_addr_t max);
// These stop the system when nothing fits.
phys_addr_t memblock_phys_alloc_below_or_panic(phys_addr_t size, phys_addr_t alignment,
					       phys_addr_t max);
phys_addr_t memblock_phys_alloc_or_panic(phys_addr_t size, phys_addr_t alignment);
phys_addr_t memblock_phys_alloc_try_node(phys_addr_t size, phys_addr_t alignment, int node);
// Kernel addresses of zeroed memory; the first gives null, the second stops the system.
[[nodiscard]] void *memblock_virt_alloc_try_nid_nopanic(phys_addr_t size, phys_addr_t alignment,
						       phys_addr_t min, phys_addr_t max, int node);
[[nodiscard]] void *memblock_virt_alloc_try_nid(phys_addr_t size, phys_addr_t alignment,
						phys_addr_t min, phys_addr_t max, int node);

// Queries.
[[nodiscard]] phys_addr_t memblock_ram_size();
[[nodiscard]] phys_addr_t memblock_ram_size_below(unsigned long limit_pfn);
[[nodiscard]] phys_addr_t memblock_ram_start();
[[nodiscard]] phys_addr_t memblock_ram_end();
[[nodiscard]] bool memblock_addr_is_ram(phys_addr_t address);
[[nodiscard]] bool memblock_addr_is_reserved(phys_addr_t address);
[[nodiscard]] bool memblock_range_is_ram(phys_addr_t base, phys_addr_t size);
[[nodiscard]] bool memblock_range_is_reserved(phys_addr_t base, phys_addr_t size);
// The node of a page frame with the frames of its region, or -1.
[[nodiscard]] int memblock_pfn_node_find(unsigned long pfn, unsigned long *start_pfn,
					 unsigned long *end_pfn);
void memblock_limit_set(phys_addr_t limit);
[[nodiscard]] phys_addr_t memblock_limit_get();
// 0 while the array is the static one, else its size with its physical address in *address.
phys_addr_t memblock_reserved_array_info(phys_addr_t *address);
phys_addr_t memblock_memory_array_info(phys_addr_t *address);
void memblock_resize_allow();

// Iterators. A position packs a pair of indices (memory region in the low half, gap in the
// high half); (-1, -1) at the start and at the end.
constexpr u64 MEMBLOCK_POSITION_START = ~0ull;
void memblock_free_range_next(u64 *position, int node, const region_array *memory,
			      const region_array *reserved, phys_addr_t *out_start,
			      phys_addr_t *out_end, int *out_node);
void memblock_free_range_prev(u64 *position, int node, const region_array *memory,
			      const region_array *reserved, phys_addr_t *out_start,
			      phys_addr_t *out_end, int *out_node);
// The next memory region of the node (any node for 1) holding at least one whole page;
// the position starts at -1 and is -1 again at the end.
void memblock_pfn_range_next(int *position, int node, unsigned long *out_start_pfn,
			     unsigned long *out_end_pfn, int *out_node);

// "MEMBLOCK configuration:" and both arrays.
void memblock_print_all();

// Early boot option "memblock": "debug" in the value sets memblock_debug.
int memblock_debug_option(char *value);

} // namespace kernel
