// Throttling of dirtiers. Every task checks after a number of dirtied pages (its
// dirtied_pause, fewer while its device is over its share); a check below the free-run
// ceiling (half-way between the background and the dirty threshold) lets it go on. Above
// it the task is paused for as long as its pages would take at the device's dirty
// ratelimit scaled by the position ratio: 1.0 at the set point, 2.0 far below, 0 at the
// hard limit (a cubic in fixed point with 10 fraction bits). The device's write bandwidth
// and balanced ratelimit are estimated from its dirtied and written counters at most every
// 20 jiffies. Also the reclaim throttle and the laptop-mode timer.
//
// Throttling sleeps: it is called without page locks. The task fields dirtied_pages,
// dirtied_pause and dirty_paused_since are the task's dirtied count, its next check and
// the end of its last pause.
#include <kernel/fs/fs_writeback.h>
#include <kernel/irq/irqflags.h>
#include <kernel/locking/rcupdate.h>
#include <kernel/mm/mmzone.h>
#include <kernel/pagecache/backing_dev.h>
#include <kernel/pagecache/writeback.h>
#include <kernel/sched/sched.h>
#include <kernel/sched/sched_sleep.h>
#include <kernel/sched/task_state.h>
#include <kernel/signal/signal_pending.h>
#include <kernel/time/jiffies.h>
#include <lib/div64.h>

#include "dirty_internal.h"

