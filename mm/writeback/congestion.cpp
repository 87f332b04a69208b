// Congestion of backing devices: two state bits per device (async: writes, sync: reads),
// a count of congested devices per side, and one wait queue per side on which reclaim and
// writers sleep until some device of that side leaves congestion or their time is up.
#include <kernel/irq/irqflags.h>
#include <kernel/mm/mmzone.h>
#include <kernel/pagecache/backing_dev.h>
#include <kernel/sched/cond_resched.h>
#include <kernel/sched/sched_sleep.h>
#include <kernel/sched/task_state.h>
#include <kernel/sched/wait.h>
#include <kernel/time/jiffies.h>

namespace kernel {

namespace {

wait_queue_head congestion_queues[2] = {
	{{&congestion_queues[0].task_list, &congestion_queues[0].task_list}},
	{{&congestion_queues[1].task_list, &congestion_queues[1].task_list}},
};
int congested_devices[2];

int
side_of(int sync)
{
	return sync ? 1 : 0;
}

} // namespace

void
set_bdi_congested(backing_dev_info *bdi, int sync)
{
	int side = side_of(sync);
	unsigned long bit = 1ul << (side ? BDI_SYNC_CONGESTED : BDI_ASYNC_CONGESTED);
	if (__atomic_fetch_or(&bdi->state, bit, __ATOMIC_SEQ_CST) & bit)
		return;
	irq_guard guard;
	congested_devices[side]++;
}

void
clear_bdi_congested(backing_dev_info *bdi, int sync)
{
	int side = side_of(sync);
	unsigned long bit = 1ul << (side ? BDI_SYNC_CONGESTED : BDI_ASYNC_CONGESTED);
	if (__atomic_fetch_and(&bdi->state, ~bit, __ATOMIC_SEQ_CST) & bit) {
		irq_guard guard;
		congested_devices[side]--;
	}
	if (waitqueue_active(&congestion_queues[side]))
		wake_up_all(&congestion_queues[side]);
}

int
bdi_is_congested(backing_dev_info *bdi, int bits)
{
	if (bdi->congested_fn)
		return bdi->congested_fn(bdi->congested_data, bits);
	return int(bdi->state & unsigned(bits));
}

int
bdi_congested_count(int sync)
{
	return __atomic_load_n(&congested_devices[side_of(sync)], __ATOMIC_RELAXED);
}

long
congestion_wait(int sync, long timeout)
{
	wait_queue_entry wait = {};
	wait_queue_head *q = &congestion_queues[side_of(sync)];
	prepare_to_wait(q, &wait, TASK_UNINTERRUPTIBLE);
	long left = sched_io_wait_timeout(timeout);
	finish_wait(q, &wait);
	return left;
}

long
wait_iff_congested(zone *z, int sync, long timeout)
{
	if (bdi_congested_count(sync) == 0 || !(z->flags & (1ul << ZONE_CONGESTED))) {
		unsigned long start = jiffies;
		(void)_cond_resched();
		long spent = long(jiffies - start);
		return spent >= timeout ? 0 : timeout - spent;
	}
	return congestion_wait(sync, timeout);
}

} // namespace kernel
