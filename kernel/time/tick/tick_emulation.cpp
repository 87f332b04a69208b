// The emulated tick. Once high-resolution timers own the tick device in one-shot mode, an
// hrtimer on the monotonic clock fires every tick_interval and does the periodic handler's
// work: it catches jiffies and wall time up with the whole ticks that really passed (an
// interrupt that came late advances several at once and keeps the remainder for the next
// call), then runs the interrupted task's per-tick work.
//
// last_jiffies_time and next_tick_time change only under jiffies_guard, with interrupts
// disabled; the handler runs in hard-interrupt context (or the HRTIMER softirq with
// interrupts disabled).
#include <asm/thread_info.h>
#include <kernel/time/hrtimer.h>
#include <kernel/time/jiffies.h>
#include <kernel/time/tick.h>
#include <kernel/time/timekeeping.h>

#include "tick_internal.h"

namespace kernel {

namespace {

constexpr int this_cpu = 0;

hrtimer emulation_timer;

} // namespace

void
jiffies_catch_up(ktime_t now)
{
	if (now - last_jiffies_time < tick_interval)
		return;
	bool advanced = false;
	jiffies_write_begin();
	ktime_t delta = now - last_jiffies_time;
	if (delta >= tick_interval) {
		delta -= tick_interval;
		last_jiffies_time += tick_interval;
		unsigned long ticks = 1;
		if (delta >= tick_interval) {
			const s64 n = __ktime_divns(delta, tick_interval);
			last_jiffies_time += n * tick_interval;
			ticks += static_cast<unsigned long>(n);
		}
		jiffies_advance(ticks);
		next_tick_time = last_jiffies_time + tick_interval;
		advanced = true;
	}
	jiffies_write_end();
	if (advanced)
		wall_time_update();
}

namespace {

hrtimer_restart
tick_emulation_handler(hrtimer *timer)
{
	const ktime_t now = ktime_get();
	if (timekeeping_cpu == this_cpu)
		jiffies_catch_up(now);
	// Without an interrupted frame there is no task to charge the tick to.
	if (const exception_frame *frame = current_thread_info()->regs)
		tick_process_work_for_frame(frame);
	if (tick_emulation_get()->tick_stopped)
		return HRTIMER_NORESTART;
	(void)hrtimer_forward(timer, now, tick_interval);
	return HRTIMER_RESTART;
}

} // namespace

void
tick_emulation_start()
{
	ktime_t now = ktime_get();
	hrtimer_init(&emulation_timer, CLOCK_MONOTONIC, HRTIMER_MODE_ABS);
	emulation_timer.function = tick_emulation_handler;
	jiffies_write_begin();
	if (!last_jiffies_time)
		last_jiffies_time = next_tick_time;
	const ktime_t first = last_jiffies_time;
	jiffies_write_end();
	// The skew of "skew_tick" is a share of half a tick per processor number: 0 here.
	hrtimer_set_expires(&emulation_timer, first);
	for (;;) {
		(void)hrtimer_forward(&emulation_timer, now, tick_interval);
		hrtimer_start(&emulation_timer, hrtimer_get_expires(&emulation_timer),
			      HRTIMER_MODE_ABS);
		if (hrtimer_is_queued(&emulation_timer))
			return;
		now = ktime_get();
	}
}

} // namespace kernel
