// The reclaim thread "kswapd%d": keeps the node's zones above their high watermarks in the
// background so that most allocations find free pages without reclaiming themselves. The
// allocator's slow path records the order and class it wanted and wakes the thread; the
// thread rebalances at falling priority until the node passes its balance test, releases the
// direct reclaimers that throttling held back, naps for up to 10 jiffies and, when nothing
// woke it meanwhile and the node is still balanced, sleeps until the next wake-up.
//
// kswapd_wake may run in interrupt context: it only writes the node's two wanted fields
// (plain words) and wakes the thread. Everything else runs in the thread.
#include <kernel/init/initcall.h>
#include <kernel/mm/page_alloc.h>
#include <kernel/mm/reclaim/shrinker.h>
#include <kernel/mm/reclaim/swap.h>
#include <kernel/mm/reclaim/vmscan.h>
#include <kernel/pagecache/writeback.h>
#include <kernel/printk/panic.h>
#include <kernel/printk/printk.h>
#include <kernel/sched/kthread.h>
#include <kernel/sched/sched.h>
#include <kernel/sched/sched_sleep.h>
#include <kernel/sched/task_state.h>
#include <kernel/sched/wait.h>
#include <kernel/time/jiffies.h>
#include <kernel/time/timer.h>
#include <lib/compiler.h>
#include <lib/err.h>

