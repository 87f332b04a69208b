// The sysctls of real-time throttling and the round-robin slice: "sched_rt_period_us" and
// "sched_rt_runtime_us" (one handler, validated together and against the deadline
// bandwidth already admitted) and "sched_rr_timeslice_ms".
//
// Lock: each handler is serialised by a mutex of its own; the run-queue values change with
// interrupts off.
#include <kernel/errno.h>
#include <kernel/irq/irqflags.h>
#include <kernel/locking/mutex.h>
#include <kernel/sysctl/sysctl.h>
#include <kernel/time/time.h>

#include "../sched.h"

namespace kernel {

namespace {

mutex rt_sysctl_lock = MUTEX_INITIALIZER(rt_sysctl_lock);
mutex rr_sysctl_lock = MUTEX_INITIALIZER(rr_sysctl_lock);

// The bandwidth the new values allow the deadline class.
u64
rt_values_bandwidth(int period_us, int runtime_us)
{
	if (runtime_us == -1)
		return BW_UNIT;
	return bandwidth_ratio(u64(u32(period_us)) * 1000, u64(u32(runtime_us)) * 1000);
}

int
rt_values_check(int period_us, int runtime_us)
{
	if (period_us == 0)
		return -EINVAL;
	// Compared unsigned, so that any negative runtime other than -1 fails too.
	if (runtime_us != -1 && u32(runtime_us) > u32(period_us))
		return -EINVAL;
	irq_guard guard;
	if (rt_values_bandwidth(period_us, runtime_us) < runqueue.dl.capacity.total_bw)
		return -EBUSY;
	return 0;
}

void
rt_values_apply(int period_us, int runtime_us)
{
	u64 runtime_ns = rt_sysctl_runtime_ns(runtime_us);
	irq_guard guard;
	runqueue.rt.rt_runtime = runtime_ns;
	sched_rt_budget.rt_period = ktime_t(u64(u32(period_us)) * 1000);
	sched_rt_budget.rt_runtime = runtime_ns;
	runqueue.dl.capacity.bw =
		runtime_us == -1 ? ~0ull : rt_values_bandwidth(period_us, runtime_us);
}

} // namespace

int
sched_rt_sysctl_handler(const sysctl_table *table, int write, user_ptr<void> buffer, size_t *lenp,
			s64 *ppos)
{
	mutex_lock(&rt_sysctl_lock);
	const int old_period = sysctl_sched_rt_period;
	const int old_runtime = sysctl_sched_rt_runtime;
	int ret = proc_dointvec(table, write, buffer, lenp, ppos);
	if (!ret && write) {
		ret = rt_values_check(sysctl_sched_rt_period, sysctl_sched_rt_runtime);
		if (!ret)
			rt_values_apply(sysctl_sched_rt_period, sysctl_sched_rt_runtime);
	}
	if (ret) {
		sysctl_sched_rt_period = old_period;
		sysctl_sched_rt_runtime = old_runtime;
	}
	mutex_unlock(&rt_sysctl_lock);
	return ret;
}

// The slice is held in jiffies and shown and written in milliseconds, so that a value
// written reads back in the unit it was written in (rounded up to whole ticks).
int
sched_rr_sysctl_handler(const sysctl_table *table, int write, user_ptr<void> buffer, size_t *lenp,
			s64 *ppos)
{
	mutex_lock(&rr_sysctl_lock);
	int msecs = int(jiffies_to_msecs(unsigned(sched_rr_timeslice)));
	sysctl_table shown = *table;
	shown.data = &msecs;
	shown.maxlen = sizeof msecs;
	int ret = proc_dointvec(&shown, write, buffer, lenp, ppos);
	if (!ret && write)
		sched_rr_timeslice = msecs <= 0 ? RR_TIMESLICE : int(msecs_to_jiffies(unsigned(msecs)));
	mutex_unlock(&rr_sysctl_lock);
	return ret;
}

} // namespace kernel
