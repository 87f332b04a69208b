// The writeback state of a page: entering and leaving "writeback" together with the page
// tree's writeback, dirty and towrite tags and the counters, waiting for it, and counting
// completed writeouts per backing device in the global writeout proportion, which a timer
// ages every 300 jiffies while writeouts happen.
//
// Flag and tag changes run under the tree lock (interrupts off); completion may run in
// interrupt context, so the state it finds is saved and restored.
#include <kernel/irq/irqflags.h>
#include <kernel/mm/mmzone.h>
#include <kernel/mm/reclaim/swap.h>
#include <kernel/pagecache/backing_dev.h>
#include <kernel/pagecache/pagemap.h>
#include <kernel/pagecache/writeback.h>
#include <kernel/printk/bug.h>
#include <kernel/sched/task_state.h>
#include <kernel/sched/wait_bit.h>
#include <kernel/time/jiffies.h>
#include <kernel/time/timer.h>
#include <lib/compiler.h>

#include "dirty_internal.h"
#include "page_state.h"

namespace kernel {

using namespace writeback_internal;

fprop_totals writeout_totals;

namespace {

constexpr unsigned long WRITEOUT_PERIOD = 300;	// jiffies (3 s)

wheel_timer writeout_period_timer;
unsigned long writeout_period_time;

unsigned long
writeout_next_time(unsigned long from)
{
	unsigned long t = from + WRITEOUT_PERIOD;
	return t ? t : 1;
}

// Ages the proportion by the periods that passed; stops when no event was seen.
void
writeout_period_fire(unsigned long)
{
	unsigned long misses = (jiffies - writeout_period_time) / WRITEOUT_PERIOD;
	if (fprop_period_advance(&writeout_totals, int(misses + 1))) {
		writeout_period_time = writeout_next_time(writeout_period_time + misses * WRITEOUT_PERIOD);
		(void)mod_timer(&writeout_period_timer, writeout_period_time);
	} else {
		writeout_period_time = 0;
	}
}

void
bdi_writeout_inc_locked(backing_dev_info *bdi)
{
	assert_irqs_disabled();
	bdi->stat[BDI_WRITTEN]++;
	fprop_inc_percpu_capped(&writeout_totals, &bdi->writeout_share, int(bdi->max_share_frac));
	if (!writeout_period_time) {
		writeout_period_time = writeout_next_time(jiffies);
		(void)mod_timer(&writeout_period_timer, writeout_period_time);
	}
}

} // namespace

__init void
writeout_share_setup()
{
	(void)fprop_global_setup(&writeout_totals);
	setup_timer(&writeout_period_timer, writeout_period_fire, 0);
	writeout_period_time = 0;
}

void
bdi_writeout_inc(backing_dev_info *bdi)
{
	irq_guard guard;
	bdi_writeout_inc_locked(bdi);
}

void
bdi_writeout_fraction(backing_dev_info *bdi, unsigned long *numerator, unsigned long *denominator)
{
	fprop_fraction_percpu_get(&writeout_totals, &bdi->writeout_share, numerator, denominator);
}

int
__test_set_page_writeback(page *pg, bool keep_write)
{
	address_space *mapping = page_cache_mapping(pg);
	bool was;
	if (mapping) {
		backing_dev_info *bdi = mapping_bdi(mapping);
		irq_guard tree_lock;
		was = page_flag_test_set(pg, PG_writeback);
		u32 index = u32(pg->index);
		if (!was) {
			radix_tree_tag_set(&mapping->page_tree, index, PAGECACHE_TAG_WRITEBACK);
			if (bdi_cap_account_writeback(bdi))
				bdi->stat[BDI_WRITEBACK]++;
		}
		if (!page_flag_test(pg, PG_dirty))
			radix_tree_tag_clear(&mapping->page_tree, index, PAGECACHE_TAG_DIRTY);
		if (!keep_write)
			radix_tree_tag_clear(&mapping->page_tree, index, PAGECACHE_TAG_TOWRITE);
	} else {
		was = page_flag_test_set(pg, PG_writeback);
	}
	if (!was)
		inc_zone_page_state(pg, NR_WRITEBACK);
	return was;
}

int
page_writeback_test_clear(page *pg)
{
	address_space *mapping = page_cache_mapping(pg);
	bool was;
	if (mapping) {
		backing_dev_info *bdi = mapping_bdi(mapping);
		irq_guard tree_lock;
		was = page_flag_test_clear(pg, PG_writeback);
		if (was) {
			radix_tree_tag_clear(&mapping->page_tree, u32(pg->index), PAGECACHE_TAG_WRITEBACK);
			if (bdi_cap_account_writeback(bdi)) {
				bdi->stat[BDI_WRITEBACK]--;
				bdi_writeout_inc_locked(bdi);
			}
		}
	} else {
		was = page_flag_test_clear(pg, PG_writeback);
	}
	if (was) {
		dec_zone_page_state(pg, NR_WRITEBACK);
		inc_zone_page_state(pg, NR_WRITTEN);
	}
	return was;
}

void
end_page_writeback(page *pg)
{
	// Reclaim asked for the page while it was written: now it can go to the inactive tail.
	if (page_flag_test_clear(pg, PG_reclaim))
		page_rotate_reclaimable(pg);
	if (!page_writeback_test_clear(pg))
		warn_slowpath_fmt("mm/filemap", __LINE__, "end of writeback on a page not under writeback\n");
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	__wake_up_bit(page_waitqueue(pg), &pg->flags, PG_writeback);
}

void
wait_on_page_writeback(page *pg)
{
	if (!page_flag_test(pg, PG_writeback))
		return;
	wait_bit_queue entry = {};
	entry.key = {&pg->flags, PG_writeback, 0};
	init_waitqueue_func_entry(&entry.wait, get_current(), wake_bit_function);
	(void)__wait_on_bit(page_waitqueue(pg), &entry, bit_wait_io, TASK_UNINTERRUPTIBLE);
}

void
wait_for_stable_page(page *pg)
{
	address_space *mapping = page_cache_mapping(pg);
	if (mapping && (mapping_bdi(mapping)->capabilities & BDI_CAP_STABLE_WRITES))
		wait_on_page_writeback(pg);
}

} // namespace kernel