namespace kernel {

namespace {

constexpr u32 KSWAPD_TASK_FLAGS = TF_MEMALLOC | TF_KSWAPD | TF_SWAPWRITE;
constexpr long KSWAPD_NAP = HZ / 10;

bool kswapd_boot_done;

bool
high_wmark_ok(zone *z, int order, int classzone_idx)
{
	return zone_watermark_check_snapshot(z, unsigned(order), z->watermark[WMARK_HIGH],
					     classzone_idx, 0);
}

// The node's wanted order and class, taken and reset.
void
wanted_take(pglist_data *node, int *order, int *classzone_idx)
{
	*order = node->kswapd_max_order;
	*classzone_idx = node->classzone_idx;
	node->kswapd_max_order = 0;
	node->classzone_idx = node->nr_zones - 1;
}

void
throttled_release(pglist_data *node)
{
	if (waitqueue_active(&node->pfmemalloc_wait))
		wake_up_all(&node->pfmemalloc_wait);
}

// The balance check before sleeping, which first lets throttled reclaimers go.
bool
sleep_check(pglist_data *node, int order, int classzone_idx)
{
	throttled_release(node);
	return node_balanced(node, order, classzone_idx);
}

void
kswapd_try_sleep(pglist_data *node, int order, int classzone_idx)
{
	if (kthread_should_stop())
		return;
	wait_queue_entry wait = {};
	prepare_to_wait(&node->kswapd_wait, &wait, TASK_INTERRUPTIBLE);
	long remaining = 0;
	if (sleep_check(node, order, classzone_idx)) {
		remaining = schedule_timeout(KSWAPD_NAP);
		finish_wait(&node->kswapd_wait, &wait);
		prepare_to_wait(&node->kswapd_wait, &wait, TASK_INTERRUPTIBLE);
	}
	// A nap nobody cut short and a node still balanced: sleep until woken.
	if (!remaining && sleep_check(node, order, classzone_idx) && !kthread_should_stop())
		schedule();
	finish_wait(&node->kswapd_wait, &wait);
}

// One zone's share of a rebalancing cycle: whether it needed no work (is well above its
// high watermark); otherwise reclaims from it and counts what it scanned.
bool
zone_rebalance(zone *z, int order, int end_zone, scan_control *sc, unsigned long lru_pages,
	       reclaim_state *record, bool *raise_priority)
{
	sc->nr_scanned = 0;
	unsigned long gap = (z->managed_pages + 99) / 100;
	if (gap > z->watermark[WMARK_LOW])
		gap = z->watermark[WMARK_LOW];
	const unsigned long wanted = z->watermark[WMARK_HIGH] > SWAP_CLUSTER_PAGES ?
				     z->watermark[WMARK_HIGH] : SWAP_CLUSTER_PAGES;
	if (zone_watermark_check_snapshot(z, unsigned(order), z->watermark[WMARK_HIGH] + gap,
					  end_zone, 0)) {
		*raise_priority = false;
		return true;
	}
	sc->nr_to_reclaim = wanted;
	reclaim_lru_vector(&z->lruvec, vm_swappiness, sc);
	record->reclaimed_slab = 0;
	shrink_control shrink = {
		.gfp_mask = sc->gfp_mask,
		.nr_to_scan = 0,
		.nodes_to_scan = 1,
		.nid = 0,
	};
	(void)shrink_slab(&shrink, sc->nr_scanned, lru_pages);
	sc->nr_reclaimed += record->reclaimed_slab;
	z->flags &= ~(1ul << ZONE_WRITEBACK);
	if (zone_still_reclaimable(z) && high_wmark_ok(z, order, end_zone))
		z->flags &= ~((1ul << ZONE_CONGESTED) | (1ul << ZONE_TAIL_LRU_DIRTY));
	if (sc->nr_scanned >= wanted)
		*raise_priority = false;
	return false;
}

// The end zone of a cycle: the highest zone below its high watermark, or -1 when every one
// passes. Ages the active anonymous lists on the way.
int
end_zone_find(pglist_data *node, int order, scan_control *sc)
{
	for (int i = node->nr_zones - 1; i >= 0; i--) {
		zone *z = &node->node_zones[i];
		if (!populated_zone(z))
			continue;
		if (sc->priority != DEF_PRIORITY && !zone_still_reclaimable(z))
			continue;
		if (inactive_anon_is_low(z))
			age_active_list(SWAP_CLUSTER_PAGES, &z->lruvec, sc, LRU_ACTIVE_ANON);
		if (!high_wmark_ok(z, order, 0))
			return i;
		z->flags &= ~((1ul << ZONE_CONGESTED) | (1ul << ZONE_TAIL_LRU_DIRTY));
	}
	return -1;
}

} // namespace

int
node_rebalance(pglist_data *node, int order, int *classzone_idx, reclaim_state *record)
{
	scan_control sc = {
		.nr_to_reclaim = SWAP_CLUSTER_PAGES,
		.gfp_mask = GFP_KERNEL,
		.order = order,
		.priority = DEF_PRIORITY,
		.may_writepage = !laptop_mode,
		.may_unmap = true,
		.may_swap = true,
		.nr_scanned = 0,
		.nr_reclaimed = 0,
	};
	int end_zone = 0;
	do {
		sc.nr_reclaimed = 0;
		const int found = end_zone_find(node, order, &sc);
		if (found < 0)
			break;
		end_zone = found;
		unsigned long lru_pages = 0;
		for (int i = 0; i <= end_zone; i++)
			if (populated_zone(&node->node_zones[i]))
				lru_pages += zone_reclaimable_pages(&node->node_zones[i]);
		if (sc.priority < DEF_PRIORITY - 2)
			sc.may_writepage = true;
		bool raise_priority = true;
		for (int i = 0; i <= end_zone; i++) {
			zone *z = &node->node_zones[i];
			if (!populated_zone(z))
				continue;
			if (sc.priority != DEF_PRIORITY && !zone_still_reclaimable(z))
				continue;
			(void)zone_rebalance(z, order, end_zone, &sc, lru_pages, record,
					     &raise_priority);
		}
		if (waitqueue_active(&node->pfmemalloc_wait) && reserves_watermark_ok(node))
			wake_up_all(&node->pfmemalloc_wait);
		// Enough contiguous memory freed for the order: go on for single pages only.
		if (order && sc.nr_reclaimed >= 2ul << order)
			order = sc.order = 0;
		if (kthread_should_stop())
			break;
		if (raise_priority || !sc.nr_reclaimed)
			sc.priority--;
	} while (sc.priority >= 1 && !node_balanced(node, order, *classzone_idx));
	*classzone_idx = end_zone;
	return order;
}

namespace {

int
kswapd_main(void *data)
{
	pglist_data *node = static_cast<pglist_data *>(data);
	task_struct *task = get_current();
	reclaim_state record = {0};
	task->task_flags |= KSWAPD_TASK_FLAGS;
	task->reclaim_state = &record;
	const int last_class = node->nr_zones - 1;
	int order = 0, new_order = 0, classzone_idx = last_class, new_classzone_idx = last_class;
	int balanced_order = 0, balanced_classzone_idx = last_class;
	for (;;) {
		if (balanced_classzone_idx >= new_classzone_idx && balanced_order == new_order)
			wanted_take(node, &new_order, &new_classzone_idx);
		if (order < new_order || classzone_idx > new_classzone_idx) {
			// A larger order or a lower class came in while rebalancing: no sleep.
			order = new_order;
			classzone_idx = new_classzone_idx;
		} else {
			kswapd_try_sleep(node, balanced_order, balanced_classzone_idx);
			wanted_take(node, &order, &classzone_idx);
			new_order = order;
			new_classzone_idx = classzone_idx;
		}
		if (kthread_should_stop())
			break;
		balanced_classzone_idx = classzone_idx;
		balanced_order = node_rebalance(node, order, &balanced_classzone_idx, &record);
	}
	task->task_flags &= ~KSWAPD_TASK_FLAGS;
	task->reclaim_state = nullptr;
	return 0;
}

__init int
kswapd_init()
{
	const int err = kswapd_start(0);
	kswapd_boot_done = true;
	return err;
}

} // namespace

bool
node_balanced(pglist_data *node, int order, int classzone_idx)
{
	unsigned long managed = 0, balanced = 0;
	for (int i = 0; i <= classzone_idx && i < node->nr_zones; i++) {
		zone *z = &node->node_zones[i];
		if (!populated_zone(z))
			continue;
		managed += z->managed_pages;
		// A zone reclaim gave up on must not keep the thread awake.
		if (!zone_still_reclaimable(z) || high_wmark_ok(z, order, i)) {
			balanced += z->managed_pages;
			continue;
		}
		if (!order)
			return false;
	}
	if (order)
		return balanced >= managed / 4;
	return true;
}

__init int
kswapd_start(int nid)
{
	pglist_data *node = NODE_DATA(nid);
	if (node->kswapd)
		return 0;
	task_struct *task = kthread_create_on_node(kswapd_main, node, nid, "kswapd%d", nid);
	if (IS_ERR(task)) {
		if (!kswapd_boot_done)
			panic("kswapd: cannot start the reclaim thread (%ld)", PTR_ERR(task));
		printk(KERN_ERR "vmscan: Failed to start kswapd on node %d\n", nid);
		return int(PTR_ERR(task));
	}
	node->kswapd = task;
	(void)wake_up_process(task);
	return 0;
}

void
kswapd_wake(zone *z, unsigned order, int classzone_idx)
{
	if (!populated_zone(z))
		return;
	pglist_data *node = z->zone_pgdat ? z->zone_pgdat : &pgdat;
	if (node->kswapd_max_order < int(order)) {
		node->kswapd_max_order = int(order);
		if (classzone_idx < node->classzone_idx)
			node->classzone_idx = classzone_idx;
	}
	// No thread yet (early boot) or not asleep: the request waits for its next cycle.
	if (!node->kswapd || !waitqueue_active(&node->kswapd_wait))
		return;
	if (high_wmark_ok(z, int(order), 0))
		return;
	wake_up_interruptible(&node->kswapd_wait);
}

device_initcall(kswapd_init);

} // namespace kernel
