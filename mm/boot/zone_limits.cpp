// The limits the page allocator enforces: the zonelist, each zone's min, low and high
// watermarks from "min_free_kbytes", the lowmem reserves from "lowmem_reserve_ratio", the
// reserve page blocks, the reserve totals that dirty and commit accounting read, and each
// zone's per-CPU list high mark and batch; the /proc/sys/vm entries recompute them.
//
// Locks: the watermark computation holds zonelists_mutex and disables interrupts per zone;
// the "percpu_pagelist_fraction" handler holds pcp_fraction_mutex. Nothing here sleeps while
// interrupts are off.
#include <kernel/block/block_device.h>
#include <kernel/init/initcall.h>
#include <kernel/irq/irqflags.h>
#include <kernel/mm/mm_init.h>
#include <kernel/mm/mm_types.h>
#include <kernel/mm/mmzone.h>
#include <kernel/locking/mutex.h>
#include <kernel/mm/page_alloc.h>
#include <kernel/errno.h>
#include <kernel/printk/printk.h>
#include <lib/compiler.h>
#include <lib/div64.h>
#include <lib/math.h>

#include "../page_alloc/internal.h"

namespace kernel {

per_cpu_pages boot_page_set = {
	.count = 0,
	.high = 0,
	.batch = 1,
	.lists = {{&boot_page_set.lists[0], &boot_page_set.lists[0]},
		  {&boot_page_set.lists[1], &boot_page_set.lists[1]},
		  {&boot_page_set.lists[2], &boot_page_set.lists[2]}},
};
int min_free_kbytes = 1024;
int user_min_free_kbytes = -1;
int lowmem_reserve_ratio[MAX_NR_ZONES] = {32, 32};
int percpu_pagelist_fraction;
unsigned long totalreserve_pages;
unsigned long dirty_reserve_pages;
// The zonelist order is always "Zone" (2).
int zonelist_order = 2;

namespace {

mutex zonelists_mutex = MUTEX_INITIALIZER(zonelists_mutex);
mutex pcp_fraction_mutex = MUTEX_INITIALIZER(pcp_fraction_mutex);

unsigned long
zone_end_pfn(const zone *z)
{
	return z->zone_start_pfn + z->spanned_pages;
}

bool
pageblock_has_reserved_page(unsigned long start_pfn, unsigned long end_pfn)
{
	for (unsigned long pfn = start_pfn; pfn < end_pfn; pfn++)
		if (page_flag_test(pfn_to_page(pfn), PG_reserved))
			return true;
	return false;
}

void
pageblock_retype(zone *z, page *pg, int type)
{
	pageblock_migratetype_set(pg, type);
	(void)pageblock_free_pages_move(z, pg, type);
}

// Keeps up to two page blocks of the reserve type, enough to hold the min watermark.
void
zone_migrate_reserve_setup(zone *z)
{
	unsigned long start_pfn = (z->zone_start_pfn + pageblock_nr_pages - 1) &
				  ~(pageblock_nr_pages - 1);
	unsigned long end_pfn = zone_end_pfn(z);
	int reserve = int((z->watermark[WMARK_MIN] + pageblock_nr_pages - 1) / pageblock_nr_pages);
	if (reserve > 2)
		reserve = 2;
	int old_reserve = z->nr_migrate_reserve_block;
	if (reserve == old_reserve)
		return;
	z->nr_migrate_reserve_block = reserve;

	for (unsigned long pfn = start_pfn; pfn < end_pfn; pfn += pageblock_nr_pages) {
		if (pfn > memmap_highest_pfn)
			continue;
		page *pg = pfn_to_page(pfn);
		int type = pageblock_migratetype(pg);
		if (reserve > 0) {
			unsigned long block_end = pfn + pageblock_nr_pages < end_pfn
							  ? pfn + pageblock_nr_pages
							  : end_pfn;
			if (pageblock_has_reserved_page(pfn, block_end))
				continue;
			if (type == MIGRATE_RESERVE) {
				reserve--;
				continue;
			}
			if (type == MIGRATE_MOVABLE) {
				pageblock_retype(z, pg, MIGRATE_RESERVE);
				reserve--;
				continue;
			}
		} else if (!old_reserve) {
			break;
		}
		// Blocks no longer wanted as reserve become movable again.
		if (type == MIGRATE_RESERVE)
			pageblock_retype(z, pg, MIGRATE_MOVABLE);
	}
}

void
zone_reserve_totals_update()
{
	unsigned long total = 0;
	for (int i = 0; i < MAX_NR_ZONES; i++) {
		zone *z = &pgdat.node_zones[i];
		long max = 0;
		for (int j = i; j < MAX_NR_ZONES; j++)
			if (z->lowmem_reserve[j] > max)
				max = z->lowmem_reserve[j];
		unsigned long m = (unsigned long)max + z->watermark[WMARK_HIGH];
		if (m > z->managed_pages)
			m = z->managed_pages;
		z->dirty_balance_reserve = m;
		total += m;
	}
	dirty_reserve_pages = total;
	totalreserve_pages = total;
}

void
zone_watermarks_compute()
{
	unsigned long pages_min = (unsigned long)min_free_kbytes >> 2;
	unsigned long total = 0;
	for (zone &z : pgdat.node_zones)
		total += z.managed_pages;

	for (zone &z : pgdat.node_zones) {
		irq_guard guard;
		zone_marks marks = zone_watermarks_for(pages_min, z.managed_pages, total);
		z.watermark[WMARK_MIN] = marks.min;
		z.watermark[WMARK_LOW] = marks.low;
		z.watermark[WMARK_HIGH] = marks.high;
		long batch = long(z.watermark[WMARK_HIGH] - z.watermark[WMARK_LOW]);
		mod_zone_page_state(&z, NR_ALLOC_BATCH,
				    batch - zone_page_state_raw(&z, NR_ALLOC_BATCH));
		zone_migrate_reserve_setup(&z);
	}
	zone_reserve_totals_update();
}

} // namespace

zone_marks
zone_watermarks_for(unsigned long pages_min, unsigned long managed, unsigned long total_managed)
{
	// The zone's share of pages_min; low and high lie a quarter and a half above it.
	unsigned long t = total_managed
				  ? (unsigned long)div_u64(u64(pages_min) * managed, u32(total_managed))
				  : 0;
	return {t, t + t / 4, t + t / 2};
}

__init void
zonelists_rebuild(pglist_data *node)
{
	zonelist *zl = &node->node_zonelists[0];
	int n = 0;
	zl->zlcache_ptr = nullptr;
	for (int i = MAX_NR_ZONES - 1; i >= 0; i--) {
		zone *z = &node->node_zones[i];
		if (populated_zone(z))
			zl->_zonerefs[n++] = {z, i};
	}
	zl->_zonerefs[n] = {nullptr, 0};
}

unsigned long
zonelist_free_pages_above_high(int highest_index)
{
	unsigned long sum = 0;
	zone *z;
	for (zoneref *r = zonelist_cursor_advance(node_zonelist()->_zonerefs, highest_index,
						  nullptr, &z);
	     z; r = zonelist_cursor_advance(r + 1, highest_index, nullptr, &z))
		if (z->managed_pages > z->watermark[WMARK_HIGH])
			sum += z->managed_pages - z->watermark[WMARK_HIGH];
	return sum;
}

unsigned long
nr_free_buffer_pages()
{
	return zonelist_free_pages_above_high(ZONE_NORMAL);
}

__init void
zonelist_build_for_node()
{
	zonelist_order = 2;
	{
		irq_guard guard;	// the allocator may already be running
		zonelists_rebuild(&pgdat);
	}
	boot_page_set.count = 0;
	boot_page_set.high = 0;
	boot_page_set.batch = 1;
	for (list_link &l : boot_page_set.lists)
		list_init(&l);

	long total = long(zonelist_free_pages_above_high(ZONE_MOVABLE));
	page_group_by_mobility_disabled = total < long(pageblock_nr_pages * MIGRATE_TYPES);
	printk(KERN_DEFAULT "Built %i zonelists in %s order, mobility grouping %s.  Total pages: %ld\n",
	       1, "Zone", page_group_by_mobility_disabled ? "off" : "on", total);
}

void
zone_watermarks_setup()
{
	mutex_lock(&zonelists_mutex);
	zone_watermarks_compute();
	mutex_unlock(&zonelists_mutex);
}

void
zone_lowmem_reserve_setup()
{
	for (int j = 0; j < MAX_NR_ZONES; j++) {
		zone *upper = &pgdat.node_zones[j];
		unsigned long managed = upper->managed_pages;
		upper->lowmem_reserve[j] = 0;
		for (int i = j - 1; i >= 0; i--) {
			if (lowmem_reserve_ratio[i] < 1)
				lowmem_reserve_ratio[i] = 1;
			pgdat.node_zones[i].lowmem_reserve[j] =
				long(managed / unsigned(lowmem_reserve_ratio[i]));
			managed += pgdat.node_zones[i].managed_pages;
		}
	}
	zone_reserve_totals_update();
}

int
zone_pcp_batch_size(const zone *z)
{
	// About a quarter of a megabyte of pages per 1024 managed, at most half a megabyte.
	unsigned long batch = z->managed_pages / 1024;
	if (batch * PAGE_SIZE > 512 * 1024)
		batch = (512 * 1024) / PAGE_SIZE;
	batch /= 4;
	if (batch < 1)
		batch = 1;
	// A power of two minus one keeps successive batches from aliasing the same colours.
	unsigned long limit = batch + batch / 2, power = 1;
	while (power * 2 <= limit)
		power *= 2;
	return int(power - 1);
}

void
zone_pcp_limits_set(zone *z, per_cpu_pages *pcp)
{
	int high, batch;
	if (percpu_pagelist_fraction) {
		high = int(z->managed_pages / unsigned(percpu_pagelist_fraction));
		batch = high / 4;
		if (batch > 96)
			batch = 96;
		if (batch < 1)
			batch = 1;
	} else {
		int b = zone_pcp_batch_size(z);
		high = 6 * b;
		batch = b < 1 ? 1 : b;
	}
	// batch 1 first, so that a concurrent free never sees a batch above high.
	pcp->batch = 1;
	__atomic_signal_fence(__ATOMIC_SEQ_CST);
	pcp->high = high;
	__atomic_signal_fence(__ATOMIC_SEQ_CST);
	pcp->batch = batch;
}

namespace {

// sqrt(16 x kbytes) without wrapping: from 2^28 KiB on it is at least 65536 anyway.
__init long
lowmem_root(unsigned long lowmem_kbytes)
{
	return lowmem_kbytes >= (1ul << 28) ? 65536 : long(int_sqrt(lowmem_kbytes * 16));
}

} // namespace

__init int
min_free_kbytes_for(unsigned long lowmem_kbytes)
{
	long value = lowmem_root(lowmem_kbytes);
	if (value < 128)
		value = 128;
	if (value > 65536)
		value = 65536;
	return int(value);
}

__init int
min_free_kbytes_init()
{
	unsigned long lowmem_kbytes = nr_free_buffer_pages() * (PAGE_SIZE / 1024);
	int fresh = int(lowmem_root(lowmem_kbytes));
	if (fresh > user_min_free_kbytes)
		min_free_kbytes = min_free_kbytes_for(lowmem_kbytes);
	else
		printk(KERN_WARNING "min_free_kbytes is not updated to %d because user defined value %d is preferred\n",
		       fresh, user_min_free_kbytes);
	zone_watermarks_setup();
	zone_lowmem_reserve_setup();
	for (zone &z : pgdat.node_zones) {
		unsigned long gb = z.managed_pages >> (30 - PAGE_SHIFT);
		z.inactive_ratio = gb ? unsigned(int_sqrt(10 * gb)) : 1;
	}
	return 0;
}

device_initcall(min_free_kbytes_init);

int
min_free_kbytes_sysctl(bool write, int value)
{
	if (!write)
		return 0;
	if (value < 0)
		return -EINVAL;
	min_free_kbytes = value;
	user_min_free_kbytes = value;
	zone_watermarks_setup();
	return 0;
}

// Runs after every read or write and reports success even when the text was rejected, as
// the entry always has.
int
lowmem_reserve_ratio_sysctl(bool write, int value)
{
	if (write)
		lowmem_reserve_ratio[ZONE_NORMAL] = value;
	zone_lowmem_reserve_setup();
	return 0;
}

int
percpu_pagelist_fraction_sysctl(bool write, int value)
{
	if (!write)
		return 0;
	if (value < 0)
		return -EINVAL;
	mutex_lock(&pcp_fraction_mutex);
	int old = percpu_pagelist_fraction;
	int err = 0;
	if (value && value < 8) {
		err = -EINVAL;	// the old value stays
	} else if (value != old) {
		percpu_pagelist_fraction = value;
		for (zone &z : pgdat.node_zones)
			if (populated_zone(&z))
				zone_pcp_limits_set(&z, z.pageset);
	}
	mutex_unlock(&pcp_fraction_mutex);
	return err;
}

void
si_meminfo(sysinfo_record *info)
{
	info->totalram = totalram_pages;
	info->sharedram = (unsigned long)global_page_state(NR_SHMEM);
	info->freeram = (unsigned long)global_page_state(NR_FREE_PAGES);
	info->bufferram = blockdev_page_count();
	info->totalhigh = 0;
	info->freehigh = 0;
	info->mem_unit = PAGE_SIZE;
}

} // namespace kernel
