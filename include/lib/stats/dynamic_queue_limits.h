// Dynamic queue limits: how many bytes a transmit queue may hold so that the device never
// starves but no more is buffered than it needs. One queuing path and one completion path,
// both under the owner's queue locks, update a record.
#pragma once

#include <lib/types.h>

namespace kernel {

struct dql {
	// The queuing side.
	unsigned int num_queued;	// bytes ever queued
	unsigned int adj_limit;		// limit + num_completed
	unsigned int last_obj_cnt;	// bytes of the last queuing

	// The completion side.
	unsigned int limit;
	unsigned int num_completed;	// bytes ever completed
	unsigned int prev_ovlimit;
	unsigned int prev_num_queued;
	unsigned int prev_last_obj_cnt;
	unsigned int lowest_slack;
	unsigned long slack_start_time;	// ticks

	// Settings.
	unsigned int max_limit;
	unsigned int min_limit;
	unsigned int slack_hold_time;	// ticks
};

// Half of the 32-bit range, less the largest object.
constexpr unsigned int DQL_MAX_OBJECT = 0x0fffffff;
constexpr unsigned int DQL_MAX_LIMIT = 0xffffffffu / 2 - DQL_MAX_OBJECT;
static_assert(DQL_MAX_LIMIT == 0x70000000);

void dql_init(dql *d, unsigned int hold_time);
void dql_reset(dql *d);
void dql_completed(dql *d, unsigned int count);

// The queuing side's part: count bytes were handed to the device.
inline void
dql_queued(dql *d, unsigned int count)
{
	d->last_obj_cnt = count;
	d->num_queued += count;
}

// Bytes that may still be queued; negative once over the limit.
inline int
dql_avail(const dql *d)
{
	return static_cast<int>(d->adj_limit - d->num_queued);
}

} // namespace kernel
