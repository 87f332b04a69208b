// A high-resolution timer whose function runs from the high-priority tasklet rather than
// from the timer interrupt, so that it may take locks the interrupt must not.
#include <kernel/irq/tasklet_hrtimer.h>
#include <lib/list.h>

namespace kernel {

namespace {

hrtimer_restart
tasklet_hrtimer_expire(hrtimer *timer)
{
	tasklet_hrtimer *tt = container_of(timer, tasklet_hrtimer, timer);
	if (!tasklet_test_and_set_sched(&tt->tasklet))
		__tasklet_hi_schedule(&tt->tasklet);
	return HRTIMER_NORESTART;
}

void
tasklet_hrtimer_run(unsigned long data)
{
	auto *tt = reinterpret_cast<tasklet_hrtimer *>(data);
	if (tt->function(&tt->timer) != HRTIMER_RESTART)
		return;
	const ktime_t soft = hrtimer_get_softexpires(&tt->timer);
	(void)hrtimer_start_range_ns(&tt->timer, soft,
				     u64(hrtimer_get_expires(&tt->timer) - soft), HRTIMER_MODE_ABS);
}

} // namespace

void
tasklet_hrtimer_init(tasklet_hrtimer *tt, hrtimer_restart (*function)(hrtimer *), s32 clock_id,
		     hrtimer_mode mode)
{
	hrtimer_init(&tt->timer, clock_id, mode);
	tt->timer.function = tasklet_hrtimer_expire;
	tasklet_init(&tt->tasklet, tasklet_hrtimer_run, reinterpret_cast<unsigned long>(tt));
	tt->function = function;
}

} // namespace kernel
