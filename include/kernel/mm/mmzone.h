// Zones and the node: the machine has one memory node with two zones, "Normal" (index 0)
// and "Movable" (index 1). Each zone keeps its free pages in buddy lists per order and
// migrate type, a per-CPU cache of single pages, three watermarks, lowmem reserves and the
// statistics counters every memory subsystem reads. The free lists, the per-CPU lists and
// the counters are protected by disabling local interrupts.
#pragma once

#include <kernel/mm/mm_types.h>
#include <kernel/sched/wait.h>
#include <kernel/types.h>
#include <lib/list.h>

namespace kernel {

struct task_struct;

// Orders 0 to 10: blocks of 4 KiB to 4 MiB.
constexpr unsigned MAX_ORDER = 11;
// A page block is 1024 pages (order 10); its migrate type lives in the zone's bitmap.
constexpr unsigned pageblock_order = 10;
constexpr unsigned long pageblock_nr_pages = 1ul << pageblock_order;
// Bits per page block in the zone's pageblock bitmap; the migrate type is the upper three.
constexpr unsigned NR_PAGEBLOCK_BITS = 4;

enum migratetype : int {
	MIGRATE_UNMOVABLE = 0,
	MIGRATE_RECLAIMABLE = 1,
	MIGRATE_MOVABLE = 2,
	MIGRATE_PCPTYPES = 3,	// the types the per-CPU lists hold
	MIGRATE_RESERVE = 3,
	MIGRATE_TYPES = 4,
};

enum zone_type : int {
	ZONE_NORMAL = 0,
	ZONE_MOVABLE = 1,
	MAX_NR_ZONES = 2,
};

// Per-zone and global statistics counters, in /proc/vmstat order.
enum zone_stat_item : int {
	NR_FREE_PAGES,
	NR_ALLOC_BATCH,
	NR_INACTIVE_ANON,
	NR_ACTIVE_ANON,
	NR_INACTIVE_FILE,
	NR_ACTIVE_FILE,
	NR_UNEVICTABLE,
	NR_MLOCK,
	NR_ANON_PAGES,
	NR_FILE_MAPPED,
	NR_FILE_PAGES,
	NR_FILE_DIRTY,
	NR_WRITEBACK,
	NR_SLAB_RECLAIMABLE,
	NR_SLAB_UNRECLAIMABLE,
	NR_PAGETABLE,
	NR_KERNEL_STACK,
	NR_UNSTABLE_NFS,
	NR_BOUNCE,
	NR_VMSCAN_WRITE,
	NR_VMSCAN_IMMEDIATE,
	NR_WRITEBACK_TEMP,
	NR_ISOLATED_ANON,
	NR_ISOLATED_FILE,
	NR_SHMEM,
	NR_DIRTIED,
	NR_WRITTEN,
	NR_PAGES_SCANNED,
	WORKINGSET_REFAULT,
	WORKINGSET_ACTIVATE,
	WORKINGSET_NODERECLAIM,
	NR_ANON_TRANSPARENT_HUGEPAGES,
	NR_FREE_CMA_PAGES,
	NR_VM_ZONE_STAT_ITEMS,
};
static_assert(NR_VM_ZONE_STAT_ITEMS == 33, "/proc/vmstat shows 33 counters");

// The names /proc/vmstat prints, indexed by zone_stat_item.
extern const char *const vmstat_counter_names[NR_VM_ZONE_STAT_ITEMS];

enum zone_watermark : int {
	WMARK_MIN = 0,
	WMARK_LOW = 1,
	WMARK_HIGH = 2,
	NR_WMARK = 3,
};

// Zone flag bits.
enum zone_flag_bit : unsigned {
	ZONE_OOM_LOCKED = 1,
	ZONE_CONGESTED = 2,
	ZONE_TAIL_LRU_DIRTY = 3,
	ZONE_WRITEBACK = 4,
	ZONE_FAIR_DEPLETED = 5,
};

enum lru_list : int {
	LRU_INACTIVE_ANON = 0,
	LRU_ACTIVE_ANON = 1,
	LRU_INACTIVE_FILE = 2,
	LRU_ACTIVE_FILE = 3,
	LRU_UNEVICTABLE = 4,
	NR_LRU_LISTS = 5,
};

struct free_area {
	list_link free_list[MIGRATE_TYPES];
	unsigned long nr_free;		// blocks of this order
};

// The per-CPU cache of single pages of one zone (one CPU).
struct per_cpu_pages {
	int count;			// pages held
	int high;			// give back a batch at this count
	int batch;			// pages moved per refill or return
	list_link lists[MIGRATE_PCPTYPES];
};

// Reclaim statistics of an LRU vector: [0] anonymous, [1] file.
struct zone_reclaim_stat {
	unsigned long recent_rotated[2];
	unsigned long recent_scanned[2];
};

struct lruvec {
	list_link lists[NR_LRU_LISTS];
	zone_reclaim_stat reclaim_stat;
};

struct pglist_data;

struct zone {
	unsigned long watermark[NR_WMARK];
	// Indexed by the highest zone index an allocation may use.
	long lowmem_reserve[MAX_NR_ZONES];
	unsigned int inactive_ratio;
	pglist_data *zone_pgdat;
	per_cpu_pages *pageset;
	unsigned long dirty_balance_reserve;
	unsigned long *pageblock_flags;
	unsigned long zone_start_pfn;
	unsigned long managed_pages;
	unsigned long spanned_pages;
	unsigned long present_pages;	// 0: the zone is unpopulated and skipped everywhere
	const char *name;
	int nr_migrate_reserve_block;
	wait_queue_head *wait_table;
	unsigned long wait_table_hash_nr_entries;
	unsigned long wait_table_bits;
	free_area free_area[MAX_ORDER];
	unsigned long flags;		// zone_flag_bit
	lruvec lruvec;
	long inactive_age;
	unsigned long percpu_drift_mark;	// not used on one CPU
	long vm_stat[NR_VM_ZONE_STAT_ITEMS];
};

struct zoneref {
	zone *zone;
	int zone_idx;
};

// Populated zones, highest index first, ended by an entry whose zone is null.
struct zonelist {
	void *zlcache_ptr;		// always null
	zoneref _zonerefs[MAX_NR_ZONES + 1];
};

struct pglist_data {
	zone node_zones[MAX_NR_ZONES];
	zonelist node_zonelists[1];
	int nr_zones;
	page *node_mem_map;
	unsigned long node_start_pfn;
	unsigned long node_present_pages;
	unsigned long node_spanned_pages;
	int node_id;
	wait_queue_head kswapd_wait;
	wait_queue_head pfmemalloc_wait;
	task_struct *kswapd;
	int kswapd_max_order;
	int classzone_idx;
};

// The single node.
extern pglist_data pgdat;

inline pglist_data *
NODE_DATA(int)
{
	return &pgdat;
}

// The node's zonelist, passed to every allocation.
inline zonelist *
node_zonelist(int = 0)
{
	return &pgdat.node_zonelists[0];
}

inline bool
populated_zone(const zone *z)
{
	return z->present_pages != 0;
}

inline int
zone_idx(const zone *z)
{
	return static_cast<int>(z - z->zone_pgdat->node_zones);
}

inline zone *
page_zone(const page *pg)
{
	return &pgdat.node_zones[page_zone_index(pg)];
}

inline bool
zone_spans_pfn(const zone *z, unsigned long pfn)
{
	return pfn >= z->zone_start_pfn && pfn - z->zone_start_pfn < z->spanned_pages;
}

// Mobility grouping (set when the zonelist is built; off below four page blocks): while it
// is off every request uses migrate type 0 and every stolen block is claimed.
extern int page_group_by_mobility_disabled;

// Records (reads) the migrate type of the page block that holds the page.
void pageblock_migratetype_set(page *pg, int type);
[[nodiscard]] int pageblock_migratetype(const page *pg);

// The zone of a kernel address, found from its page descriptor.
zone *page_zone_of(const void *addr);

// Global counters; each change is made to the zone and the global counter together.
extern long vm_stat[NR_VM_ZONE_STAT_ITEMS];

inline long
global_page_state(zone_stat_item item)
{
	long x = __atomic_load_n(&vm_stat[item], __ATOMIC_RELAXED);
	return x < 0 ? 0 : x;
}

inline long
zone_page_state(const zone *z, zone_stat_item item)
{
	long x = __atomic_load_n(&z->vm_stat[item], __ATOMIC_RELAXED);
	return x < 0 ? 0 : x;
}

// The raw value, which may be negative.
inline long
zone_page_state_raw(const zone *z, zone_stat_item item)
{
	return __atomic_load_n(&z->vm_stat[item], __ATOMIC_RELAXED);
}

inline void
mod_zone_page_state(zone *z, zone_stat_item item, long delta)
{
	__atomic_add_fetch(&z->vm_stat[item], delta, __ATOMIC_RELAXED);
	__atomic_add_fetch(&vm_stat[item], delta, __ATOMIC_RELAXED);
}

inline void
__mod_zone_page_state(zone *z, zone_stat_item item, long delta)
{
	mod_zone_page_state(z, item, delta);
}

inline void
inc_zone_page_state(const page *pg, zone_stat_item item)
{
	mod_zone_page_state(page_zone(pg), item, 1);
}

inline void
dec_zone_page_state(const page *pg, zone_stat_item item)
{
	mod_zone_page_state(page_zone(pg), item, -1);
}

inline void
mod_zone_page_state_of(const page *pg, zone_stat_item item, long delta)
{
	mod_zone_page_state(page_zone(pg), item, delta);
}

// Iteration over the node, its zones and the zonelist.
pglist_data *node_first();
pglist_data *node_next(pglist_data *node);
zone *zone_next_in_node(zone *z);
// From entry forward to the first entry whose zone index is not above highest_idx; stores
// its zone (null at the terminator) and returns the entry.
zoneref *zonelist_cursor_advance(zoneref *entry, int highest_idx, const void *nodemask,
				 zone **out);

#define for_each_zone(z) for (zone *z = node_first()->node_zones; z; z = zone_next_in_node(z))
#define for_each_populated_zone(z) \
	for_each_zone(z) if (!populated_zone(z)) {} else

} // namespace kernel
