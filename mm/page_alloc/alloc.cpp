// Allocation: the fast pass over the zonelist at the low watermark (fair between zones),
// then the slow path: wake the reclaim thread, retry at the min watermark with the
// request's privileges, use the emergency reserves when allowed, reclaim directly, call
// the OOM killer only when reclaim made no progress or only cycles the working set, and
// retry by the rules of the request.
// A request that fails is reported by warn_alloc_failed.
#include <asm/mm/page.h>
#include <kernel/irq/hardirq.h>
#include <kernel/irq/irqflags.h>
#include <kernel/mm/mm_init.h>
#include <kernel/mm/reclaim/oom.h>
#include <kernel/mm/reclaim/swap.h>
#include <kernel/mm/reclaim/vmscan.h>
#include <kernel/pagecache/backing_dev.h>
#include <kernel/pagecache/writeback.h>
#include <kernel/printk/bug.h>
#include <kernel/printk/printk.h>
#include <lib/ratelimit.h>
#include <kernel/sched/cond_resched.h>
#include <kernel/sched/task_state.h>
#include <kernel/time/jiffies.h>
#include <kernel/time/timer.h>
#include <lib/text/vsprintf.h>

#include "internal.h"
#include "current_task.h"

namespace kernel {

namespace {

constexpr const char *page_alloc_source = "mm/page_alloc";
// Orders above this are costly: they are not worth an OOM kill, nor endless retries.
constexpr unsigned PAGE_ALLOC_COSTLY_ORDER = 3;
constexpr int BLK_RW_ASYNC = 0;
constexpr long CONGESTION_WAIT = HZ / 50;

void
warn_once(bool *done, int line)
{
	if (*done)
		return;
	*done = true;
	warn_slowpath_null(page_alloc_source, line);
}

bool nofail_order_warned;
bool huge_order_warned;
bool nofail_atomic_warned;

int
gfp_migratetype(gfp_t gfp)
{
	if ((gfp & __GFP_MOVABLE) && (gfp & __GFP_RECLAIMABLE))
		warn_slowpath_null("include/vemlo/gfp", 161);
	if (page_group_by_mobility_disabled)
		return MIGRATE_UNMOVABLE;
	if (gfp & __GFP_MOVABLE)
		return MIGRATE_MOVABLE;
	if (gfp & __GFP_RECLAIMABLE)
		return MIGRATE_RECLAIMABLE;
	return MIGRATE_UNMOVABLE;
}

// The routine generated at boot for this processor's cache lines.
void
page_clear(page *pg)
{
	clear_page(page_address(pg));
}

// A block that passed the prepare checks becomes the caller's: one reference, zeroed or
// made compound as asked.
void
block_prepare(page *pg, unsigned order, gfp_t gfp)
{
	pg->private_ = 0;
	set_page_count(pg, 1);
	if (gfp & __GFP_ZERO)
		for (unsigned long i = 0; i < 1ul << order; i++)
			page_clear(pg + i);
	if ((gfp & __GFP_COMP) && order) {
		set_compound_page_dtor(pg, compound_page_release);
		set_compound_order(pg, order);
		page_flag_set(pg, PG_head);
		for (unsigned long i = 1; i < 1ul << order; i++) {
			page *tail = pg + i;
			set_page_count(tail, 0);
			tail->private_ = reinterpret_cast<unsigned long>(pg);
			page_flag_set(tail, PG_tail);
		}
	}
}

page *
pcp_take(zone *z, int type, bool cold)
{
	per_cpu_pages *pcp = z->pageset;
	if (!pcp) {
		page *pg = buddy_take_block(z, 0, type);
		if (pg)
			mod_zone_page_state(z, NR_FREE_PAGES, -1);
		return pg;
	}
	list_link *list = &pcp->lists[type];
	if (list_empty(list))
		pcp_refill(z, pcp, type, cold);
	if (list_empty(list))
		return nullptr;
	page *pg = container_of(cold ? list->prev : list->next, page, lru);
	list_del(&pg->lru);
	pcp->count--;
	return pg;
}

// One block from one zone, or null. Blocks that fail the prepare checks are reported and
// dropped for good, and the take is repeated.
page *
zone_take_block(zone *z, unsigned order, gfp_t gfp, int type)
{
	for (;;) {
		page *pg;
		{
			irq_guard guard;
			if (order == 0) {
				pg = pcp_take(z, type, gfp & __GFP_COLD);
			} else {
				if ((gfp & __GFP_NOFAIL) && order > 1)
					warn_once(&nofail_order_warned, 1612);
				pg = buddy_take_block(z, order, type);
				if (pg)
					mod_zone_page_state(z, NR_FREE_PAGES, -(1l << order));
			}
			if (!pg)
				return nullptr;
			mod_zone_page_state(z, NR_ALLOC_BATCH, -(1l << order));
			if (zone_page_state_raw(z, NR_ALLOC_BATCH) <= 0)
				z->flags |= 1ul << ZONE_FAIR_DEPLETED;
		}
		if (page_prep_checks(pg, order)) {
			block_prepare(pg, order, gfp);
			return pg;
		}
	}
}

// Every zone of the node up to the preferred one gets a new fair batch.
void
fair_batches_reset(zone *preferred)
{
	pglist_data *node = preferred->zone_pgdat ? preferred->zone_pgdat : &pgdat;
	for (zone *z = node->node_zones; z <= preferred; z++) {
		long batch = long(z->watermark[WMARK_HIGH] - z->watermark[WMARK_LOW]);
		mod_zone_page_state(z, NR_ALLOC_BATCH, batch - zone_page_state_raw(z, NR_ALLOC_BATCH));
		z->flags &= ~(1ul << ZONE_FAIR_DEPLETED);
	}
}

struct alloc_request {
	gfp_t gfp;
	unsigned order;
	zonelist *zl;
	int high_idx;
	zone *preferred;
	int classzone_idx;
	int migratetype;
	const void *nodemask;
};

page *
zonelist_take_pages(const alloc_request &req, gfp_t gfp, int alloc_flags)
{
	bool check_dirty = (alloc_flags & ALLOC_WMARK_MASK) == ALLOC_WMARK_LOW &&
			   (gfp & __GFP_WRITE);
	for (;;) {
		int fair_skipped = 0;
		for (zoneref *ref = req.zl->_zonerefs; ref->zone; ref++) {
			zone *z = ref->zone;
			if (ref->zone_idx > req.high_idx)
				continue;
			if ((alloc_flags & ALLOC_FAIR) && (z->flags & (1ul << ZONE_FAIR_DEPLETED))) {
				fair_skipped++;
				continue;
			}
			if (check_dirty && !zone_dirty_within_limit(z))
				continue;
			unsigned long mark = z->watermark[alloc_flags & ALLOC_WMARK_MASK];
			if (!(alloc_flags & ALLOC_NO_WATERMARKS) &&
			    !zone_watermark_check(z, req.order, mark, req.classzone_idx, alloc_flags))
				continue;
			page *pg = zone_take_block(z, req.order, gfp, req.migratetype);
			if (pg) {
				// The taken-from-reserves mark: users of the page (socket buffers,
				// slabs) must not hand reserve memory to ordinary requests.
				pg->index = (alloc_flags & ALLOC_NO_WATERMARKS) ? 1 : 0;
				return pg;
			}
		}
		if (!(alloc_flags & ALLOC_FAIR) || !fair_skipped)
			return nullptr;
		fair_batches_reset(req.preferred);
		alloc_flags &= ~ALLOC_FAIR;
	}
}

int
gfp_alloc_mode(gfp_t gfp)
{
	int mode = ALLOC_WMARK_MIN | ALLOC_CPUSET;
	if (gfp & __GFP_HIGH)
		mode |= ALLOC_HIGH;
	bool atomic = !(gfp & (__GFP_WAIT | __GFP_NO_KSWAPD));
	if (atomic) {
		if (!(gfp & __GFP_NOMEMALLOC))
			mode |= ALLOC_HARDER;
		mode &= ~ALLOC_CPUSET;
	} else if (current_is_realtime() && !in_interrupt()) {
		mode |= ALLOC_HARDER;
	}
	if (gfp_reserves_allowed(gfp))
		mode |= ALLOC_NO_WATERMARKS;
	return mode;
}

void
reclaim_threads_wake(const alloc_request &req)
{
	for (zoneref *ref = req.zl->_zonerefs; ref->zone; ref++)
		if (ref->zone_idx <= req.high_idx)
			kswapd_wake(ref->zone, req.order, req.classzone_idx);
}

void
congestion_wait_briefly(zone *preferred)
{
	(void)wait_iff_congested(preferred, BLK_RW_ASYNC, CONGESTION_WAIT);
}

// The reclaimer may use the reserves (its own allocations must not reclaim again) and
// counts the slab pages its shrinkers free.
unsigned long
direct_reclaim(const alloc_request &req, gfp_t gfp)
{
	_cond_resched();
	task_struct *task = get_current();
	reclaim_state record = {0};
	const u32 had_memalloc = task ? task->task_flags & TF_MEMALLOC : 0;
	if (task) {
		task->task_flags |= TF_MEMALLOC;
		task->reclaim_state = &record;
	}
	unsigned long progress = reclaim_direct(req.zl, req.order, gfp, req.nodemask);
	if (task) {
		task->reclaim_state = nullptr;
		task->task_flags = (task->task_flags & ~TF_MEMALLOC) | had_memalloc;
	}
	_cond_resched();
	return progress;
}

enum class oom_step { failed, retry, got_page };

// The last resort for a request that reclaim could not help. While the killer is disabled
// nothing can be freed here. Inlined into both callers: the slow path's frame stays the
// one the OOM report's stack dump shows.
[[gnu::always_inline]] inline oom_step
oom_try(const alloc_request &req, gfp_t gfp, page **out)
{
	if (oom_killer_disabled)
		return oom_step::failed;
	if ((current_task_flags() & TF_DUMPCORE) && !(gfp & __GFP_NOFAIL))
		return oom_step::failed;
	if (!oom_zones_lock_try(req.zl, gfp)) {
		// Another task is choosing a victim: give it a tick to free memory.
		(void)schedule_timeout_uninterruptible(1);
	} else {
		// Someone else may have freed memory meanwhile: a last look at the high
		// watermark.
		*out = zonelist_take_pages(req, gfp | __GFP_HARDWALL,
					   ALLOC_WMARK_HIGH | ALLOC_CPUSET);
		if (!*out && ((gfp & __GFP_NOFAIL) ||
			      (req.order <= PAGE_ALLOC_COSTLY_ORDER && !(gfp & __GFP_THISNODE))))
			oom_select_and_kill(req.zl, gfp, req.order, req.nodemask, false);
		oom_zones_unlock(req.zl, gfp);
		if (*out)
			return oom_step::got_page;
	}
	if (!(gfp & __GFP_NOFAIL) && req.order > PAGE_ALLOC_COSTLY_ORDER)
		return oom_step::failed;
	return oom_step::retry;
}

bool
retry_worthwhile(gfp_t gfp, unsigned order, unsigned long progress, unsigned long reclaimed)
{
	if (gfp & __GFP_NORETRY)
		return false;
	if (gfp & __GFP_NOFAIL)
		return true;
	// A reclaim pass that found nothing left to reclaim (and no OOM kill that could free
	// memory) means nothing frees memory between attempts: retrying would spin for ever.
	if (!progress)
		return false;
	if (order <= PAGE_ALLOC_COSTLY_ORDER)
		return true;
	return (gfp & __GFP_REPEAT) && reclaimed < 1ul << order;
}

// A request that may call the OOM killer while reclaim only cycles the working set: the
// pages it would take at the min watermark are ones another fault reads back at once, so
// the kill comes first. Tasks that reclaim or are dying take the ordinary path.
bool
thrashing_calls_for_oom(const alloc_request &req, gfp_t gfp, int mode)
{
	if (!(gfp & __GFP_WAIT) || !(gfp & __GFP_FS) || (gfp & __GFP_NORETRY) ||
	    req.order > PAGE_ALLOC_COSTLY_ORDER || (mode & ALLOC_NO_WATERMARKS))
		return false;
	if ((current_task_flags() & TF_MEMALLOC) || current_is_memory_victim())
		return false;
	return reclaim_thrashing(req.zl, gfp);
}

page *
alloc_slow_path(alloc_request &req)
{
	gfp_t gfp = req.gfp;
	unsigned long reclaimed = 0;
restart:
	if (!(gfp & __GFP_NO_KSWAPD))
		reclaim_threads_wake(req);
	int mode = gfp_alloc_mode(gfp);
rebalance:
	if (thrashing_calls_for_oom(req, gfp, mode)) {
		page *pg = nullptr;
		const oom_step step = oom_try(req, gfp, &pg);
		// A page found at the high watermark ends nothing: the next such request acts.
		if (step != oom_step::got_page)
			reclaim_thrashing_forget();
		switch (step) {
		case oom_step::got_page:
			return pg;
		case oom_step::retry:
			goto restart;
		case oom_step::failed:
			break;
		}
	}
	if (page *pg = zonelist_take_pages(req, gfp, mode & ~ALLOC_NO_WATERMARKS))
		return pg;
	if (mode & ALLOC_NO_WATERMARKS) {
		for (;;) {
			if (page *pg = zonelist_take_pages(req, gfp, ALLOC_NO_WATERMARKS))
				return pg;
			if (!(gfp & __GFP_NOFAIL))
				break;
			congestion_wait_briefly(req.preferred);
		}
	}
	if (!(gfp & __GFP_WAIT)) {
		if (gfp & __GFP_NOFAIL)
			warn_once(&nofail_atomic_warned, 2648);
		goto nopage;
	}
	if (current_task_flags() & TF_MEMALLOC)
		goto nopage;
	if (current_is_memory_victim() && !(gfp & __GFP_NOFAIL))
		goto nopage;
	{
		unsigned long progress = direct_reclaim(req, gfp);
		if (progress) {
			if (page *pg = zonelist_take_pages(req, gfp, mode & ~ALLOC_NO_WATERMARKS))
				return pg;
			pcp_drain_all();
			if (page *pg = zonelist_take_pages(req, gfp, mode & ~ALLOC_NO_WATERMARKS))
				return pg;
		} else if ((gfp & __GFP_FS) && !(gfp & __GFP_NORETRY)) {
			page *pg = nullptr;
			switch (oom_try(req, gfp, &pg)) {
			case oom_step::got_page:
				return pg;
			case oom_step::retry:
				goto restart;
			case oom_step::failed:
				goto nopage;
			}
		}
		reclaimed += progress;
		if (retry_worthwhile(gfp, req.order, progress, reclaimed)) {
			congestion_wait_briefly(req.preferred);
			goto rebalance;
		}
	}
nopage:
	warn_alloc_failed(gfp, req.order, nullptr);
	return nullptr;
}

} // namespace

bool
zone_watermark_check(zone *z, unsigned order, unsigned long mark, int classzone_idx,
		     int alloc_flags)
{
	long free_pages = zone_page_state_raw(z, NR_FREE_PAGES) - ((1l << order) - 1);
	long min = static_cast<long>(mark);
	if (alloc_flags & ALLOC_HIGH)
		min -= min / 2;
	if (alloc_flags & ALLOC_HARDER)
		min -= min / 4;
	if (free_pages <= min + z->lowmem_reserve[classzone_idx])
		return false;
	for (unsigned o = 0; o < order; o++) {
		// Blocks of lower orders are no use to this request.
		free_pages -= static_cast<long>(z->free_area[o].nr_free << o);
		min >>= 1;
		if (free_pages <= min)
			return false;
	}
	return true;
}

bool
zone_watermark_check_snapshot(zone *z, unsigned order, unsigned long mark, int classzone_idx,
			      int alloc_flags)
{
	return zone_watermark_check(z, order, mark, classzone_idx, alloc_flags);
}

int mm_reserve_users;

bool
gfp_reserves_allowed(gfp_t gfp)
{
	if (gfp & __GFP_NOMEMALLOC)
		return false;
	if (gfp & __GFP_MEMALLOC)
		return true;
	u32 count = preempt_count();
	bool in_softirq_serving = count & SOFTIRQ_OFFSET;
	bool memalloc_task = current_task_flags() & TF_MEMALLOC;
	if (in_softirq_serving && !(count & (HARDIRQ_MASK | NMI_MASK)) && memalloc_task)
		return true;
	if (!in_interrupt() && (memalloc_task || current_is_memory_victim()))
		return true;
	return false;
}

page *
__alloc_pages_nodemask(gfp_t gfp_mask, unsigned order, zonelist *zl, const void *nodemask)
{
	if (order >= MAX_ORDER) {
		if (!(gfp_mask & __GFP_NOWARN))
			warn_once(&huge_order_warned, 2577);
		return nullptr;
	}
	alloc_request req = {
		.gfp = gfp_mask & alloc_flags_allowed_mask,
		.order = order,
		.zl = zl,
		.high_idx = gfp_zone(gfp_mask),
		.preferred = nullptr,
		.classzone_idx = 0,
		.migratetype = gfp_migratetype(gfp_mask),
		.nodemask = nodemask,
	};
	if (!zl || !zl->_zonerefs[0].zone)
		return nullptr;
	zone *preferred;
	zoneref *ref = zonelist_cursor_advance(zl->_zonerefs, req.high_idx, nodemask, &preferred);
	if (!preferred)
		return nullptr;
	req.preferred = preferred;
	req.classzone_idx = ref->zone_idx;
	// While reclaim only cycles the working set, a request that may call the OOM killer
	// must reach it, not take the page another reclaim has just freed.
	if (!(reclaim_thrash_verdict && (req.gfp & __GFP_FS)))
		if (page *pg = zonelist_take_pages(req, req.gfp | __GFP_HARDWALL,
						   ALLOC_WMARK_LOW | ALLOC_CPUSET | ALLOC_FAIR))
			return pg;
	if (current_task_flags() & TF_MEMALLOC_NOIO)
		req.gfp &= ~(__GFP_IO | __GFP_FS);
	return alloc_slow_path(req);
}

page *
kernel_pages_alloc(gfp_t gfp_mask, unsigned order)
{
	return __alloc_pages_nodemask(gfp_mask, order, node_zonelist(), nullptr);
}

page *
kernel_pages_alloc_on_node(gfp_t gfp_mask, unsigned order, int node)
{
	return __alloc_pages_nodemask(gfp_mask, order, node_zonelist(node), nullptr);
}

void
warn_alloc_failed(gfp_t gfp_mask, unsigned order, const char *fmt, ...)
{
	static rate_limit_state nopage_rs = {
		.interval = DEFAULT_RATELIMIT_INTERVAL,
		.burst = DEFAULT_RATELIMIT_BURST,
		.printed = 0,
		.missed = 0,
		.begin = 0,
	};
	if ((gfp_mask & __GFP_NOWARN) || !___ratelimit(&nopage_rs, "warn_alloc_failed"))
		return;
	if (fmt) {
		va_list args;
		va_start(args, fmt);
		va_format vaf = {.fmt = fmt, .va = &args};
		printk(KERN_WARNING "%pV", &vaf);
		va_end(args);
	}
	printk(KERN_WARNING "%s: page allocation failure: order:%u, mode:0x%x\n", current_comm(),
	       order, gfp_mask);
	dump_stack();
	mem_info_show(0);
}

} // namespace kernel
