// The cost of the timer primitives: arming and deleting a wheel timer, expiring wheel timers
// through the softirq, and starting and cancelling an hrtimer. Each runs on private state
// with interrupts disabled, so the figures do not depend on what else is queued.
#include <kernel/irq/irqflags.h>
#include <kernel/kbench.h>
#include <kernel/time/hrtimer.h>
#include <kernel/time/jiffies.h>
#include <kernel/time/timer.h>

#include "../hrtimer/hrtimer_queues.h"
#include "timer_wheel_base.h"

namespace kernel {

namespace {

constexpr u32 rounds = 1000;

timer_wheel_base bench_base;
wheel_timer bench_timers[rounds];
hrtimer_cpu_queues bench_queues;
hrtimer bench_hrtimers[64];

void
bench_nothing(unsigned long)
{
}

hrtimer_restart
bench_hrtimer_nothing(hrtimer *)
{
	return HRTIMER_NORESTART;
}

ktime_t
bench_clock()
{
	return 0;
}

// Runs work on a private wheel whose clock starts at now; returns work's count.
template <typename Work>
u32
on_private_wheel(Work work)
{
	irq_guard guard;
	timer_wheel_base *saved = timer_base_current;
	unsigned long saved_jiffies = jiffies;
	timer_wheel_base_init(&bench_base);
	timer_base_current = &bench_base;
	u32 count = work();
	timer_base_current = saved;
	jiffies = saved_jiffies;
	return count;
}

KBENCH(timer_wheel_arm_delete, "arm/delete pair")
{
	return on_private_wheel([] {
		wheel_timer &timer = bench_timers[0];
		setup_timer(&timer, bench_nothing, 0);
		for (u32 i = 0; i < rounds; i++) {
			mod_timer_pinned(&timer, jiffies + 1 + (i & 0x3fff));
			del_timer(&timer);
		}
		return rounds;
	});
}

KBENCH(timer_wheel_expiry, "expired timer")
{
	return on_private_wheel([] {
		// 1000 timers over 4000 jiffies: every slot of level 1 and a few cascades.
		unsigned long start = jiffies;
		for (u32 i = 0; i < rounds; i++) {
			setup_timer(&bench_timers[i], bench_nothing, 0);
			mod_timer_pinned(&bench_timers[i], start + 1 + i * 4);
		}
		jiffies = start + 4 * rounds;
		timer_softirq_run(nullptr);
		return rounds;
	});
}

KBENCH(hrtimer_start_cancel, "start/cancel pair")
{
	irq_guard guard;
	hrtimer_cpu_queues *saved = hrtimer_queues_current;
	hrtimer_cpu_queues_init(&bench_queues);
	for (auto &base : bench_queues.clock_base)
		base.get_time = bench_clock;
	hrtimer_queues_current = &bench_queues;
	// 63 timers queued, so that each start walks a tree of some depth.
	for (int i = 0; i < 64; i++) {
		hrtimer_init(&bench_hrtimers[i], CLOCK_MONOTONIC, HRTIMER_MODE_ABS);
		bench_hrtimers[i].function = bench_hrtimer_nothing;
	}
	for (int i = 1; i < 64; i++)
		hrtimer_start(&bench_hrtimers[i], 1000000 * i, HRTIMER_MODE_ABS);
	for (u32 i = 0; i < rounds; i++) {
		hrtimer_start(&bench_hrtimers[0], 31500000 + i, HRTIMER_MODE_ABS);
		(void)hrtimer_try_to_cancel(&bench_hrtimers[0]);
	}
	for (int i = 1; i < 64; i++)
		(void)hrtimer_try_to_cancel(&bench_hrtimers[i]);
	hrtimer_queues_current = saved;
	return rounds;
}

} // namespace

} // namespace kernel
