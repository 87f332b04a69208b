// The memory map and the node: the page-descriptor array, the single node record with its
// two zones, the global counters, and the conversions between a descriptor, its frame
// number and its kernel address. All memory lies in the permanently mapped kernel segment
// (kseg0), so a frame's kernel address is 0x80000000 + frame × 4096.
#include <kernel/mm/mm_types.h>
#include <kernel/mm/mmzone.h>
#include <kernel/mm/page_alloc.h>

namespace kernel {

namespace {

constexpr uintptr_t KSEG0_BASE = 0x80000000;

} // namespace

page *mem_map;
unsigned long mem_map_first_pfn;
pglist_data pgdat;
long vm_stat[NR_VM_ZONE_STAT_ITEMS];
unsigned long totalram_pages;
gfp_t alloc_flags_allowed_mask = GFP_BOOT_MASK;

const char *const vmstat_counter_names[NR_VM_ZONE_STAT_ITEMS] = {
	"nr_free_pages",
	"nr_alloc_batch",
	"nr_inactive_anon",
	"nr_active_anon",
	"nr_inactive_file",
	"nr_active_file",
	"nr_unevictable",
	"nr_mlock",
	"nr_anon_pages",
	"nr_mapped",
	"nr_file_pages",
	"nr_dirty",
	"nr_writeback",
	"nr_slab_reclaimable",
	"nr_slab_unreclaimable",
	"nr_page_table_pages",
	"nr_kernel_stack",
	"nr_unstable",
	"nr_bounce",
	"nr_vmscan_write",
	"nr_vmscan_immediate_reclaim",
	"nr_writeback_temp",
	"nr_isolated_anon",
	"nr_isolated_file",
	"nr_shmem",
	"nr_dirtied",
	"nr_written",
	"nr_pages_scanned",
	"workingset_refault",
	"workingset_activate",
	"workingset_nodereclaim",
	"nr_anon_transparent_hugepages",
	"nr_free_cma",
};

unsigned long
page_to_pfn(const page *pg)
{
	return static_cast<unsigned long>(pg - mem_map) + mem_map_first_pfn;
}

page *
pfn_to_page(unsigned long pfn)
{
	return mem_map + (pfn - mem_map_first_pfn);
}

void *
page_address(const page *pg)
{
	return reinterpret_cast<void *>(KSEG0_BASE + (page_to_pfn(pg) << PAGE_SHIFT));
}

page *
virt_to_page(const void *addr)
{
	return kseg0_address_page(addr);
}

zone *
page_zone_of(const void *addr)
{
	return page_zone(virt_to_page(addr));
}

pglist_data *
node_first()
{
	return &pgdat;
}

pglist_data *
node_next(pglist_data *)
{
	return nullptr;
}

zone *
zone_next_in_node(zone *z)
{
	pglist_data *node = z->zone_pgdat ? z->zone_pgdat : &pgdat;
	if (z + 1 < node->node_zones + MAX_NR_ZONES)
		return z + 1;
	return nullptr;
}

zoneref *
zonelist_cursor_advance(zoneref *entry, int highest_idx, const void *, zone **out)
{
	while (entry->zone && entry->zone_idx > highest_idx)
		entry++;
	*out = entry->zone;
	return entry;
}

} // namespace kernel
