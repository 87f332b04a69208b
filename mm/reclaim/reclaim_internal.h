// What the files of reclaim share: the counts one batch of page decisions returns and the
// small predicates about the calling task and the pages.
#pragma once

#include <kernel/mm/mm_types.h>
#include <kernel/mm/reclaim/vmscan.h>
#include <kernel/sched/sched.h>
#include <kernel/sched/task_state.h>
#include <lib/list.h>

namespace kernel {

// What reclaim_page_list met in one batch, for the zone flags and throttling.
struct reclaim_counts {
	unsigned long dirty;		// dirty or under writeback
	unsigned long unqueued_dirty;	// dirty and not yet under writeback
	unsigned long congested;	// on a write-congested device, or written for reclaim
	unsigned long writeback;	// under writeback, marked for reclaim
	unsigned long immediate;	// written for reclaim and met again by the reclaim thread
};

// Decides on every isolated page of a list: the pages freed; the others are left on the
// list for the caller to put back. Sleeps.
unsigned long reclaim_page_list(list_link *page_list, zone *z, scan_control *sc, bool forced,
				reclaim_counts *counts);

// Opens a thrash watch when none is current and every zone the request may use is below its
// high watermark, and while one is open records whether the reclaimable set has cycled
// (reclaim_thrash_verdict); memory to spare ends the watch.
void reclaim_thrash_look(zonelist *zl, gfp_t gfp_mask);

inline bool
current_is_kswapd()
{
	task_struct *task = get_current();
	return task && (task->task_flags & TF_KSWAPD);
}

inline bool page_is_file_cache(const page *pg) { return !page_flag_test(pg, PG_swapbacked); }

inline bool
page_is_mapped(const page *pg)
{
	return __atomic_load_n(&pg->mapcount, __ATOMIC_RELAXED) >= 0;
}

inline bool
page_has_private(const page *pg)
{
	return page_flag_test(pg, PG_private) || page_flag_test(pg, PG_private_2);
}

inline bool
page_is_anonymous(const page *pg)
{
	return reinterpret_cast<uintptr_t>(pg->mapping) & 1;
}

} // namespace kernel