namespace kernel {

namespace {

constexpr long HZ_TICKS = 100;
constexpr unsigned long BANDWIDTH_INTERVAL = 20;	// jiffies between estimates
constexpr unsigned long MAX_PAUSE = 20;			// jiffies
constexpr unsigned long DIRTY_POLL_THRESH = 32;		// pages
constexpr unsigned long WRITE_BW_PERIOD = 512;		// jiffies, a power of two
constexpr unsigned RATELIMIT_CALC_SHIFT = 10;
constexpr long POS_RATIO_ONE = 1l << RATELIMIT_CALC_SHIFT;

unsigned long limit_update_time;

int
ilog2_or_zero(unsigned long v)
{
	return v ? 31 - __builtin_clz(v) : 0;
}

template <typename T>
T
min3(T a, T b, T c)
{
	T m = a < b ? a : b;
	return m < c ? m : c;
}

template <typename T>
T
max3(T a, T b, T c)
{
	T m = a > b ? a : b;
	return m > c ? m : c;
}

// 1.0 at the set point, 2.0 far below it, 0 at the limit: 1 + ((s - d) / (l - s))^3.
long
pos_ratio_polynom(unsigned long setpoint, unsigned long dirty, unsigned long limit)
{
	s64 x = div64_s64((s64(setpoint) - s64(dirty)) * POS_RATIO_ONE, s64((limit - setpoint) | 1));
	s64 ratio = x;
	ratio = (ratio * x) >> RATELIMIT_CALC_SHIFT;
	ratio = (ratio * x) >> RATELIMIT_CALC_SHIFT;
	ratio += POS_RATIO_ONE;
	if (ratio < 0)
		return 0;
	if (ratio > 2 * POS_RATIO_ONE)
		return 2 * POS_RATIO_ONE;
	return long(ratio);
}

unsigned long
freerun_ceiling(unsigned long thresh, unsigned long bg_thresh)
{
	return (thresh + bg_thresh) / 2;
}

unsigned long
hard_dirty_limit(unsigned long thresh)
{
	return thresh > dirty_limit_smoothed ? thresh : dirty_limit_smoothed;
}

// The global limit follows a falling threshold slowly, a rising one at once.
void
global_limit_update(unsigned long thresh, unsigned long dirty, unsigned long now)
{
	if (limit_update_time && time_before(now, limit_update_time + BANDWIDTH_INTERVAL))
		return;
	unsigned long limit = dirty_limit_smoothed;
	if (limit < thresh) {
		limit = thresh;
	} else {
		unsigned long t = thresh > dirty ? thresh : dirty;
		if (limit > t)
			limit -= (limit - t) >> 5;
	}
	dirty_limit_smoothed = limit;
	limit_update_time = now;
}

void
ratelimit_update(backing_dev_info *bdi, const bdi_dirty_state &st, unsigned long elapsed,
		 unsigned long dirtied)
{
	unsigned long freerun = freerun_ceiling(st.thresh, st.bg_thresh);
	unsigned long limit = hard_dirty_limit(st.thresh);
	unsigned long setpoint = (freerun + limit) / 2;
	unsigned long dirty = st.dirty;
	unsigned long ratelimit = bdi->dirty_rate_limit;
	unsigned long dirty_rate = static_cast<unsigned long>(div_u64(u64(dirtied - bdi->dirtied_snap) * HZ_TICKS, u32(elapsed)));
	unsigned long pos_ratio = bdi_throttle_position(bdi, st);
	unsigned long task_ratelimit = static_cast<unsigned long>((u64(ratelimit) * pos_ratio) >> RATELIMIT_CALC_SHIFT) + 1;
	unsigned long balanced = static_cast<unsigned long>(div_u64(u64(task_ratelimit) * bdi->write_bw_avg, u32(dirty_rate | 1)));
	if (balanced > bdi->write_bw_avg)
		balanced = bdi->write_bw_avg;
	if (bdi->capabilities & BDI_CAP_STRICTLIMIT) {
		dirty = st.bdi_dirty;
		if (st.bdi_dirty < 8)
			setpoint = st.bdi_dirty + 1;
		else
			setpoint = (st.bdi_thresh + bdi_dirty_share(bdi, st.bg_thresh)) / 2;
	}
	unsigned long step = 0;
	if (dirty < setpoint) {
		unsigned long x = min3(bdi->balanced_rate_limit, balanced, task_ratelimit);
		if (ratelimit < x)
			step = x - ratelimit;
	} else {
		unsigned long x = max3(bdi->balanced_rate_limit, balanced, task_ratelimit);
		if (ratelimit > x)
			step = ratelimit - x;
	}
	// Small steps when the ratelimit is large relative to them, so that it settles.
	unsigned long shift = ratelimit / (2 * step + 1);
	step = shift >= 32 ? 0 : step >> shift;
	step = (step + 7) / 8;
	if (ratelimit < balanced)
		ratelimit += step;
	else
		ratelimit -= step < ratelimit ? step : ratelimit;
	bdi->dirty_rate_limit = ratelimit ? ratelimit : 1;
	bdi->balanced_rate_limit = balanced;
}

void
write_bandwidth_update(backing_dev_info *bdi, unsigned long elapsed, unsigned long written)
{
	unsigned long avg = bdi->write_bw_avg;
	unsigned long old = bdi->write_bw;
	u64 bw = u64(written - bdi->written_snap) * HZ_TICKS;
	if (elapsed > WRITE_BW_PERIOD) {
		bw = div_u64(bw, u32(elapsed));
		avg = static_cast<unsigned long>(bw);
	} else {
		bw += u64(old) * (WRITE_BW_PERIOD - elapsed);
		bw >>= 9;	// / WRITE_BW_PERIOD
		if (avg > old && old >= bw)
			avg -= (avg - old) >> 3;
		if (avg < old && old <= bw)
			avg += (old - avg) >> 3;
	}
	bdi->write_bw = static_cast<unsigned long>(bw);
	bdi->write_bw_avg = avg;
}

// The device's share of the thresholds and its own dirty and writeback pages.
void
bdi_dirty_values(backing_dev_info *bdi, unsigned long dirty_thresh, unsigned long bg_thresh,
		 unsigned long *bdi_thresh, unsigned long *bdi_dirty, unsigned long *bdi_bg)
{
	*bdi_thresh = bdi_dirty_share(bdi, dirty_thresh);
	if (bdi_bg)
		*bdi_bg = dirty_thresh ? static_cast<unsigned long>(div_u64(u64(*bdi_thresh) * bg_thresh, u32(dirty_thresh))) : 0;
	irq_guard guard;
	*bdi_dirty = static_cast<unsigned long>(bdi->stat[BDI_RECLAIMABLE] + bdi->stat[BDI_WRITEBACK]);
}

unsigned long
dirty_poll_interval(unsigned long dirty, unsigned long thresh)
{
	if (thresh > dirty)
		return 1ul << (ilog2_or_zero(thresh - dirty) >> 1);
	return 1;
}

long
bdi_max_pause(backing_dev_info *bdi, unsigned long bdi_dirty)
{
	unsigned long t = bdi_dirty / (1 + bdi->write_bw_avg / 16) + 1;
	return long(t < MAX_PAUSE ? t : MAX_PAUSE);
}

// The shortest worthwhile pause and the pages to dirty before the next check.
long
bdi_min_pause(backing_dev_info *bdi, long max_pause, unsigned long task_ratelimit,
	      unsigned long ratelimit, unsigned long *pages_out)
{
	int hi = ilog2_or_zero(bdi->write_bw_avg);
	int lo = ilog2_or_zero(ratelimit);
	long t = 1 + (hi > lo ? (long(hi - lo) * 10 * HZ_TICKS) / 1024 : 0);
	if (t > 1 + max_pause / 2)
		t = 1 + max_pause / 2;
	unsigned long pages = ratelimit * static_cast<unsigned long>(t) / 128;
	if (pages < DIRTY_POLL_THRESH) {
		t = max_pause;
		pages = ratelimit * static_cast<unsigned long>(t) / 128;
		if (pages > DIRTY_POLL_THRESH) {
			pages = DIRTY_POLL_THRESH;
			t = long(HZ_TICKS * DIRTY_POLL_THRESH / ratelimit);
		}
	}
	if (long(HZ_TICKS * pages / (task_ratelimit + 1)) > max_pause) {
		t = max_pause;
		pages = task_ratelimit * static_cast<unsigned long>(t) / 128;
	}
	*pages_out = pages;
	return pages >= DIRTY_POLL_THRESH ? 1 + t / 2 : t;
}

void
dirty_pause_sleep(long pause)
{
	set_current_state(TASK_KILLABLE);
	(void)sched_io_wait_timeout(pause);
}

// The throttle loop of one check.
void
balance_dirty_pages(backing_dev_info *bdi, unsigned long pages_dirtied)
{
	task_struct *task = get_current();
	bool strict = bdi->capabilities & BDI_CAP_STRICTLIMIT;
	unsigned long start_time = jiffies;
	unsigned long nr_reclaimable = 0, background_thresh = 0, dirty_thresh = 0;
	bool exceeded = false;
	for (;;) {
		unsigned long now = jiffies;
		nr_reclaimable = static_cast<unsigned long>(global_page_state(NR_FILE_DIRTY) +
							    global_page_state(NR_UNSTABLE_NFS));
		unsigned long nr_dirty = nr_reclaimable + static_cast<unsigned long>(global_page_state(NR_WRITEBACK));
		dirty_thresholds_compute(&background_thresh, &dirty_thresh);
		unsigned long bdi_thresh = 0, bdi_dirty = 0, bdi_bg = 0;
		unsigned long dirty, thresh, bg;
		if (strict) {
			bdi_dirty_values(bdi, dirty_thresh, background_thresh, &bdi_thresh, &bdi_dirty, &bdi_bg);
			dirty = bdi_dirty;
			thresh = bdi_thresh;
			bg = bdi_bg;
		} else {
			dirty = nr_dirty;
			thresh = dirty_thresh;
			bg = background_thresh;
		}
		if (dirty <= freerun_ceiling(thresh, bg)) {
			task->dirty_paused_since = u32(now);
			task->dirtied_pages = 0;
			task->dirtied_pause = u32(dirty_poll_interval(dirty, thresh));
			break;
		}
		if (!writeback_in_progress(bdi))
			bdi_background_writeback_start(bdi);
		if (!strict)
			bdi_dirty_values(bdi, dirty_thresh, background_thresh, &bdi_thresh, &bdi_dirty, nullptr);
		exceeded = bdi_dirty > bdi_thresh && (nr_dirty > dirty_thresh || strict);
		if (exceeded && !bdi->over_limit)
			bdi->over_limit = 1;
		bdi_dirty_state state = {dirty_thresh, background_thresh, nr_dirty, bdi_thresh, bdi_dirty};
		if (now - bdi->bw_stamp >= BANDWIDTH_INTERVAL)
			bdi_bandwidth_estimate(bdi, state, start_time);

		unsigned long ratelimit = bdi->dirty_rate_limit;
		unsigned long pos_ratio = bdi_throttle_position(bdi, state);
		unsigned long task_ratelimit = static_cast<unsigned long>((u64(ratelimit) * pos_ratio) >> RATELIMIT_CALC_SHIFT);
		long max_pause = bdi_max_pause(bdi, bdi_dirty);
		unsigned long next_pages;
		long min_pause = bdi_min_pause(bdi, max_pause, task_ratelimit, ratelimit, &next_pages);
		long pause;
		if (task_ratelimit == 0) {
			pause = max_pause;
		} else {
			long period = long(HZ_TICKS * pages_dirtied / task_ratelimit);
			pause = period;
			if (task->dirty_paused_since)
				pause -= long(now - task->dirty_paused_since);
			if (pause < min_pause) {
				if (pause < -HZ_TICKS) {
					task->dirty_paused_since = u32(now);
					task->dirtied_pages = 0;
				} else if (period) {
					task->dirty_paused_since += u32(period);
					task->dirtied_pages = 0;
				} else if (task->dirtied_pause <= pages_dirtied) {
					task->dirtied_pause += u32(pages_dirtied);
				}
				break;
			}
			if (pause > max_pause) {
				long extra = pause - max_pause;
				now += static_cast<unsigned long>(extra < max_pause ? extra : max_pause);
				pause = max_pause;
			}
		}
		dirty_pause_sleep(pause);
		task->dirty_paused_since = u32(now + static_cast<unsigned long>(pause));
		task->dirtied_pages = 0;
		task->dirtied_pause = u32(next_pages);
		if (task_ratelimit || bdi_dirty <= 1 || fatal_signal_pending(task))
			break;
	}
	if (!exceeded && bdi->over_limit)
		bdi->over_limit = 0;
	if (writeback_in_progress(bdi) || laptop_mode)
		return;
	if (nr_reclaimable > background_thresh)
		bdi_background_writeback_start(bdi);
}

} // namespace

unsigned long
bdi_throttle_position(backing_dev_info *bdi, const bdi_dirty_state &st)
{
	unsigned long freerun = freerun_ceiling(st.thresh, st.bg_thresh);
	unsigned long limit = hard_dirty_limit(st.thresh);
	if (st.dirty >= limit)
		return 0;
	unsigned long setpoint = (freerun + limit) / 2;
	unsigned long pos_ratio = static_cast<unsigned long>(pos_ratio_polynom(setpoint, st.dirty, limit));
	unsigned long bdi_thresh = st.bdi_thresh;
	unsigned long bdi_dirty = st.bdi_dirty;

	if (bdi->capabilities & BDI_CAP_STRICTLIMIT) {
		if (bdi_dirty < 8)
			return pos_ratio * 2 < 2 * POS_RATIO_ONE ? pos_ratio * 2 : 2 * POS_RATIO_ONE;
		if (bdi_dirty >= bdi_thresh)
			return 0;
		unsigned long bdi_bg = st.thresh ? static_cast<unsigned long>(div_u64(u64(bdi_thresh) * st.bg_thresh, u32(st.thresh))) : 0;
		unsigned long bdi_setpoint = (bdi_thresh + bdi_bg) / 2;
		if (bdi_setpoint == 0 || bdi_setpoint == bdi_thresh)
			return 0;
		unsigned long bdi_ratio = static_cast<unsigned long>(pos_ratio_polynom(bdi_setpoint, bdi_dirty, bdi_thresh));
		return pos_ratio < bdi_ratio ? pos_ratio : bdi_ratio;
	}

	// The device's own control line: it crosses 1.0 at the device's set point and falls to
	// 0 at x_intercept, a span that widens with the device's write bandwidth.
	if (bdi_thresh > st.thresh)
		bdi_thresh = st.thresh;
	unsigned long floor = (limit - st.dirty) / 8;
	if (bdi_thresh < floor)
		bdi_thresh = floor;
	u64 x = div_u64(u64(bdi_thresh) << 16, u32(st.thresh | 1));
	unsigned long bdi_setpoint = static_cast<unsigned long>((u64(setpoint) * x) >> 16);
	unsigned long gap = st.thresh > bdi_thresh ? st.thresh - bdi_thresh : 0;
	unsigned long span = static_cast<unsigned long>((u64(gap + 8 * bdi->write_bw_avg) * x) >> 16);
	unsigned long x_intercept = bdi_setpoint + span;
	if (bdi_dirty < x_intercept - span / 4)
		pos_ratio = static_cast<unsigned long>(div_u64(u64(pos_ratio) * (x_intercept - bdi_dirty), u32(span | 1)));
	else
		pos_ratio /= 4;
	// A device far below its share may go faster, so that it fills up to a useful level.
	unsigned long reserve = bdi_thresh / 2;
	if (bdi_dirty < reserve) {
		if (bdi_dirty > reserve / 8)
			pos_ratio = static_cast<unsigned long>(div_u64(u64(pos_ratio) * reserve, u32(bdi_dirty)));
		else
			pos_ratio *= 8;
	}
	return pos_ratio;
}

void
bdi_bandwidth_estimate(backing_dev_info *bdi, const bdi_dirty_state &st, unsigned long start_time)
{
	unsigned long now = jiffies;
	unsigned long elapsed = now - bdi->bw_stamp;
	if (elapsed < BANDWIDTH_INTERVAL)
		return;
	unsigned long dirtied = static_cast<unsigned long>(bdi_stat_read(bdi, BDI_DIRTIED));
	unsigned long written = static_cast<unsigned long>(bdi_stat_read(bdi, BDI_WRITTEN));
	// After an idle period only the snapshot is taken: the counters say nothing of a rate.
	if (!(elapsed > 100 && time_before(bdi->bw_stamp, start_time))) {
		if (st.thresh) {
			global_limit_update(st.thresh, st.dirty, now);
			ratelimit_update(bdi, st, elapsed, dirtied);
		}
		write_bandwidth_update(bdi, elapsed, written);
	}
	bdi->dirtied_snap = dirtied;
	bdi->written_snap = written;
	bdi->bw_stamp = now;
}

void
balance_dirty_pages_ratelimited(address_space *mapping)
{
	backing_dev_info *bdi = mapping_bdi(mapping);
	task_struct *task = get_current();
	if (!bdi_cap_account_dirty(bdi) || !task)
		return;
	unsigned long ratelimit = task->dirtied_pause;
	if (bdi->over_limit && ratelimit > 8)
		ratelimit = 8;
	{
		irq_guard guard;
		if (task->dirtied_pages >= ratelimit) {
			cpu_dirtied = 0;
		} else if (cpu_dirtied >= dirty_check_pages) {
			cpu_dirtied = 0;
			ratelimit = 0;
		}
		// Pages dirtied by tasks that exited count against the next dirtier.
		if (exited_dirtied > 0 && task->dirtied_pages < ratelimit) {
			unsigned long take = ratelimit - task->dirtied_pages;
			if (take > exited_dirtied)
				take = exited_dirtied;
			exited_dirtied -= take;
			task->dirtied_pages += u32(take);
		}
	}
	if (task->dirtied_pages >= ratelimit)
		balance_dirty_pages(bdi, task->dirtied_pages);
}

void
reclaim_writeback_throttle(unsigned gfp_mask)
{
	constexpr unsigned GFP_IO_AND_FS = 0x40 | 0x80;
	for (;;) {
		unsigned long background, dirty;
		dirty_thresholds_compute(&background, &dirty);
		unsigned long t = dirty > dirty_limit_smoothed ? dirty : dirty_limit_smoothed;
		t += t / 10;
		if (static_cast<unsigned long>(global_page_state(NR_UNSTABLE_NFS) + global_page_state(NR_WRITEBACK)) <= t)
			break;
		(void)congestion_wait(0, HZ_TICKS / 10);
		if ((gfp_mask & GFP_IO_AND_FS) != GFP_IO_AND_FS)
			break;
	}
}

void
bdi_laptop_timer_rearm(backing_dev_info *bdi)
{
	(void)mod_timer(&bdi->laptop_mode_wb_timer, jiffies + static_cast<unsigned long>(laptop_mode));
}

void
bdi_laptop_timers_cancel()
{
	rcu_read_lock();
	backing_dev_info *bdi;
	list_for_each_entry(bdi, &backing_dev_list, bdi_list)
		(void)del_timer(&bdi->laptop_mode_wb_timer);
	rcu_read_unlock();
}

void
laptop_timer_fire(unsigned long data)
{
	auto *bdi = reinterpret_cast<backing_dev_info *>(data);
	if (!bdi_dirty_lists_nonempty(bdi))
		return;
	long pages = long(global_page_state(NR_FILE_DIRTY) + global_page_state(NR_UNSTABLE_NFS));
	bdi_writeback_start(bdi, pages, 1, WB_REASON_LAPTOP_TIMER);
}

} // namespace kernel
