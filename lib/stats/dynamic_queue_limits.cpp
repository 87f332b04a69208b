// Dynamic queue limits: on every completion the limit grows when the queue ran dry while
// work was pending (starvation), and shrinks by the smallest slack seen over a hold time
// when the queue kept more than the device consumed. Counters wrap, so every comparison is
// a signed difference. Callers hold the owner's completion lock.
#include <lib/env.h>
#include <lib/stats/dynamic_queue_limits.h>

namespace kernel {

namespace {

// a - b when that is positive as a signed difference, else 0.
unsigned int
posdiff(unsigned int a, unsigned int b)
{
	return static_cast<int>(a - b) > 0 ? a - b : 0;
}

bool
after_eq(unsigned int a, unsigned int b)
{
	return static_cast<int>(a - b) >= 0;
}

void
restart_slack_window(dql *d)
{
	d->slack_start_time = jiffies;
	d->lowest_slack = 0xffffffffu;
}

} // namespace

void
dql_completed(dql *d, unsigned int count)
{
	unsigned int num_queued = d->num_queued;
	// Completing more than was queued is a driver bug that would corrupt every later limit.
	if (count > num_queued - d->num_completed)
		panic("dql: more bytes completed than outstanding: %u\n", count);

	unsigned int completed = d->num_completed + count;
	unsigned int limit = d->limit;
	unsigned int ovlimit = posdiff(num_queued - d->num_completed, limit);
	unsigned int inprogress = num_queued - completed;
	unsigned int prev_inprogress = d->prev_num_queued - d->num_completed;
	bool all_prev_completed = after_eq(completed, d->prev_num_queued);

	if ((ovlimit && !inprogress) || (d->prev_ovlimit && all_prev_completed)) {
		// Starved: the device went idle although more could have been queued.
		limit += posdiff(completed, d->prev_num_queued) + d->prev_ovlimit;
		restart_slack_window(d);
	} else if (inprogress && prev_inprogress && !all_prev_completed) {
		unsigned int slack = posdiff(limit + d->prev_ovlimit, 2 * (completed - d->num_completed));
		unsigned int slack_last_objs =
			d->prev_ovlimit ? posdiff(d->prev_last_obj_cnt, d->prev_ovlimit) : 0;
		if (slack_last_objs > slack)
			slack = slack_last_objs;
		if (slack < d->lowest_slack)
			d->lowest_slack = slack;
		if (time_after(jiffies, d->slack_start_time + d->slack_hold_time)) {
			limit = posdiff(limit, d->lowest_slack);
			restart_slack_window(d);
		}
	}

	if (limit < d->min_limit)
		limit = d->min_limit;
	if (limit > d->max_limit)
		limit = d->max_limit;
	if (limit != d->limit) {
		d->limit = limit;
		ovlimit = 0;
	}

	d->adj_limit = limit + completed;
	d->prev_ovlimit = ovlimit;
	d->prev_last_obj_cnt = d->last_obj_cnt;
	d->num_completed = completed;
	d->prev_num_queued = num_queued;
}

void
dql_reset(dql *d)
{
	d->limit = 0;
	d->num_queued = 0;
	d->num_completed = 0;
	d->last_obj_cnt = 0;
	d->prev_num_queued = 0;
	d->prev_last_obj_cnt = 0;
	d->prev_ovlimit = 0;
	restart_slack_window(d);
}

void
dql_init(dql *d, unsigned int hold_time)
{
	d->max_limit = DQL_MAX_LIMIT;
	d->min_limit = 0;
	d->slack_hold_time = hold_time;
	dql_reset(d);
}

} // namespace kernel
