// Memory-management start-up: the zones and the memory map of the node, the boot hash
// tables, the hand-over of boot pages, the zone limits (watermarks, lowmem reserves, per-CPU
// list limits) with their /proc/sys/vm handlers, and the memory reports.
//
// Start-up functions run once on the boot task; the limit computations may run again from
// the sysctl handlers.
#pragma once

#include <kernel/types.h>

namespace kernel {

struct page;
struct pglist_data;
struct per_cpu_pages;
struct zone;

// ---- Zones and the memory map (start-up) ----

// Set by the early options "kernelcore=" and "movablecore=", in pages; 0 when absent.
extern unsigned long kernelcore_pages, movablecore_pages;
// The first frame of the Movable zone; 0: no Movable zone.
extern unsigned long movable_zone_start;
// Sums of the zones' free sizes (the hash tables scale with them).
extern unsigned long kernel_page_count, all_page_count;
// The highest initialised page frame.
extern unsigned long memmap_highest_pfn;

// Cuts the node's memory into "Normal" (ending at normal_end_pfn) and "Movable", prints the
// ranges and initialises the node: memory map, free lists, wait tables.
void zone_ranges_init(unsigned long normal_end_pfn);
// Gives 2^order boot-reserved pages from pg to the buddy allocator.
void bootmem_pages_release(page *pg, unsigned order);
// Gives every populated zone its own per-CPU page set (once per-CPU allocation works).
void zone_pagesets_setup();
// Sizes and allocates a zone's page wait table; 0 or -ENOMEM.
[[nodiscard]] int zone_wait_table_setup(zone *z, unsigned long pages);
// Its entry count: the smallest power of two not below pages / 256, within 4 to 4096.
[[nodiscard]] unsigned long zone_wait_table_entries(unsigned long pages);
// The memory map of the node, from boot memory.
void node_page_array_alloc(pglist_data *node);

// The Movable split for a node of the given memory regions (frames [start, end) each):
// stores the first Movable frame (0 for none). Exposed for its tests.
struct pfn_range {
	unsigned long start, end;
};
unsigned long movable_zone_start_find(const pfn_range *regions, unsigned count,
				      unsigned long kernelcore, unsigned long movablecore,
				      unsigned long normal_start, unsigned long normal_end);

// ---- Boot hash tables ----

constexpr int HASH_FLAG_EARLY = 1;	// from boot memory
constexpr int HASH_FLAG_SMALL = 2;	// at least 2^(*shift) entries
// A zeroed table of bucket_size x 2^order bytes; entries 0 sizes it from memory with one
// bucket per 2^scale bytes. Stops the system when no table at all can be had.
[[nodiscard]] void *boot_hash_table_alloc(const char *name, unsigned long bucket_size,
					  unsigned long entries, int scale, int flags,
					  unsigned *out_shift, unsigned *out_mask,
					  unsigned long low_limit, unsigned long high_limit);
// The entry count boot_hash_table_alloc would choose, before allocation.
unsigned long boot_hash_table_entries(unsigned long bucket_size, unsigned long entries,
				      int scale, int flags, unsigned shift,
				      unsigned long low_limit, unsigned long high_limit);

// ---- Zone limits ----

// The zonelist, mobility grouping and "Built 1 zonelists ..." message.
void zonelist_build_for_node();
void zonelists_rebuild(pglist_data *node);
// The shared page set every zone uses until zone_pagesets_setup.
extern per_cpu_pages boot_page_set;
extern int min_free_kbytes;
extern int user_min_free_kbytes;	// -1 until the administrator sets one
extern int lowmem_reserve_ratio[2];
extern int percpu_pagelist_fraction;
extern unsigned long totalreserve_pages;
extern unsigned long dirty_reserve_pages;
void zone_watermarks_setup();
// One zone's min, low and high watermarks for its share of pages_min.
struct zone_marks {
	unsigned long min, low, high;
};
[[nodiscard]] zone_marks zone_watermarks_for(unsigned long pages_min, unsigned long managed,
					     unsigned long total_managed);
void zone_lowmem_reserve_setup();
void zone_pcp_limits_set(zone *z, per_cpu_pages *pcp);
[[nodiscard]] int zone_pcp_batch_size(const zone *z);
// Free pages above the high watermarks of the zones up to highest_index.
[[nodiscard]] unsigned long zonelist_free_pages_above_high(int highest_index);
[[nodiscard]] unsigned long nr_free_buffer_pages();
// The boot-time min_free_kbytes from the memory usable for buffers (device initcall).
int min_free_kbytes_init();
[[nodiscard]] int min_free_kbytes_for(unsigned long lowmem_kbytes);

// /proc/sys/vm handlers as functions: the value written (write) or nothing (read); 0 or
// a negative error.
[[nodiscard]] int min_free_kbytes_sysctl(bool write, int value);
[[nodiscard]] int lowmem_reserve_ratio_sysctl(bool write, int value);
[[nodiscard]] int percpu_pagelist_fraction_sysctl(bool write, int value);

struct sysinfo_record {
	unsigned long totalram, freeram, sharedram, bufferram, totalhigh, freehigh;
	unsigned long totalswap, freeswap;	// swap_totals_fill's
	unsigned mem_unit;
};
void si_meminfo(sysinfo_record *info);

// ---- Reports ----

// "Memory: %luK/%luK available (...)", with ", " and extra when given.
void memory_summary_print(const char *extra);
// The memory report of failures and the OOM killer.
void mem_report_print(unsigned filter);
// The memory information an allocation failure adds to its warning.
void mem_info_show(unsigned filter);

// ---- Start-up order ----

// The empty hook the start routine calls after the zone lists.
void page_alloc_boot_hook();
// Steps of the start routine after the architecture's memory hand-over: the object
// allocator, the per-CPU maps' move to it, vmalloc.
void mm_core_init();
// Address-space randomisation; "norandmaps" clears it.
extern int randomize_va_space;

} // namespace kernel
