// The CPU load history of the run queue and the 1, 5 and 15 minute load averages.
//
// Every tick sched_tick folds the queued fair weight into the history; every 501 ticks the
// run queue contributes its active count (runnable plus uninterruptible) to the global
// count, and ten ticks later the jiffies advance folds that count into the three averages.
// All of it is fixed point with 11 fraction bits: no division.
#include <kernel/sched/sched_core.h>
#include <kernel/time/jiffies.h>
#include <lib/atomic.h>
#include <lib/compiler.h>

#include "sched.h"

namespace kernel {

unsigned long avenrun[3];

namespace {

// The active count summed from the run queue's contributions.
atomic_t calc_load_tasks;
unsigned long calc_load_update;

unsigned long
calc_load(unsigned long load, unsigned long exp, unsigned long active)
{
	unsigned long newload = load * exp + active * (FIXED_1 - exp);
	if (active >= load)
		newload += FIXED_1 - 1;
	return newload >> FSHIFT;
}

} // namespace

__init void
loadavg_next_sample_set(unsigned long when)
{
	calc_load_update = when;
}

void
loadavg_sample(unsigned long *averages, long active)
{
	const unsigned long a = active > 0 ? static_cast<unsigned long>(active) * FIXED_1 : 0;
	averages[0] = calc_load(averages[0], EXP_1, a);
	averages[1] = calc_load(averages[1], EXP_5, a);
	averages[2] = calc_load(averages[2], EXP_15, a);
}

void
loadavg_update()
{
	// The ten ticks give the run queue's contribution time to arrive.
	if (time_before(jiffies, calc_load_update + 10))
		return;
	loadavg_sample(avenrun, atomic_read(&calc_load_tasks));
	calc_load_update += LOAD_FREQ;
}

void
loadavg_read(unsigned long *loads, unsigned long offset, int shift)
{
	for (int i = 0; i < 3; i++)
		loads[i] = (avenrun[i] + offset) << shift;
}

void
rq_load_history_update(run_queue *rq)
{
	const unsigned long now = jiffies;
	rq->last_load_update_tick = now;
	rq->nr_load_updates++;
	const unsigned long load = rq->load_weight;
	rq->cpu_load[0] = load;
	for (unsigned i = 1; i < 5; i++) {
		const unsigned long scale = 1ul << i;
		const unsigned long old = rq->cpu_load[i];
		unsigned long next = load;
		// Round up while the load rises, so the history reaches it.
		if (next > old)
			next += scale - 1;
		rq->cpu_load[i] = (old * (scale - 1) + next) >> i;
	}

	if (time_before(now, rq->calc_load_update))
		return;
	const long active = long(rq->nr_running) + long(s32(rq->nr_uninterruptible));
	const long delta = active - rq->calc_load_active;
	if (delta) {
		(void)atomic_add_return(int(delta), &calc_load_tasks);
		rq->calc_load_active = active;
	}
	rq->calc_load_update += LOAD_FREQ;
}

} // namespace kernel
