// Disk statistics of requests: in-flight counts, sectors, completed I/Os, merges and the
// time spent, per partition and, for a partition, also for its whole disk.
#include "../blk.h"

#include <kernel/errno.h>

#include <kernel/block/genhd.h>
#include <kernel/locking/rcupdate.h>
#include <kernel/time/jiffies.h>

namespace kernel {

namespace {

bool
rq_counted(const request *rq)
{
	return rq->target_disk && (rq->command_flags & RQ_IO_STAT) && rq->kind == RQ_KIND_FS;
}

int rq_dir(const request *rq) { return (rq->command_flags & CMD_WRITE) ? 1 : 0; }

disk_part *
whole_disk_of(disk_part *part)
{
	return part->partno ? &part_to_disk(part)->part0 : nullptr;
}

void
round_one(disk_part *part, unsigned long now)
{
	if (part->stamp == now)
		return;
	int in_flight = atomic_read(&part->in_flight[0]) + atomic_read(&part->in_flight[1]);
	if (in_flight) {
		part->dkstats.time_in_queue += unsigned(in_flight) * (now - part->stamp);
		part->dkstats.io_ticks += now - part->stamp;
	}
	part->stamp = now;
}

template <typename Fn>
void
for_part_and_disk(disk_part *part, Fn fn)
{
	fn(part);
	if (disk_part *whole = whole_disk_of(part))
		fn(whole);
}

} // namespace

void
part_round_stats(int cpu, disk_part *part)
{
	(void)cpu;
	unsigned long now = jiffies;
	if (disk_part *whole = whole_disk_of(part))
		round_one(whole, now);
	round_one(part, now);
}

void
blk_account_io_start(request *rq, bool new_io)
{
	if (!rq_counted(rq))
		return;
	const int rw = rq_dir(rq);
	if (!new_io) {
		if (rq->stat_part)
			for_part_and_disk(rq->stat_part, [&](disk_part *p) { p->dkstats.merges[rw]++; });
		return;
	}
	rcu_read_lock();
	disk_part *part = disk_map_sector_rcu(rq->target_disk, rq->sector);
	if (!part_ref_tryget(part)) {
		// The partition is going away: charge the whole disk.
		part = &rq->target_disk->part0;
		(void)part_ref_tryget(part);
	}
	rcu_read_unlock();
	part_round_stats(0, part);
	for_part_and_disk(part, [&](disk_part *p) { atomic_inc(&p->in_flight[rw]); });
	rq->stat_part = part;
}

void
blk_account_io_merge_bio(request *rq)
{
	blk_account_io_start(rq, false);
}

void
blk_account_io_completion(request *rq, unsigned bytes)
{
	if (!rq_counted(rq) || !rq->stat_part)
		return;
	const int rw = rq_dir(rq);
	for_part_and_disk(rq->stat_part, [&](disk_part *p) { p->dkstats.sectors[rw] += bytes >> 9; });
}

void
blk_account_io_done(request *rq)
{
	if (!rq_counted(rq) || !rq->stat_part || (rq->command_flags & RQ_FLUSH_SEQ))
		return;
	const int rw = rq_dir(rq);
	const unsigned long duration = jiffies - rq->alloc_time;
	disk_part *part = rq->stat_part;
	for_part_and_disk(part, [&](disk_part *p) {
		p->dkstats.ios[rw]++;
		p->dkstats.ticks[rw] += duration;
	});
	part_round_stats(0, part);
	for_part_and_disk(part, [&](disk_part *p) { atomic_sub_return(1, &p->in_flight[rw]); });
	rq->stat_part = nullptr;
	part_ref_put(part);
}

void
blk_account_io_merge_request(request *next)
{
	if (!rq_counted(next) || !next->stat_part)
		return;
	disk_part *part = next->stat_part;
	part_round_stats(0, part);
	const int rw = rq_dir(next);
	for_part_and_disk(part, [&](disk_part *p) { atomic_sub_return(1, &p->in_flight[rw]); });
	next->stat_part = nullptr;
	part_ref_put(part);
}

} // namespace kernel
