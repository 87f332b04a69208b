// Thrashing: with memory full of pages reclaim cannot take (anonymous memory without swap),
// reclaim still frees the few file pages left, the mapped text of the running programs, and
// every one of them is read back at once. Each such reclaim counts as progress, and every
// page it frees resets the zone's scan count, so the zone never turns unreclaimable: the
// allocator would retry for ever and the OOM killer never come. A watch opens at a look
// (the end of direct reclaim, or a slow-path entry that may kill) that finds every usable
// zone below its high watermark, reclaimable or not; once the pages read back since then
// are six times the reclaimable ones (the same measure as the scan rule), the whole
// reclaimable set has gone round six times for nothing. Reading a set back six times within
// the watch's span takes a set of a few hundred pages: a cache of any size is never judged
// so. A look that finds memory to spare ends the watch.
//
// Every direct reclaim looks, but most of them run for requests that may not call the OOM
// killer (the file system's own reads), and the requests that may often find a page on the
// fast path, freed a moment before by those reclaims. So a look records the verdict, and
// requests that may call the OOM killer leave the fast path while it stands.
#include <kernel/mm/reclaim/swap.h>
#include <kernel/mm/vmstat.h>
#include <kernel/time/jiffies.h>

#include "reclaim_internal.h"

namespace kernel {

namespace {

// A watch that has not seen thrashing by then is stale.
constexpr unsigned long THRASH_WATCH_SPAN = 5 * HZ;
constexpr unsigned long THRASH_REFAULT_RATIO = 6;

struct thrash_watch {
	bool open;
	unsigned long since;	// jiffies of the look that opened it
	long refaults;		// the refault count then
};

thrash_watch watch;

bool
watch_current(unsigned long now)
{
	return watch.open && !time_after(now, watch.since + THRASH_WATCH_SPAN);
}

unsigned long
usable_reclaimable_pages(zonelist *zl, gfp_t gfp_mask)
{
	const int high_idx = gfp_zone(gfp_mask);
	unsigned long pages = 0;
	for (zoneref *ref = zl->_zonerefs; ref->zone; ref++)
		if (ref->zone_idx <= high_idx && populated_zone(ref->zone))
			pages += zone_reclaimable_pages(ref->zone);
	return pages;
}

// Whether every zone the request may use is below its high watermark, the level the reclaim
// thread restores: with memory to spare, pages read back are no sign of thrashing.
bool
usable_zones_short(zonelist *zl, gfp_t gfp_mask)
{
	const int high_idx = gfp_zone(gfp_mask);
	for (zoneref *ref = zl->_zonerefs; ref->zone; ref++) {
		zone *z = ref->zone;
		if (ref->zone_idx <= high_idx && populated_zone(z) &&
		    zone_page_state(z, NR_FREE_PAGES) >= long(z->watermark[WMARK_HIGH]))
			return false;
	}
	return true;
}

bool
reclaimable_set_cycled(zonelist *zl, gfp_t gfp_mask)
{
	// A zone with (almost) no file pages left has nothing to read back: a batch is the
	// least that counts.
	unsigned long reclaimable = usable_reclaimable_pages(zl, gfp_mask);
	if (reclaimable < SWAP_CLUSTER_PAGES)
		reclaimable = SWAP_CLUSTER_PAGES;
	const long refaults = global_page_state(WORKINGSET_REFAULT) - watch.refaults;
	return refaults >= 0 &&
	       static_cast<unsigned long>(refaults) >= THRASH_REFAULT_RATIO * reclaimable;
}

} // namespace

bool reclaim_thrash_verdict;

void
reclaim_thrash_look(zonelist *zl, gfp_t gfp_mask)
{
	const unsigned long now = jiffies;
	if (!usable_zones_short(zl, gfp_mask)) {
		reclaim_thrashing_forget();
		return;
	}
	if (!watch_current(now)) {
		reclaim_thrash_verdict = false;
		watch = {.open = true, .since = now,
			 .refaults = global_page_state(WORKINGSET_REFAULT)};
	}
	if (!reclaim_thrash_verdict && reclaimable_set_cycled(zl, gfp_mask))
		reclaim_thrash_verdict = true;
}

bool
reclaim_thrashing(zonelist *zl, gfp_t gfp_mask)
{
	reclaim_thrash_look(zl, gfp_mask);
	return reclaim_thrash_verdict;
}

void
reclaim_thrashing_forget()
{
	watch.open = false;
	reclaim_thrash_verdict = false;
}

} // namespace kernel
