// How much memory may be dirty page cache: the vm.dirty_* settings with their sysctl
// handlers, the global background and dirty thresholds over dirtyable memory, a zone's share
// (for the page allocator), a backing device's share (by its part of recent writeouts and
// its min/max ratios), and the per-processor check interval derived from the threshold.
#include <kernel/errno.h>
#include <kernel/irq/bottom_half.h>
#include <kernel/mm/mm_init.h>
#include <kernel/mm/mmzone.h>
#include <kernel/pagecache/backing_dev.h>
#include <kernel/pagecache/writeback.h>
#include <kernel/sched/sched.h>
#include <kernel/sched/task_state.h>
#include <kernel/sysctl/sysctl.h>
#include <lib/compiler.h>
#include <lib/div64.h>

#include "backing_dev_internal.h"
#include "dirty_internal.h"

namespace kernel {

// Turns the dirty settings into page counts and shares them out. Each limit has a percentage and a
// byte form; a nonzero byte value wins, and the sysctl handlers clear the one form when the other
// is set. dirty_thresholds_compute yields the global pair of thresholds, from which the check
// interval is derived and of which bdi_dirty_share gives a device its part. The ratio setters
// change a device's limits with bottom halves disabled and keep the sum of all minimum ratios in
// step.
int dirty_background_ratio = 10;
unsigned long dirty_background_bytes;
int vm_dirty_ratio = 20;
unsigned long vm_dirty_bytes;
// In hundredths of a second: bdi_writeback_work_schedule multiplies by 10 for milliseconds, so 500
// means 5 seconds.
int dirty_writeback_interval = 500;
int dirty_expire_interval = 3000;
int laptop_mode;
int block_dump;

unsigned long dirty_check_pages = 32;
unsigned long dirty_limit_smoothed;
// Kept below 100 by bdi_min_ratio_set, so that 100 minus the sum in bdi_dirty_share stays
// positive.
unsigned int bdi_min_ratio_sum;

namespace {

// Tasks that clean memory for others (less-throttle) and real-time tasks get a quarter more.
constexpr u32 TF_LESS_THROTTLE = 0x100000;

bool
current_throttles_less()
{
	task_struct *task = get_current();
	// Priorities below 100 are the real-time ones. Without a current task the ordinary limits
	// apply.
	return task && ((task->task_flags & TF_LESS_THROTTLE) || task->prio < 100);
}

unsigned long
pages_of_bytes(unsigned long bytes)
{
	// Rounds up, so a setting of 1 byte still gives one page and 4097 bytes give two.
	return (bytes + 4095) / 4096;
}

unsigned long
zone_dirtyable_memory(const zone *z)
{
	unsigned long free = static_cast<unsigned long>(zone_page_state(z, NR_FREE_PAGES));
	// The reserve is capped at the free pages, or the unsigned subtraction below would wrap: with
	// 100 free and 300 reserved, free memory adds 0.
	unsigned long reserve = z->dirty_balance_reserve < free ? z->dirty_balance_reserve : free;
	return free - reserve + static_cast<unsigned long>(zone_page_state(z, NR_INACTIVE_FILE)) +
	       static_cast<unsigned long>(zone_page_state(z, NR_ACTIVE_FILE));
}

} // namespace

unsigned long
dirtyable_memory_global()
{
	unsigned long free = static_cast<unsigned long>(global_page_state(NR_FREE_PAGES));
	unsigned long reserve = dirty_reserve_pages < free ? dirty_reserve_pages : free;
	// The added page keeps the total above zero, as zone_dirty_within_limit divides by it.
	return free - reserve + static_cast<unsigned long>(global_page_state(NR_INACTIVE_FILE)) +
	       static_cast<unsigned long>(global_page_state(NR_ACTIVE_FILE)) + 1;
}

// With 1000 dirtyable pages and ratios of 10 and 20, the background threshold is 100 and the dirty
// one 200; a task that throttles less gets 125 and 250.
void
dirty_thresholds_compute(unsigned long *pbackground, unsigned long *pdirty)
{
	unsigned long available = dirtyable_memory_global();
	unsigned long dirty = vm_dirty_bytes ? pages_of_bytes(vm_dirty_bytes)
					     : div_u64(u64(unsigned(vm_dirty_ratio)) * available, 100);
	unsigned long background = dirty_background_bytes
					   ? pages_of_bytes(dirty_background_bytes)
					   : div_u64(u64(unsigned(dirty_background_ratio)) * available, 100);
	// Background writeback has to start before writers are throttled, so a background setting at
	// or above the dirty one falls to half of it. The two settings are written separately and can
	// cross.
	if (background >= dirty)
		background = dirty / 2;
	if (current_throttles_less()) {
		background += background / 4;
		dirty += dirty / 4;
	}
	*pbackground = background;
	*pdirty = dirty;
}

bool
zone_dirty_within_limit(zone *z)
{
	unsigned long dirtyable = zone_dirtyable_memory(z);
	unsigned long limit;
	// A byte limit covers all memory, so the zone gets the part that matches its share of
	// dirtyable memory: of 200 pages, a zone with half of that memory gets 100. A ratio applies to
	// the zone's own memory directly.
	if (vm_dirty_bytes)
		limit = div_u64(u64(pages_of_bytes(vm_dirty_bytes)) * dirtyable, u32(dirtyable_memory_global()));
	else
		limit = div_u64(u64(unsigned(vm_dirty_ratio)) * dirtyable, 100);
	if (current_throttles_less())
		limit += limit / 4;
	// Pages under writeback and unstable NFS pages count too, as they are not yet clean.
	unsigned long used = static_cast<unsigned long>(zone_page_state(z, NR_FILE_DIRTY) +
					   zone_page_state(z, NR_UNSTABLE_NFS) +
					   zone_page_state(z, NR_WRITEBACK));
	return used <= limit;
}

unsigned long
bdi_dirty_share(backing_dev_info *bdi, unsigned long dirty)
{
	unsigned long numerator = 0, denominator = 1;
	bdi_writeout_fraction(bdi, &numerator, &denominator);
	if (!denominator)
		denominator = 1;
	// The minimum ratios of all devices are set aside first, and the rest is split by recent
	// writeout. With dirty 1000, a sum of 20, a fraction of 1/4 and an own minimum of 10, the
	// device gets 800 / 4 + 100 = 300. A max_ratio of 25 would cap that at 250.
	u64 share = div_u64(u64(dirty) * (100 - bdi_min_ratio_sum), 100);
	share = div64_u64(share * numerator, denominator);
	share += div_u64(u64(dirty) * bdi->min_ratio, 100);
	u64 cap = div_u64(u64(dirty) * bdi->max_ratio, 100);
	return static_cast<unsigned long>(share > cap ? cap : share);
}

int
bdi_min_ratio_set(backing_dev_info *bdi, unsigned int ratio)
{
	int ret = 0;
	local_bh_disable();
	if (ratio > bdi->max_ratio) {
		ret = -EINVAL;
	} else if (ratio > bdi->min_ratio) {
		// Only the increase is tested against the sum, since the old ratio is already in it. With
		// a sum of 90, going from 5 to 14 gives 99 and passes; going to 15 gives 100 and is
		// refused, leaving everything as it was.
		unsigned int delta = ratio - bdi->min_ratio;
		if (bdi_min_ratio_sum + delta < 100) {
			bdi_min_ratio_sum += delta;
			bdi->min_ratio = ratio;
		} else {
			ret = -EINVAL;
		}
	} else {
		// Lowering cannot fail; bdi_unregister relies on this when it sets 0 to give the device's
		// part back.
		bdi_min_ratio_sum -= bdi->min_ratio - ratio;
		bdi->min_ratio = ratio;
	}
	local_bh_enable();
	return ret;
}

int
bdi_set_max_ratio(backing_dev_info *bdi, unsigned int ratio)
{
	if (ratio > 100)
		return -EINVAL;
	int ret = 0;
	local_bh_disable();
	if (bdi->min_ratio > ratio) {
		ret = -EINVAL;
	} else {
		bdi->max_ratio = ratio;
		// The same limit as a fixed-point fraction, changed together with max_ratio so that the
		// two agree.
		bdi->max_share_frac = (FPROP_FRAC_BASE * ratio) / 100;
	}
	local_bh_enable();
	return ret;
}

void
dirty_ratelimit_recompute()
{
	unsigned long background, dirty;
	dirty_thresholds_compute(&background, &dirty);
	dirty_limit_smoothed = dirty;
	// One thirty-second of the threshold, but at least 16 pages: 3200 gives 100, while 320 would
	// give 10 and is raised to 16.
	dirty_check_pages = dirty / 32;
	if (dirty_check_pages < 16)
		dirty_check_pages = 16;
}

// ---- The sysctl handlers: a byte setting and its ratio exclude each other ----

int
dirty_background_ratio_handler(const sysctl_table *table, int write, user_ptr<void> buffer,
			       size_t *lenp, s64 *ppos)
{
	int ret = proc_dointvec_minmax(table, write, buffer, lenp, ppos);
	// A byte value left in place would override the new ratio.
	if (ret == 0 && write)
		dirty_background_bytes = 0;
	return ret;
}

namespace {

// A byte setting outside its bounds is refused with -EINVAL rather than skipped in silence,
// so that the writer learns that nothing changed.
int
bytes_setting_handle(const sysctl_table *table, int write, user_ptr<void> buffer, size_t *lenp,
		     s64 *ppos)
{
	if (!write)
		return proc_doulongvec_minmax(table, write, buffer, lenp, ppos);
	auto *target = static_cast<unsigned long *>(table->data);
	unsigned long value = *target;
	// Parsing goes into a local through a copy of the table without bounds, so an out-of-range
	// number reaches the test below and the live setting stays untouched until it has passed.
	sysctl_table unbounded = *table;
	unbounded.data = &value;
	unbounded.extra1 = nullptr;
	unbounded.extra2 = nullptr;
	int ret = proc_doulongvec_minmax(&unbounded, write, buffer, lenp, ppos);
	if (ret)
		return ret;
	const auto *min = static_cast<const unsigned long *>(table->extra1);
	const auto *max = static_cast<const unsigned long *>(table->extra2);
	// A null bound means no limit on that side.
	if ((min && value < *min) || (max && value > *max))
		return -EINVAL;
	*target = value;
	return 0;
}

} // namespace

int
dirty_background_bytes_handler(const sysctl_table *table, int write, user_ptr<void> buffer,
			       size_t *lenp, s64 *ppos)
{
	int ret = bytes_setting_handle(table, write, buffer, lenp, ppos);
	if (ret == 0 && write)
		dirty_background_ratio = 0;
	return ret;
}

int
dirty_ratio_handler(const sysctl_table *table, int write, user_ptr<void> buffer, size_t *lenp,
		    s64 *ppos)
{
	int old = vm_dirty_ratio;
	int ret = proc_dointvec_minmax(table, write, buffer, lenp, ppos);
	// Writing the ratio already in force changes nothing. After a byte limit was set the ratio
	// stands at 0, so any other ratio counts as a change.
	if (ret == 0 && write && vm_dirty_ratio != old) {
		dirty_ratelimit_recompute();
		vm_dirty_bytes = 0;
	}
	return ret;
}

int
dirty_bytes_handler(const sysctl_table *table, int write, user_ptr<void> buffer, size_t *lenp,
		    s64 *ppos)
{
	unsigned long old = vm_dirty_bytes;
	int ret = bytes_setting_handle(table, write, buffer, lenp, ppos);
	// A refused or unchanged value leaves the ratio as it is.
	if (ret == 0 && write && vm_dirty_bytes != old) {
		dirty_ratelimit_recompute();
		vm_dirty_ratio = 0;
	}
	return ret;
}

// Written as is; a write that cannot be parsed or copied is reported, not taken as done.
int
dirty_writeback_centisecs_handler(const sysctl_table *table, int write, user_ptr<void> buffer,
				  size_t *lenp, s64 *ppos)
{
	// Nothing is rescheduled here: the interval is read when work is next queued, and work already
	// queued keeps its delay.
	return proc_dointvec(table, write, buffer, lenp, ppos);
}

__init void
writeback_boot_setup()
{
	// default_bdi_init makes the same test, so whichever runs first sets the devices up and the
	// other does not reset their lists.
	if (!bdi_set_up(&default_backing_dev_info))
		bdi_builtin_devices_setup();
	dirty_ratelimit_recompute();
	writeout_share_setup();
}

} // namespace kernel
