// The scan of one zone's LRU vector: how many pages of each list to look at (by priority,
// "swappiness" and what recent scans of each kind found in use), the inactive lists'
// reclaim in slices of 32 pages, and the aging that moves unused active pages to the
// inactive lists.
//
// Lock: the lists and their counters change with interrupts off (the zone's LRU lock); the
// decisions on pages run with interrupts on and may sleep.
#include <kernel/block/blkdev.h>
#include <kernel/irq/irqflags.h>
#include <kernel/mm/mm.h>
#include <kernel/mm/page_alloc.h>
#include <kernel/mm/rmap.h>
#include <kernel/mm/reclaim/swap.h>
#include <kernel/pagecache/backing_dev.h>
#include <kernel/pagecache/pagemap.h>
#include <kernel/pagecache/writeback.h>
#include <kernel/sched/cond_resched.h>
#include <kernel/signal/signal_pending.h>
#include <kernel/time/jiffies.h>
#include <lib/div64.h>

#include "reclaim_internal.h"

namespace kernel {

int vm_swappiness = 60;

namespace {

constexpr int BLK_RW_ASYNC = 0;
constexpr int NR_EVICTABLE = 4;
constexpr long CONGESTION_WAIT = HZ / 10;

enum class scan_balance { equal, fract, anon, file };

bool lru_is_file(int lru) { return lru >= LRU_INACTIVE_FILE; }
bool lru_is_active(int lru) { return lru & 1; }

long
lru_size(zone *z, int lru)
{
	return zone_page_state(z, zone_stat_item(int(NR_INACTIVE_ANON) + lru));
}

void
zone_flag_set(zone *z, zone_flag_bit bit)
{
	__atomic_fetch_or(&z->flags, 1ul << bit, __ATOMIC_SEQ_CST);
}

bool
inactive_file_is_low(zone *z)
{
	return lru_size(z, LRU_INACTIVE_FILE) < lru_size(z, LRU_ACTIVE_FILE);
}

bool
inactive_list_is_low(zone *z, int active_lru)
{
	return lru_is_file(active_lru) ? inactive_file_is_low(z) : inactive_anon_is_low(z);
}

// Unless it is the reclaim thread, a reclaimer waits while more pages of the kind are
// isolated than are left on the inactive list, so that many reclaimers do not strip it bare.
bool
too_many_isolated(zone *z, bool file, const scan_control *sc)
{
	if (current_is_kswapd())
		return false;
	long inactive = lru_size(z, file ? LRU_INACTIVE_FILE : LRU_INACTIVE_ANON);
	const long isolated = zone_page_state(z, file ? NR_ISOLATED_FILE : NR_ISOLATED_ANON);
	if ((sc->gfp_mask & (__GFP_IO | __GFP_FS)) == (__GFP_IO | __GFP_FS))
		inactive >>= 3;
	return isolated > inactive;
}

unsigned
isolate_mode(const scan_control *sc)
{
	unsigned mode = 0;
	if (!sc->may_unmap)
		mode |= ISOLATE_UNMAPPED;
	if (!sc->may_writepage)
		mode |= ISOLATE_CLEAN;
	return mode;
}

// The task may be held back by congestion: always here, as no task records the device it
// writes to.
bool reclaim_may_throttle() { return true; }

unsigned long
reclaim_inactive_list(unsigned long n, lruvec *vector, scan_control *sc, int lru)
{
	zone *z = lruvec_zone(vector);
	const bool file = lru_is_file(lru);
	const zone_stat_item isolated_item = file ? NR_ISOLATED_FILE : NR_ISOLATED_ANON;
	while (too_many_isolated(z, file, sc)) {
		(void)congestion_wait(BLK_RW_ASYNC, CONGESTION_WAIT);
		// A dying task leaves at once, as if it had made progress.
		if (fatal_signal_pending(get_current()))
			return SWAP_CLUSTER_PAGES;
	}
	lru_pending_flush_local();
	list_link page_list;
	list_init(&page_list);
	unsigned long nr_scanned = 0, nr_taken;
	{
		irq_guard lru_lock;
		nr_taken = lru_isolate_batch(n, vector, &page_list, &nr_scanned, isolate_mode(sc), lru);
		mod_zone_page_state(z, isolated_item, long(nr_taken));
		mod_zone_page_state(z, NR_PAGES_SCANNED, long(nr_scanned));
	}
	if (!nr_taken)
		return 0;
	reclaim_counts counts;
	const unsigned long nr_reclaimed = reclaim_page_list(&page_list, z, sc, false, &counts);
	{
		irq_guard lru_lock;
		vector->reclaim_stat.recent_scanned[file] += nr_taken;
		lru_putback_inactive(vector, &page_list);
		mod_zone_page_state(z, isolated_item, -long(nr_taken));
	}
	pcp_release_page_list(&page_list, true);

	if (counts.writeback && counts.writeback == nr_taken)
		zone_flag_set(z, ZONE_WRITEBACK);
	if (counts.dirty && counts.dirty == counts.congested)
		zone_flag_set(z, ZONE_CONGESTED);
	if (counts.unqueued_dirty == nr_taken)
		zone_flag_set(z, ZONE_TAIL_LRU_DIRTY);
	if (counts.immediate && reclaim_may_throttle())
		(void)congestion_wait(BLK_RW_ASYNC, CONGESTION_WAIT);
	if (!current_is_kswapd() && reclaim_may_throttle())
		(void)wait_iff_congested(z, BLK_RW_ASYNC, CONGESTION_WAIT);
	return nr_reclaimed;
}

unsigned long
scan_list(int lru, unsigned long n, lruvec *vector, scan_control *sc)
{
	if (lru_is_active(lru)) {
		if (inactive_list_is_low(lruvec_zone(vector), lru))
			age_active_list(n, vector, sc, lru_list(lru));
		return 0;
	}
	return reclaim_inactive_list(n, vector, sc, lru);
}

// How many pages of each evictable list this pass looks at.
void
scan_counts_get(lruvec *vector, int swappiness, const scan_control *sc,
		unsigned long nr[NR_EVICTABLE])
{
	zone *z = lruvec_zone(vector);
	const bool force_scan = current_is_kswapd() && !zone_still_reclaimable(z);
	u64 fraction[2] = {0, 0};
	u64 denominator = 1;
	scan_balance balance;
	const long anon = lru_size(z, LRU_ACTIVE_ANON) + lru_size(z, LRU_INACTIVE_ANON);
	const long file = lru_size(z, LRU_ACTIVE_FILE) + lru_size(z, LRU_INACTIVE_FILE);
	if (!sc->may_swap || nr_swap_pages <= 0) {
		balance = scan_balance::file;
	} else if (!sc->priority && swappiness) {
		balance = scan_balance::equal;
	} else if (zone_page_state(z, NR_FREE_PAGES) + file <= long(z->watermark[WMARK_HIGH])) {
		// So little file cache is left that it would thrash: anonymous pages only.
		balance = scan_balance::anon;
	} else if (!inactive_file_is_low(z)) {
		balance = scan_balance::file;
	} else {
		balance = scan_balance::fract;
		zone_reclaim_stat *stat = &vector->reclaim_stat;
		{
			irq_guard lru_lock;
			// Old history counts for less: halve it once it outgrows a quarter of the kind.
			if (stat->recent_scanned[0] > static_cast<unsigned long>(anon / 4)) {
				stat->recent_scanned[0] /= 2;
				stat->recent_rotated[0] /= 2;
			}
			if (stat->recent_scanned[1] > static_cast<unsigned long>(file / 4)) {
				stat->recent_scanned[1] /= 2;
				stat->recent_rotated[1] /= 2;
			}
		}
		const unsigned long anon_prio = unsigned(swappiness), file_prio = 200 - anon_prio;
		fraction[0] = anon_prio * (stat->recent_scanned[0] + 1) / (stat->recent_rotated[0] + 1);
		fraction[1] = file_prio * (stat->recent_scanned[1] + 1) / (stat->recent_rotated[1] + 1);
		denominator = fraction[0] + fraction[1] + 1;
	}
	bool some_scanned = false;
	for (int pass = 0; !some_scanned && pass < 2; pass++) {
		for (int lru = 0; lru < NR_EVICTABLE; lru++) {
			const bool is_file = lru_is_file(lru);
			const unsigned long size = static_cast<unsigned long>(lru_size(z, lru));
			unsigned long scan = size >> sc->priority;
			if (!scan && pass && force_scan)
				scan = size < SWAP_CLUSTER_PAGES ? size : SWAP_CLUSTER_PAGES;
			switch (balance) {
			case scan_balance::equal:
				break;
			case scan_balance::fract:
				scan = static_cast<unsigned long>(
					div_u64(u64(scan) * fraction[is_file], u32(denominator)));
				break;
			case scan_balance::file:
			case scan_balance::anon:
				if ((balance == scan_balance::file) != is_file)
					scan = 0;
				break;
			}
			nr[lru] = scan;
			some_scanned |= scan != 0;
		}
	}
}

// Once enough was reclaimed, the kind with fewer pages left to scan stops and the other is
// cut to the same share of its targets, so that the balance the targets set still holds.
void
scan_targets_trim(unsigned long nr[NR_EVICTABLE], const unsigned long targets[NR_EVICTABLE])
{
	const unsigned long nr_file = nr[LRU_INACTIVE_FILE] + nr[LRU_ACTIVE_FILE];
	const unsigned long nr_anon = nr[LRU_INACTIVE_ANON] + nr[LRU_ACTIVE_ANON];
	int stop, other;
	unsigned long percentage;
	if (nr_file > nr_anon) {
		stop = LRU_INACTIVE_ANON;
		other = LRU_INACTIVE_FILE;
		percentage = nr_anon * 100 / (targets[LRU_INACTIVE_ANON] + targets[LRU_ACTIVE_ANON] + 1);
	} else {
		stop = LRU_INACTIVE_FILE;
		other = LRU_INACTIVE_ANON;
		percentage = nr_file * 100 / (targets[LRU_INACTIVE_FILE] + targets[LRU_ACTIVE_FILE] + 1);
	}
	nr[stop] = nr[stop + 1] = 0;
	for (int lru = other; lru <= other + 1; lru++) {
		const unsigned long scanned = targets[lru] - nr[lru];
		unsigned long want = targets[lru] * (100 - percentage) / 100;
		nr[lru] = want > scanned ? want - scanned : 0;
	}
}

} // namespace

zone *
lruvec_zone(lruvec *vector)
{
	return container_of(vector, zone, lruvec);
}

bool
inactive_anon_is_low(zone *z)
{
	if (!total_swap_pages)
		return false;
	return lru_size(z, LRU_INACTIVE_ANON) * long(z->inactive_ratio) < lru_size(z, LRU_ACTIVE_ANON);
}

unsigned long
zone_reclaimable_pages(zone *z)
{
	long pages = lru_size(z, LRU_ACTIVE_FILE) + lru_size(z, LRU_INACTIVE_FILE);
	if (nr_swap_pages > 0)
		pages += lru_size(z, LRU_ACTIVE_ANON) + lru_size(z, LRU_INACTIVE_ANON);
	return static_cast<unsigned long>(pages);
}

bool
zone_still_reclaimable(zone *z)
{
	return static_cast<unsigned long>(zone_page_state(z, NR_PAGES_SCANNED)) <
	       zone_reclaimable_pages(z) * 6;
}

void
age_active_list(unsigned long n, lruvec *vector, scan_control *sc, lru_list lru)
{
	zone *z = lruvec_zone(vector);
	const bool file = lru_is_file(lru);
	const zone_stat_item isolated_item = file ? NR_ISOLATED_FILE : NR_ISOLATED_ANON;
	lru_pending_flush_local();
	list_link hold, active, inactive;
	list_init(&hold);
	list_init(&active);
	list_init(&inactive);
	unsigned long nr_scanned = 0, nr_taken, nr_rotated = 0;
	{
		irq_guard lru_lock;
		nr_taken = lru_isolate_batch(n, vector, &hold, &nr_scanned, isolate_mode(sc), lru);
		mod_zone_page_state(z, NR_PAGES_SCANNED, long(nr_scanned));
		vector->reclaim_stat.recent_scanned[file] += nr_taken;
		mod_zone_page_state(z, isolated_item, long(nr_taken));
	}
	while (!list_empty(&hold)) {
		_cond_resched();
		page *pg = container_of(hold.prev, page, lru);
		list_del(&pg->lru);
		if (!page_evictable_test(pg)) {
			lru_putback_page(pg);
			continue;
		}
		unsigned long vm_flags = 0;
		if (page_referenced_count(pg, false, nullptr, &vm_flags)) {
			nr_rotated++;
			// Program text in use stays active: it is cheap to keep and costly to miss.
			if ((vm_flags & VMA_EXEC) && page_is_file_cache(pg)) {
				list_add(&pg->lru, &active);
				continue;
			}
		}
		page_flag_clear(pg, PG_active);
		list_add(&pg->lru, &inactive);
	}
	{
		irq_guard lru_lock;
		vector->reclaim_stat.recent_rotated[file] += nr_rotated;
		(void)lru_splice_back(vector, &active, &hold, lru);
		(void)lru_splice_back(vector, &inactive, &hold, lru - 1);
		mod_zone_page_state(z, isolated_item, -long(nr_taken));
	}
	pcp_release_page_list(&hold, true);
}

void
reclaim_lru_vector(lruvec *vector, int swappiness, scan_control *sc)
{
	unsigned long nr[NR_EVICTABLE], targets[NR_EVICTABLE];
	scan_counts_get(vector, swappiness, sc, nr);
	for (int lru = 0; lru < NR_EVICTABLE; lru++)
		targets[lru] = nr[lru];
	// A direct reclaimer's first, gentlest pass scans its whole targets.
	bool adjusted = !current_is_kswapd() && sc->priority == DEF_PRIORITY;
	unsigned long nr_reclaimed = 0;
	blk_plug plug;
	blk_start_plug(&plug);
	while (nr[LRU_INACTIVE_ANON] || nr[LRU_ACTIVE_FILE] || nr[LRU_INACTIVE_FILE]) {
		for (int lru = 0; lru < NR_EVICTABLE; lru++) {
			if (!nr[lru])
				continue;
			const unsigned long n = nr[lru] < SWAP_CLUSTER_PAGES ? nr[lru] : SWAP_CLUSTER_PAGES;
			nr[lru] -= n;
			nr_reclaimed += scan_list(lru, n, vector, sc);
		}
		if (nr_reclaimed < sc->nr_to_reclaim || adjusted)
			continue;
		if (!(nr[LRU_INACTIVE_FILE] + nr[LRU_ACTIVE_FILE]) ||
		    !(nr[LRU_INACTIVE_ANON] + nr[LRU_ACTIVE_ANON]))
			break;
		scan_targets_trim(nr, targets);
		adjusted = true;
	}
	blk_finish_plug(&plug);
	sc->nr_reclaimed += nr_reclaimed;
	if (inactive_anon_is_low(lruvec_zone(vector)))
		age_active_list(SWAP_CLUSTER_PAGES, vector, sc, LRU_ACTIVE_ANON);
	reclaim_writeback_throttle(sc->gfp_mask);
}

} // namespace kernel
