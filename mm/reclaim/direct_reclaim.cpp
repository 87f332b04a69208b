// Direct reclaim: the allocating task frees pages itself when the allocator's slow path
// found none. It may first be throttled until the reclaim thread has brought the reserves
// back, then scans every usable zone at falling priority until 32 pages are free, waking
// the flushers once it has scanned half as much again without freeing enough.
#include <kernel/fs/fs_writeback.h>
#include <kernel/mm/reclaim/shrinker.h>
#include <kernel/mm/reclaim/swap.h>
#include <kernel/pagecache/writeback.h>
#include <kernel/sched/kthread.h>
#include <kernel/sched/wait.h>
#include <kernel/signal/signal_pending.h>
#include <kernel/time/jiffies.h>

#include "reclaim_internal.h"

namespace kernel {

namespace {

// Scans every usable zone of the zonelist, then the shrinkers: whether some zone was still
// worth reclaiming from.
bool
reclaim_zones(zonelist *zl, scan_control *sc)
{
	bool reclaimable = false;
	unsigned long lru_pages = 0;
	shrink_control shrink = {
		.gfp_mask = sc->gfp_mask,
		.nr_to_scan = 0,
		.nodes_to_scan = 0,
		.nid = 0,
	};
	const int high_idx = gfp_zone(sc->gfp_mask);
	for (zoneref *ref = zl->_zonerefs; ref->zone; ref++) {
		zone *z = ref->zone;
		if (ref->zone_idx > high_idx || !populated_zone(z))
			continue;
		lru_pages += zone_reclaimable_pages(z);
		shrink.nodes_to_scan |= 1;
		if (sc->priority != DEF_PRIORITY && !zone_still_reclaimable(z))
			continue;
		const unsigned long before = sc->nr_reclaimed;
		reclaim_lru_vector(&z->lruvec, vm_swappiness, sc);
		if (sc->nr_reclaimed > before || zone_still_reclaimable(z))
			reclaimable = true;
	}
	(void)shrink_slab(&shrink, sc->nr_scanned, lru_pages);
	task_struct *task = get_current();
	if (task && task->reclaim_state) {
		sc->nr_reclaimed += task->reclaim_state->reclaimed_slab;
		task->reclaim_state->reclaimed_slab = 0;
	}
	return reclaimable;
}

// Holds a direct reclaimer back while the Normal zone's reserves are low, so that the
// reclaim thread can restore them before many tasks scan at once: true when the task got a
// fatal signal meanwhile.
bool
reclaim_throttle(zonelist *zl, gfp_t gfp)
{
	task_struct *task = get_current();
	if (!task || (task->task_flags & TF_KTHREAD) || fatal_signal_pending(task))
		return false;
	pglist_data *node = nullptr;
	for (zoneref *ref = zl->_zonerefs; ref->zone; ref++)
		if (ref->zone_idx == ZONE_NORMAL) {
			node = ref->zone->zone_pgdat;
			break;
		}
	if (!node || reserves_watermark_ok(node))
		return false;
	auto restored = [node] { return reserves_watermark_ok(node); };
	if (!(gfp & __GFP_FS))
		(void)wait_event_interruptible_timeout(&node->pfmemalloc_wait, restored, HZ);
	else
		(void)wait_event_killable(&node->pfmemalloc_wait, restored);
	return fatal_signal_pending(task);
}

unsigned long
reclaim_run(zonelist *zl, scan_control *sc)
{
	unsigned long total_scanned = 0;
	bool reclaimable = false;
	do {
		sc->nr_scanned = 0;
		reclaimable = reclaim_zones(zl, sc);
		total_scanned += sc->nr_scanned;
		if (sc->nr_reclaimed >= sc->nr_to_reclaim)
			break;
		if (sc->priority < DEF_PRIORITY - 2)
			sc->may_writepage = true;
		// Much scanned and little freed: dirty pages are in the way, so the flushers
		// write them (all of them in laptop mode, where the disk is spun up now anyway).
		if (total_scanned > sc->nr_to_reclaim + sc->nr_to_reclaim / 2) {
			writeback_flushers_wake(laptop_mode ? 0 : long(total_scanned),
						WB_REASON_TRY_TO_FREE_PAGES);
			sc->may_writepage = true;
		}
	} while (--sc->priority >= 0);
	if (sc->nr_reclaimed)
		return sc->nr_reclaimed;
	return reclaimable ? 1 : 0;
}

} // namespace

bool
reserves_watermark_ok(pglist_data *node)
{
	zone *z = &node->node_zones[ZONE_NORMAL];
	if (!populated_zone(z) || !z->watermark[WMARK_MIN])
		return true;
	const bool ok = zone_page_state(z, NR_FREE_PAGES) > long(z->watermark[WMARK_MIN] / 2);
	if (!ok && waitqueue_active(&node->kswapd_wait)) {
		node->classzone_idx = ZONE_NORMAL;
		wake_up_interruptible(&node->kswapd_wait);
	}
	return ok;
}

unsigned long
reclaim_direct(zonelist *zl, unsigned order, u32 gfp_mask, const void *)
{
	task_struct *task = get_current();
	if (task && (task->task_flags & TF_MEMALLOC_NOIO))
		gfp_mask &= ~(__GFP_IO | __GFP_FS);
	scan_control sc = {
		.nr_to_reclaim = SWAP_CLUSTER_PAGES,
		.gfp_mask = gfp_mask,
		.order = int(order),
		.priority = DEF_PRIORITY,
		.may_writepage = !laptop_mode,
		.may_unmap = true,
		.may_swap = true,
		.nr_scanned = 0,
		.nr_reclaimed = 0,
	};
	if (reclaim_throttle(zl, sc.gfp_mask))
		return 1;
	const unsigned long progress = reclaim_run(zl, &sc);
	reclaim_thrash_look(zl, sc.gfp_mask);
	return progress;
}

} // namespace kernel
