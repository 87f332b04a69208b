// Page reclaim as the reclaim thread and direct reclaim share it: one reclaim run's request,
// the scan of a zone's LRU vector, active-list aging, the zone's reclaimability and the
// reserves test that throttles direct reclaimers. The page allocator's entry points
// (kswapd_wake, reclaim_direct) are in <kernel/mm/reclaim/swap.h>.
#pragma once

#include <kernel/mm/gfp.h>
#include <kernel/mm/mmzone.h>
#include <kernel/types.h>

namespace kernel {

// Pages taken off a list per slice and wanted per run.
constexpr unsigned long SWAP_CLUSTER_PAGES = 32;
// Priorities fall from this towards 0; a list is scanned in slices of size >> priority.
constexpr int DEF_PRIORITY = 12;

// Task flags reclaim sets and reads.
constexpr u32 TF_KSWAPD = 0x40000;		// the reclaim thread
constexpr u32 TF_LESS_THROTTLE_RECLAIM = 0x100000;
constexpr u32 TF_SWAPWRITE = 0x800000;		// may write swap even to congested devices

// One reclaim run (a call of reclaim_direct, or one rebalancing of the reclaim thread).
struct scan_control {
	unsigned long nr_to_reclaim;	// pages wanted
	gfp_t gfp_mask;
	int order;
	int priority;
	bool may_writepage;
	bool may_unmap;
	bool may_swap;
	unsigned long nr_scanned;
	unsigned long nr_reclaimed;
};

// While attached to a task (task_struct::reclaim_state), counts the pages freed by slab
// shrinking, for reclaim to add to its pages reclaimed.
struct reclaim_state {
	unsigned long reclaimed_slab;
};

// The "swappiness" setting (0-100, default 60): anonymous against file pages.
extern int vm_swappiness;

// Reclaims from one zone's LRU vector as sc says; sc->nr_reclaimed grows. Sleeps.
void reclaim_lru_vector(lruvec *vector, int swappiness, scan_control *sc);
// Moves up to n pages from the tail of an active list towards its inactive partner. Sleeps.
void age_active_list(unsigned long n, lruvec *vector, scan_control *sc, lru_list list);
// Whether an active anonymous list is large against its inactive partner (and swap exists).
[[nodiscard]] bool inactive_anon_is_low(zone *z);
// The zone's reclaimable pages: file pages, and anonymous ones while free swap remains.
[[nodiscard]] unsigned long zone_reclaimable_pages(zone *z);
// Whether the node's Normal zone holds more than half its min watermark free; when not,
// the reclaim thread is woken for class 0.
[[nodiscard]] bool reserves_watermark_ok(pglist_data *node);
// The reclaim thread's balance test: for order 0 every populated, reclaimable zone up to
// classzone_idx passes its high watermark; for higher orders zones holding a quarter of
// the managed pages do.
[[nodiscard]] bool node_balanced(pglist_data *node, int order, int classzone_idx);
// One rebalancing of the node by the reclaim thread (the caller carries its task flags and
// reclaim record): the order it reached; *classzone_idx becomes the last end zone. Sleeps.
int node_rebalance(pglist_data *node, int order, int *classzone_idx, reclaim_state *record);
// The zone of a vector.
[[nodiscard]] zone *lruvec_zone(lruvec *vector);

} // namespace kernel
