// What reclaiming a clean page-cache page costs: 256 clean pages of a private mapping are
// given back by direct reclaim, and by the reclaim thread's rebalancing while the zones'
// high watermarks are raised so that the node needs exactly that much. Both count the
// instructions per page that left the mapping.
#include <kernel/irq/irqflags.h>
#include <kernel/kbench.h>
#include <kernel/mm/page_alloc.h>
#include <kernel/mm/reclaim/swap.h>
#include <kernel/mm/reclaim/vmscan.h>
#include <kernel/pagecache/pagemap.h>
#include <kernel/sched/sched.h>
#include <kernel/sched/task_state.h>

namespace kernel {

namespace {

constexpr unsigned long PAGES = 256;
const mapping_operations bench_ops = {};

// A mapping without a file: its clean, up-to-date pages can only be dropped.
struct clean_mapping {
	address_space mapping;
	bool ready = true;

	clean_mapping()
	{
		address_space_init_once(&mapping);
		mapping.a_ops = &bench_ops;
		mapping.flags = GFP_HIGHUSER_MOVABLE;
		for (unsigned long i = 0; i < PAGES && ready; i++) {
			page *pg = kernel_pages_alloc(GFP_HIGHUSER_MOVABLE, 0);
			if (!pg || add_to_page_cache_lru(pg, &mapping, i, GFP_KERNEL)) {
				if (pg)
					put_page(pg);
				ready = false;
				break;
			}
			page_flag_set(pg, PG_uptodate);
			unlock_page(pg);
			put_page(pg);
		}
		// Off the pending vector, onto the inactive list.
		lru_pending_flush_local();
	}
	~clean_mapping() { truncate_inode_pages_final(&mapping); }

	unsigned long gone() const { return PAGES - mapping.nrpages; }
};

} // namespace

KBENCH(reclaim_direct_clean_page, "page")
{
	clean_mapping fx;
	if (!fx.ready)
		return 1;
	task_struct *task = get_current();
	reclaim_state record = {0};
	task->task_flags |= TF_MEMALLOC;
	task->reclaim_state = &record;
	kbench_setup_done();
	for (int i = 0; i < 64 && fx.gone() < PAGES; i++)
		(void)reclaim_direct(node_zonelist(), 0, GFP_KERNEL, nullptr);
	kbench_teardown_begins();
	task->reclaim_state = nullptr;
	task->task_flags &= ~TF_MEMALLOC;
	return fx.gone() ? u32(fx.gone()) : 1;
}

KBENCH(reclaim_kswapd_clean_page, "page")
{
	clean_mapping fx;
	if (!fx.ready)
		return 1;
	task_struct *task = get_current();
	const u32 flags = task->task_flags;
	reclaim_state record = {0};
	unsigned long saved_high[MAX_NR_ZONES];
	for (int i = 0; i < MAX_NR_ZONES; i++) {
		zone *z = &pgdat.node_zones[i];
		saved_high[i] = z->watermark[WMARK_HIGH];
		// Short of the high watermark by the mapping's size (in the zone it lives in).
		if (populated_zone(z) && zone_page_state(z, NR_INACTIVE_FILE) >= long(PAGES))
			z->watermark[WMARK_HIGH] =
				static_cast<unsigned long>(zone_page_state(z, NR_FREE_PAGES)) + PAGES;
	}
	task->task_flags |= TF_MEMALLOC | TF_KSWAPD | TF_SWAPWRITE;
	task->reclaim_state = &record;
	kbench_setup_done();
	int classzone_idx = pgdat.nr_zones - 1;
	(void)node_rebalance(&pgdat, 0, &classzone_idx, &record);
	kbench_teardown_begins();
	task->reclaim_state = nullptr;
	task->task_flags = flags;
	for (int i = 0; i < MAX_NR_ZONES; i++)
		pgdat.node_zones[i].watermark[WMARK_HIGH] = saved_high[i];
	return fx.gone() ? u32(fx.gone()) : 1;
}

} // namespace kernel
