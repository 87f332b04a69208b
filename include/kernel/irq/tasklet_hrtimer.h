// A high-resolution timer whose function runs in the high-priority tasklet: the timer's
// expiry only schedules the tasklet, and a function that answers HRTIMER_RESTART is started
// again at the expiry it set, with the same slack.
#pragma once

#include <kernel/irq/tasklet.h>
#include <kernel/time/hrtimer.h>

namespace kernel {

struct tasklet_hrtimer {
	hrtimer timer;
	tasklet tasklet;
	hrtimer_restart (*function)(hrtimer *timer);
};

void tasklet_hrtimer_init(tasklet_hrtimer *tt, hrtimer_restart (*function)(hrtimer *),
			  s32 clock_id, hrtimer_mode mode);

inline int
tasklet_hrtimer_start(tasklet_hrtimer *tt, ktime_t time, hrtimer_mode mode)
{
	return hrtimer_start(&tt->timer, time, mode);
}

// Stops both halves: the timer is cancelled and a scheduled run waited for.
inline void
tasklet_hrtimer_cancel(tasklet_hrtimer *tt)
{
	(void)hrtimer_cancel(&tt->timer);
	tasklet_kill(&tt->tasklet);
}

} // namespace kernel
