// Zones and the memory map of the single node: the cut of the node's memory into "Normal"
// and "Movable" (with the kernelcore= and movablecore= options), one page descriptor per
// frame, each zone's free lists, pageblock bitmap and wait table, the hand-over of boot
// pages one block at a time, and the per-CPU page sets once per-CPU allocation works.
//
// Runs once at boot on the boot task, from the architecture's paging set-up.
#include <lib/compiler.h>
#include <kernel/errno.h>
#include <kernel/init/init_options.h>
#include <kernel/mm/bootmem.h>
#include <kernel/mm/memblock.h>
#include <kernel/mm/mm_init.h>
#include <kernel/mm/mm_types.h>
#include <kernel/mm/mmzone.h>
#include <kernel/mm/page_alloc.h>
#include <kernel/mm/percpu/percpu.h>
#include <kernel/mm/slab/slab_state.h>
#include <kernel/mm/vmalloc.h>
#include <kernel/printk/bug.h>
#include <kernel/printk/panic.h>
#include <kernel/printk/printk.h>
#include <kernel/sched/wait.h>
#include <lib/string.h>
#include <lib/text/cmdline.h>

#include "boot_memory.h"
#include "zone_init_internal.h"

namespace kernel {

unsigned long kernelcore_pages, movablecore_pages;
unsigned long movable_zone_start;
unsigned long kernel_page_count, all_page_count;
unsigned long memmap_highest_pfn;

namespace {

const char *const zone_names[MAX_NR_ZONES] = {"Normal", "Movable"};

unsigned long zone_pfn_low[MAX_NR_ZONES], zone_pfn_high[MAX_NR_ZONES];
int movable_source_zone = ZONE_NORMAL;

constexpr unsigned long MEMMAP_ALIGN_PAGES = 1024;

unsigned long
round_up_to(unsigned long value, unsigned long step)
{
	return (value + step - 1) / step * step;
}

// The node's memory regions in whole pages, from memblock.
__init unsigned
node_regions_collect(pfn_range *out, unsigned capacity)
{
	unsigned n = 0;
	int position = -1;
	for (;;) {
		unsigned long start, end;
		memblock_pfn_range_next(&position, 0, &start, &end, nullptr);
		if (position < 0 || n == capacity)
			return n;
		out[n++] = {start, end};
	}
}

__init unsigned long
min_pfn_of_node(int node)
{
	unsigned long min = ~0ul, start, end;
	int position = -1;
	for (;;) {
		memblock_pfn_range_next(&position, node, &start, &end, nullptr);
		if (position < 0)
			break;
		if (start < min)
			min = start;
	}
	if (min == ~0ul) {
		printk(KERN_WARNING "Could not find start_pfn for node %d\n", node);
		return 0;
	}
	return min;
}

__init void
node_pfn_range(int node, unsigned long *start_pfn, unsigned long *end_pfn)
{
	unsigned long start, end;
	int position = -1;
	*start_pfn = ~0ul;
	*end_pfn = 0;
	for (;;) {
		memblock_pfn_range_next(&position, node, &start, &end, nullptr);
		if (position < 0)
			break;
		if (start < *start_pfn)
			*start_pfn = start;
		if (end > *end_pfn)
			*end_pfn = end;
	}
	if (*start_pfn == ~0ul)
		*start_pfn = 0;
}

// Pages of [start, end) covered by a memory region.
__init unsigned long
present_pages_in(const pfn_range *regions, unsigned count, unsigned long start, unsigned long end)
{
	unsigned long pages = 0;
	for (unsigned i = 0; i < count; i++) {
		unsigned long lo = regions[i].start > start ? regions[i].start : start;
		unsigned long hi = regions[i].end < end ? regions[i].end : end;
		if (lo < hi)
			pages += hi - lo;
	}
	return pages;
}

__init void *
boot_memory_or_panic(const char *what, size_t size, size_t align)
{
	void *p = bootmem_node_alloc_try(0, size, align, BOOTMEM_GOAL_16M);
	if (!p)
		panic("Failed to allocate %s (%lu bytes) from boot memory", what, (unsigned long)size);
	return p;
}

__init void
memmap_zone_init(unsigned long size, int zone_index, unsigned long start_pfn)
{
	unsigned long end_pfn = start_pfn + size;
	if (end_pfn - 1 > memmap_highest_pfn)
		memmap_highest_pfn = end_pfn - 1;
	for (unsigned long pfn = start_pfn; pfn < end_pfn; pfn++) {
		page *pg = pfn_to_page(pfn);
		pg->flags = (unsigned long)zone_index << ZONE_SHIFT | 1ul << PG_reserved;
		pg->mapping = nullptr;
		pg->index = 0;
		pg->mapcount = -1;
		pg->count = 1;
		pg->private_ = 0;
		list_init(&pg->lru);
		// Every page block starts movable.
		if (!(pfn & (pageblock_nr_pages - 1)))
			pageblock_migratetype_set(pg, MIGRATE_MOVABLE);
	}
}

__init void
zone_empty_init(zone *z, int zone_index, unsigned long start_pfn, unsigned long size)
{
	if (zone_wait_table_setup(z, size))
		panic("Failed to allocate the wait table of zone %s", z->name);
	pgdat.nr_zones = zone_index + 1;
	z->zone_start_pfn = start_pfn;
	for (unsigned order = 0; order < MAX_ORDER; order++) {
		for (list_link &l : z->free_area[order].free_list)
			list_init(&l);
		z->free_area[order].nr_free = 0;
	}
}

__init void
zone_lru_init(zone *z)
{
	memset(&z->lruvec, 0, sizeof(z->lruvec));
	for (list_link &l : z->lruvec.lists)
		list_init(&l);
}

__init void
pageblock_bitmap_alloc(zone *z, unsigned long start_pfn, unsigned long size)
{
	unsigned long first = start_pfn & ~(pageblock_nr_pages - 1);
	unsigned long blocks = round_up_to(start_pfn + size - first, pageblock_nr_pages) /
			       pageblock_nr_pages;
	unsigned long bytes = round_up_to(blocks * NR_PAGEBLOCK_BITS, 32) / 8;
	z->pageblock_flags = static_cast<unsigned long *>(
		boot_memory_or_panic("the pageblock flags", bytes, 32));
}

__init void
node_zones_setup(const pfn_range *regions, unsigned count, unsigned long node_start,
		 unsigned long node_end)
{
	unsigned long start_pfn = pgdat.node_start_pfn;
	for (int j = 0; j < MAX_NR_ZONES; j++) {
		zone *z = &pgdat.node_zones[j];
		unsigned long zs, ze;
		zone_extent(j, node_start, node_end, zone_pfn_low, zone_pfn_high,
			    movable_zone_start, movable_source_zone, &zs, &ze);
		unsigned long size = ze - zs;
		unsigned long real = present_pages_in(regions, count, zs, ze);
		unsigned long memmap = (size * sizeof(page) + BOOT_PAGE_SIZE - 1) >> BOOT_PAGE_SHIFT;
		unsigned long freesize = real;
		if (real >= memmap) {
			freesize = real - memmap;
			if (memmap)
				printk(KERN_DEBUG "  %s zone: %lu pages used for memmap\n",
				       zone_names[j], memmap);
		} else {
			printk(KERN_WARNING "  %s zone: %lu pages exceeds freesize %lu\n",
			       zone_names[j], memmap, real);
		}
		if (j == ZONE_NORMAL && freesize > 0)
			printk(KERN_DEBUG "  %s zone: %lu pages reserved\n", zone_names[j], 0ul);
		kernel_page_count += freesize;
		all_page_count += freesize;

		z->spanned_pages = size;
		z->present_pages = real;
		z->managed_pages = freesize;
		z->name = zone_names[j];
		z->zone_pgdat = &pgdat;
		z->pageset = &boot_page_set;
		if (real)
			printk(KERN_DEBUG "  %s zone: %lu pages, LIFO batch:%u\n", zone_names[j],
			       real, unsigned(zone_pcp_batch_size(z)));
		mod_zone_page_state(z, NR_ALLOC_BATCH, long(freesize));
		zone_lru_init(z);
		if (!size)
			continue;
		pageblock_bitmap_alloc(z, start_pfn, size);
		zone_empty_init(z, j, start_pfn, size);
		memmap_zone_init(size, j, start_pfn);
		start_pfn += size;
	}
}

__init void
node_zones_init(int node, unsigned long node_start_pfn)
{
	if (pgdat.nr_zones)
		warn_slowpath_null("mm/page_alloc", 4956);
	pgdat.node_id = node;
	pgdat.node_start_pfn = node_start_pfn;

	pfn_range regions[INIT_MEMBLOCK_REGIONS];
	unsigned count = node_regions_collect(regions, INIT_MEMBLOCK_REGIONS);
	unsigned long start, end;
	node_pfn_range(node, &start, &end);
	printk(KERN_INFO "Initmem setup node %d [mem %#010Lx-%#010Lx]\n", node,
	       (unsigned long long)start << BOOT_PAGE_SHIFT,
	       ((unsigned long long)end << BOOT_PAGE_SHIFT) - 1);

	unsigned long spanned = 0, absent = 0;
	for (int j = 0; j < MAX_NR_ZONES; j++) {
		unsigned long zs, ze;
		zone_extent(j, start, end, zone_pfn_low, zone_pfn_high, movable_zone_start,
			    movable_source_zone, &zs, &ze);
		spanned += ze - zs;
		absent += (ze - zs) - present_pages_in(regions, count, zs, ze);
	}
	pgdat.node_spanned_pages = spanned;
	pgdat.node_present_pages = spanned - absent;
	printk(KERN_DEBUG "On node %d totalpages: %lu\n", node, pgdat.node_present_pages);

	node_page_array_alloc(&pgdat);
	printk(KERN_DEBUG "free_area_init_node: node %d, pgdat %08lx, node_mem_map %08lx\n", node,
	       (unsigned long)(uintptr_t)&pgdat, (unsigned long)(uintptr_t)pgdat.node_mem_map);
	init_waitqueue_head(&pgdat.kswapd_wait);
	init_waitqueue_head(&pgdat.pfmemalloc_wait);
	node_zones_setup(regions, count, start, end);
}

__init void
zone_ranges_print(const pfn_range *regions, unsigned count)
{
	printk(KERN_DEFAULT "Zone ranges:\n");
	if (zone_pfn_low[ZONE_NORMAL] == zone_pfn_high[ZONE_NORMAL])
		printk(KERN_DEFAULT "  %-8s empty\n", zone_names[ZONE_NORMAL]);
	else
		printk(KERN_DEFAULT "  %-8s [mem %0#10lx-%0#10lx]\n", zone_names[ZONE_NORMAL],
		       zone_pfn_low[ZONE_NORMAL] << BOOT_PAGE_SHIFT,
		       (zone_pfn_high[ZONE_NORMAL] << BOOT_PAGE_SHIFT) - 1);
	printk(KERN_DEFAULT "Movable zone start for each node\n");
	if (movable_zone_start)
		printk(KERN_DEFAULT "  Node %d: %#010lx\n", 0,
		       movable_zone_start << BOOT_PAGE_SHIFT);
	printk(KERN_DEFAULT "Early memory node ranges\n");
	for (unsigned i = 0; i < count; i++)
		printk(KERN_DEFAULT "  node %3d: [mem %#010lx-%#010lx]\n", 0,
		       regions[i].start << BOOT_PAGE_SHIFT,
		       (regions[i].end << BOOT_PAGE_SHIFT) - 1);
}

// "kernelcore=" and "movablecore=": a size with binary suffixes, kept in pages.
__init int
core_size_parse(char *value, unsigned long *pages)
{
	if (!value)
		return -EINVAL;
	u64 frames = memparse(value, &value) >> BOOT_PAGE_SHIFT;
	if (frames > 0xffffffffull)
		warn_slowpath_null("mm/page_alloc", 5395);
	*pages = (unsigned long)frames;
	return 0;
}

__init int
kernelcore_option(char *value)
{
	return core_size_parse(value, &kernelcore_pages);
}

__init int
movablecore_option(char *value)
{
	return core_size_parse(value, &movablecore_pages);
}

} // namespace

early_option_register(kernelcore, "kernelcore", kernelcore_option);
early_option_register(movablecore, "movablecore", movablecore_option);

__init unsigned long
movable_zone_start_find(const pfn_range *regions, unsigned count, unsigned long kernelcore,
			unsigned long movablecore, unsigned long normal_start,
			unsigned long normal_end)
{
	unsigned long total = 0;
	for (unsigned i = 0; i < count; i++)
		total += regions[i].end - regions[i].start;
	// The zone Movable is carved from: Normal, unless Normal is empty.
	unsigned long usable_start = normal_start < normal_end ? normal_start : 0;

	if (movablecore) {
		movablecore = round_up_to(movablecore, MEMMAP_ALIGN_PAGES);
		unsigned long core = total - movablecore;	// wraps when movablecore > total
		if (core > kernelcore)
			kernelcore = core;
	}
	if (!kernelcore)
		return 0;

	unsigned long start_found = 0, remaining = kernelcore;
	for (unsigned i = 0; i < count && remaining; i++) {
		unsigned long start = regions[i].start, end = regions[i].end;
		if (start < start_found)
			start = start_found;
		if (start >= end)
			continue;
		if (start < usable_start) {
			// Below the source zone everything is kernel memory.
			unsigned long below = (end < usable_start ? end : usable_start) - start;
			remaining -= below < remaining ? below : remaining;
			if (end <= usable_start) {
				start_found = end;
				continue;
			}
			start = usable_start;
		}
		unsigned long take = end - start < remaining ? end - start : remaining;
		start_found = start + take;
		remaining -= take;
	}
	return round_up_to(start_found, MEMMAP_ALIGN_PAGES);
}

__init void
zone_extent(int type, unsigned long node_start, unsigned long node_end,
	    const unsigned long *low, const unsigned long *high, unsigned long movable_start,
	    int source_zone, unsigned long *out_start, unsigned long *out_end)
{
	unsigned long zs = low[type], ze = high[type];
	if (movable_start) {
		if (type == ZONE_MOVABLE) {
			zs = movable_start;
			unsigned long source_high = source_zone >= 0 ? high[source_zone] : 0;
			ze = node_end < source_high ? node_end : source_high;
		} else if (zs < movable_start && ze > movable_start) {
			ze = movable_start;
		} else if (zs >= movable_start) {
			zs = ze;
		}
	}
	if (ze < node_start || zs > node_end || ze <= zs) {
		*out_start = *out_end = zs;
		return;
	}
	*out_start = zs > node_start ? zs : node_start;
	*out_end = ze < node_end ? ze : node_end;
	if (*out_end < *out_start)
		*out_end = *out_start;
}

__init void
zone_ranges_init(unsigned long normal_end_pfn)
{
	zone_pfn_low[ZONE_NORMAL] = min_pfn_of_node(0);
	zone_pfn_high[ZONE_NORMAL] = normal_end_pfn;
	if (zone_pfn_high[ZONE_NORMAL] < zone_pfn_low[ZONE_NORMAL])
		zone_pfn_high[ZONE_NORMAL] = zone_pfn_low[ZONE_NORMAL];
	zone_pfn_low[ZONE_MOVABLE] = zone_pfn_high[ZONE_MOVABLE] = 0;

	pfn_range regions[INIT_MEMBLOCK_REGIONS];
	unsigned count = node_regions_collect(regions, INIT_MEMBLOCK_REGIONS);
	movable_source_zone =
		zone_pfn_low[ZONE_NORMAL] < zone_pfn_high[ZONE_NORMAL] ? ZONE_NORMAL : -1;
	movable_zone_start = movable_zone_start_find(regions, count, kernelcore_pages,
						     movablecore_pages, zone_pfn_low[ZONE_NORMAL],
						     zone_pfn_high[ZONE_NORMAL]);
	zone_ranges_print(regions, count);
	node_zones_init(0, min_pfn_of_node(0));
}

__init void
node_page_array_alloc(pglist_data *node)
{
	if (!node->node_spanned_pages)
		return;
	if (!node->node_mem_map) {
		unsigned long start = node->node_start_pfn & ~(MEMMAP_ALIGN_PAGES - 1);
		unsigned long end = round_up_to(node->node_start_pfn + node->node_spanned_pages,
						MEMMAP_ALIGN_PAGES);
		page *map = static_cast<page *>(
			boot_memory_or_panic("the memory map", (end - start) * sizeof(page), 32));
		node->node_mem_map = map + (node->node_start_pfn - start);
	}
	// The map is indexed by frame number from its first (1024-aligned) frame.
	mem_map_first_pfn = node->node_start_pfn & ~(MEMMAP_ALIGN_PAGES - 1);
	mem_map = node->node_mem_map - (node->node_start_pfn - mem_map_first_pfn);
}

__init unsigned long
zone_wait_table_entries(unsigned long pages)
{
	unsigned long entries = 4;
	while (entries < pages / 256 && entries < 4096)
		entries <<= 1;
	return entries;
}

__init int
zone_wait_table_setup(zone *z, unsigned long pages)
{
	unsigned long entries = zone_wait_table_entries(pages);
	unsigned long bits = 0;
	while ((1ul << bits) < entries)
		bits++;
	size_t bytes = entries * sizeof(wait_queue_head);
	wait_queue_head *table;
	if (!slab_allocator_ready())
		table = static_cast<wait_queue_head *>(bootmem_node_alloc_try(0, bytes, 32, 0));
	else
		table = static_cast<wait_queue_head *>(vmalloc(bytes));
	if (!table)
		return -ENOMEM;
	z->wait_table = table;
	z->wait_table_hash_nr_entries = entries;
	z->wait_table_bits = bits;
	for (unsigned long i = 0; i < entries; i++)
		init_waitqueue_head(&table[i]);	// lock class "zone->wait_table + i"
	return 0;
}

__init void
bootmem_pages_release(page *pg, unsigned order)
{
	unsigned long n = 1ul << order;
	for (unsigned long i = 0; i < n; i++) {
		page_flag_clear(&pg[i], PG_reserved);
		pg[i].count = 0;
	}
	page_zone(pg)->managed_pages += n;
	pg->count = 1;
	__free_pages(pg, order);
}

__init void
zone_pagesets_setup()
{
	for (zone &z : pgdat.node_zones) {
		if (!populated_zone(&z))
			continue;
		auto *pcp = static_cast<per_cpu_pages *>(
			__alloc_percpu(sizeof(per_cpu_pages), alignof(per_cpu_pages)));
		if (!pcp) {
			// The zone keeps the shared boot set, which still works (batch 1).
			printk(KERN_ERR "Failed to allocate the per-cpu page set of zone %s\n",
			       z.name);
			continue;
		}
		per_cpu_pages *own = per_cpu_ptr(pcp, 0);
		own->count = 0;
		for (list_link &l : own->lists)
			list_init(&l);
		zone_pcp_limits_set(&z, own);
		z.pageset = own;
	}
}

} // namespace kernel
