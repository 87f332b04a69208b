// What the dirty-accounting, writeback and throttling files of this folder share.
#pragma once

#include <kernel/pagecache/backing_dev.h>
#include <kernel/types.h>
#include <lib/stats/flex_proportions.h>

namespace kernel {

// Pages dirtied on this processor since its last check, and the dirtied counts of tasks
// that exited (added by the exit path, taken over by the next dirtier).
extern unsigned long cpu_dirtied;
extern unsigned long exited_dirtied;

// The global writeout proportion and its aging timer, set up at start-up.
extern fprop_totals writeout_totals;
void writeout_share_setup();

// The device's dirty share and its background share, as the throttle computes them.
struct bdi_dirty_state {
	unsigned long thresh;
	unsigned long bg_thresh;
	unsigned long dirty;
	unsigned long bdi_thresh;
	unsigned long bdi_dirty;
};

// The position ratio of a device (1024 = 1.0).
[[nodiscard]] unsigned long bdi_throttle_position(backing_dev_info *bdi,
						  const bdi_dirty_state &state);
// The bandwidth and ratelimit estimate; start_time is the throttle call's start.
void bdi_bandwidth_estimate(backing_dev_info *bdi, const bdi_dirty_state &state,
			    unsigned long start_time);

} // namespace kernel
