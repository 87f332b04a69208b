// Throttling of dirtiers: the position ratio's anchor points, the bandwidth estimate over a
// long and an idle period, the free run, and a threshold of 0 pausing every dirtier.
#include <kernel/ktest.h>
#include <kernel/mm/mmzone.h>
#include <kernel/printk/printk.h>
#include <kernel/sched/sched.h>
#include <kernel/sched/task_state.h>
#include <kernel/time/jiffies.h>

#include "dirty_internal.h"
#include "writeback_test_fixture.h"

namespace kernel {

namespace {

struct throttle_state_saved {
	task_struct *task = get_current();
	u32 pages = task->dirtied_pages;
	u32 pause = task->dirtied_pause;
	u32 since = task->dirty_paused_since;
	int ratio = vm_dirty_ratio;
	int bg_ratio = dirty_background_ratio;
	unsigned long bytes = vm_dirty_bytes;
	unsigned long bg_bytes = dirty_background_bytes;

	~throttle_state_saved()
	{
		task->dirtied_pages = pages;
		task->dirtied_pause = pause;
		task->dirty_paused_since = since;
		vm_dirty_ratio = ratio;
		dirty_background_ratio = bg_ratio;
		vm_dirty_bytes = bytes;
		dirty_background_bytes = bg_bytes;
		dirty_ratelimit_recompute();
	}
};

} // namespace

KTEST(dirty_throttle, position_ratio_is_one_at_the_set_point_and_zero_at_the_limit)
{
	throttle_state_saved saved;
	backing_dev_info strict = {};
	(void)bdi_init(&strict);
	strict.capabilities = BDI_CAP_STRICTLIMIT;
	const unsigned long smoothed = dirty_limit_smoothed;
	dirty_limit_smoothed = 0;
	// Global set point (1000 + (500 + 1000) / 2) / 2 = 875; the device's with a share of
	// 400 and a background share of 200 is 300.
	static const struct {
		unsigned long dirty, bdi_dirty, low, high;
	} cases[] = {
		{875, 4, 2048, 2048},	// few device pages: twice the global ratio, capped
		{750, 4, 2048, 2048},
		{1000, 4, 0, 0},	// at the hard limit
		{875, 400, 0, 0},	// the device at its share
		{875, 300, 1024, 1024},	// both at their set points
		{950, 300, 790, 815},	// past the global set point: below 1.0
	};
	for (const auto &c : cases) {
		const bdi_dirty_state st = {1000, 500, c.dirty, 400, c.bdi_dirty};
		const unsigned long r = bdi_throttle_position(&strict, st);
		KTEST_EXPECT(r >= c.low && r <= c.high);
		if (r < c.low || r > c.high)
			printk("dirty %lu bdi_dirty %lu: ratio %lu\n", c.dirty, c.bdi_dirty, r);
	}
	// An ordinary device far below its share may go faster than 1.0, never at the limit.
	backing_dev_info plain = {};
	(void)bdi_init(&plain);
	KTEST_EXPECT(bdi_throttle_position(&plain, {1000, 500, 875, 400, 10}) > 1024);
	KTEST_EXPECT_EQ(bdi_throttle_position(&plain, {1000, 500, 1000, 400, 10}), 0ul);
	dirty_limit_smoothed = smoothed;
}

KTEST(dirty_throttle, bandwidth_follows_a_long_period_and_skips_an_idle_one)
{
	backing_dev_info bdi = {};
	(void)bdi_init(&bdi);
	const bdi_dirty_state st = {0, 0, 0, 0, 0};	// no threshold: the ratelimit stays
	// 1200 pages written over 600 jiffies: 200 pages a second, taken as the average too.
	bdi.bw_stamp = jiffies - 600;
	bdi.stat[BDI_WRITTEN] = 1200;
	bdi_bandwidth_estimate(&bdi, st, bdi.bw_stamp);
	KTEST_EXPECT_EQ(bdi.write_bw, 200ul);
	KTEST_EXPECT_EQ(bdi.write_bw_avg, 200ul);
	KTEST_EXPECT_EQ(bdi.written_snap, 1200ul);
	KTEST_EXPECT_EQ(bdi.bw_stamp, static_cast<unsigned long>(jiffies));
	// After an idle stretch before the throttle call only the snapshot moves.
	bdi.bw_stamp = jiffies - 300;
	bdi.stat[BDI_WRITTEN] = 5000;
	bdi_bandwidth_estimate(&bdi, st, jiffies);
	KTEST_EXPECT_EQ(bdi.write_bw, 200ul);
	KTEST_EXPECT_EQ(bdi.written_snap, 5000ul);
	// Too soon after the last estimate nothing happens at all.
	bdi.stat[BDI_WRITTEN] = 9000;
	bdi_bandwidth_estimate(&bdi, st, jiffies);
	KTEST_EXPECT_EQ(bdi.written_snap, 5000ul);
}

KTEST(dirty_throttle, dirtiers_run_free_below_the_ceiling_and_pause_at_a_zero_threshold)
{
	throttle_state_saved saved;
	recorded_mapping m;
	KTEST_ASSERT(m.ready());
	KTEST_ASSERT(m.add(0));
	task_struct *task = get_current();
	// A device that accounts nothing is never throttled.
	task->dirtied_pages = 1000;
	task->dirtied_pause = 32;
	address_space unaccounted = {};
	unaccounted.bdi = &noop_backing_dev_info;
	balance_dirty_pages_ratelimited(&unaccounted);
	KTEST_EXPECT_EQ(task->dirtied_pages, 1000u);

	// Default settings and next to nothing dirty: free run, the count starts again.
	balance_dirty_pages_ratelimited(m.mapping);
	KTEST_EXPECT_EQ(task->dirtied_pages, 0u);
	KTEST_EXPECT(task->dirtied_pause >= 1);
	KTEST_EXPECT(u32(jiffies) - task->dirty_paused_since <= 1);

	// Nothing may be dirty: the one dirty page of the device costs a pause.
	m.dirty(0);
	vm_dirty_ratio = 0;
	vm_dirty_bytes = 0;
	dirty_background_ratio = 0;
	dirty_background_bytes = 0;
	dirty_ratelimit_recompute();
	// The page allocator's zone check agrees: the zone is over its share.
	zone *normal = &pgdat.node_zones[ZONE_NORMAL];
	KTEST_EXPECT(!zone_dirty_within_limit(normal));
	task->dirtied_pages = 64;
	task->dirtied_pause = 32;
	const unsigned long start = jiffies;
	balance_dirty_pages_ratelimited(m.mapping);
	KTEST_EXPECT(jiffies - start >= 1);
	KTEST_EXPECT_EQ(task->dirtied_pages, 0u);
	KTEST_EXPECT_EQ(m.write_all(WB_SYNC_ALL), 0);
	vm_dirty_ratio = 20;
	KTEST_EXPECT(zone_dirty_within_limit(normal));
}

} // namespace kernel
