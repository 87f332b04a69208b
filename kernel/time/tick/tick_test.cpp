// The tick as its interrupts run it: jiffies and its wrap, the periodic handler on a
// one-shot device, the switch to high resolution with the emulated tick and its catch-up,
// the one-shot switch's refusals and the timer-list dump.
#include <asm/mipsregs.h>
#include <kernel/errno.h>
#include <kernel/irq/irqflags.h>
#include <kernel/kbench.h>
#include <kernel/ktest.h>
#include <kernel/time/clockchips.h>
#include <kernel/time/hrtimer.h>
#include <kernel/time/jiffies.h>
#include <kernel/time/tick.h>
#include <kernel/time/timekeeping.h>
#include <kernel/time/timer.h>

#include "tick_internal.h"

namespace kernel {

namespace {

KTEST(tick, jiffies_starts_five_minutes_before_its_wrap)
{
	KTEST_EXPECT(get_jiffies_64() >= INITIAL_JIFFIES);
	KTEST_EXPECT_EQ(static_cast<unsigned long>(INITIAL_JIFFIES + 30000), 0ul);
	KTEST_EXPECT_EQ(jiffies, static_cast<unsigned long>(get_jiffies_64()));
	struct {
		unsigned long a, b;
		bool after;
	} cases[] = {
		{0x00000005, 0xfffffff0, true},		// just past the wrap
		{0xfffffff0, 0x00000005, false},
		{0xffff8ad0 + 30000, 0xffff8ad0, true},
		{100, 100, false},
	};
	for (auto &c : cases) {
		KTEST_EXPECT_EQ(time_after(c.a, c.b), c.after);
		KTEST_EXPECT_EQ(time_before(c.b, c.a), c.after);
	}
}

// A one-shot device of the test's own that takes every programming: the periodic handler
// is run on it the way the boot's tick ran before the switch to high resolution.
int
accept_next_event(unsigned long, clockevent *)
{
	return 0;
}

void
one_shot_test_device(clockevent *dev)
{
	*dev = {};
	dev->name = "ktest-oneshot";
	dev->features = CLOCK_EVT_FEAT_ONESHOT;
	dev->set_next_event = accept_next_event;
	dev->min_delta_counts = 0x300;
	dev->max_delta_counts = 0x7fffffff;
	clockevent_configure(dev, 100000000);
	dev->mode = CLOCK_EVT_MODE_ONESHOT;
	dev->next_event = ktime_get();
}

KTEST(tick, the_periodic_handler_advances_jiffies_and_rearms_the_one_shot_device)
{
	irq_guard irqs;
	clockevent dev;
	one_shot_test_device(&dev);
	KTEST_EXPECT_EQ(tick_interval, 10000000ll);
	u64 before = get_jiffies_64();
	ktime_t next_before = tick_next_period();
	ktime_t event_before = dev.next_event;
	tick_periodic_handler(&dev);
	KTEST_EXPECT(get_jiffies_64() >= before + 1);
	KTEST_EXPECT(tick_next_period() >= next_before + tick_interval);
	// The device is armed one period on.
	KTEST_EXPECT_EQ(dev.next_event - event_before, tick_interval);
}

// Once the boot's clock source and tick device allow it, the hrtimers own the device in
// one-shot mode, resolve to 1 ns, and an hrtimer keeps jiffies going.
KTEST(tick, after_the_switch_an_hrtimer_emulates_the_tick)
{
	tick_binding *binding = tick_device_get();
	KTEST_EXPECT_EQ(binding->mode, TICK_MODE_ONESHOT);
	KTEST_EXPECT(binding->device && binding->device->event_handler == hrtimer_expire_interrupt);
	timespec res = {};
	KTEST_EXPECT_EQ(hrtimer_get_res(CLOCK_MONOTONIC, &res), 0);
	KTEST_EXPECT_EQ(res.tv_nsec, 1);
	const u64 before = get_jiffies_64();
	(void)schedule_timeout_uninterruptible(3);
	KTEST_EXPECT(get_jiffies_64() >= before + 3);
}

// An emulated tick that comes 35 ms after the last one advances three jiffies and keeps the
// 5 ms for the next; one that comes early advances nothing.
KTEST(tick, a_late_emulated_tick_catches_up_whole_ticks_and_keeps_the_rest)
{
	irq_guard irqs;
	const ktime_t last = last_jiffies_time;
	const u64 before = get_jiffies_64();
	jiffies_catch_up(last + 35 * 1000000);
	KTEST_EXPECT_EQ(get_jiffies_64() - before, 3ull);
	KTEST_EXPECT_EQ(last_jiffies_time - last, 30 * 1000000ll);
	KTEST_EXPECT_EQ(tick_next_period(), last_jiffies_time + tick_interval);
	jiffies_catch_up(last + 39 * 1000000);
	KTEST_EXPECT_EQ(get_jiffies_64() - before, 3ull);
	jiffies_catch_up(last + 40 * 1000000);
	KTEST_EXPECT_EQ(get_jiffies_64() - before, 4ull);
}

void
test_handler(clockevent *)
{
}

KTEST(tick, the_one_shot_switch_refuses_devices_that_cannot_run_it)
{
	irq_guard irqs;
	tick_binding *binding = tick_device_get();
	clockevent *saved = binding->device;
	clockevent periodic_only = {};
	periodic_only.name = "ktest-periodic";
	periodic_only.features = CLOCK_EVT_FEAT_PERIODIC;
	clockevent dummy = {};
	dummy.name = "ktest-dummy";
	dummy.features = CLOCK_EVT_FEAT_ONESHOT | CLOCK_EVT_FEAT_DUMMY;

	const int mode_before = binding->mode;
	u32 mark = ktest_log_mark();
	binding->device = &periodic_only;
	KTEST_EXPECT_EQ(tick_oneshot_switch(test_handler), -EINVAL);
	binding->device = &dummy;
	KTEST_EXPECT_EQ(tick_oneshot_switch(test_handler), -EINVAL);
	binding->device = nullptr;
	KTEST_EXPECT_EQ(tick_oneshot_switch(test_handler), -EINVAL);
	binding->device = saved;
	KTEST_EXPECT(ktest_logged_since(mark, "Clockevents: could not switch to one-shot mode: "
					      "ktest-periodic does not support one-shot mode."));
	KTEST_EXPECT(ktest_logged_since(mark, " ktest-dummy is not functional."));
	KTEST_EXPECT(ktest_logged_since(mark, "one-shot mode: no tick device"));
	KTEST_EXPECT_EQ(binding->mode, mode_before);

	// Without a dynamic tick, asking for one never switches but consumes the note.
	tick_clock_change_note();
	KTEST_EXPECT(!tick_oneshot_change_check(true));
	KTEST_EXPECT_EQ(tick_emulation_get()->clock_change_pending & 1, 0ul);
}

KTEST(tick, the_timer_list_dump_shows_the_tick_device)
{
	u32 mark = ktest_log_mark();
	timer_list_dump();
	KTEST_EXPECT(ktest_logged_since(mark, "Timer List Version: v0.7"));
	KTEST_EXPECT(ktest_logged_since(mark, "HRTIMER_MAX_CLOCK_BASES: 4"));
	KTEST_EXPECT(ktest_logged_since(mark, "  .nohz_mode      : 0"));
	KTEST_EXPECT(ktest_logged_since(mark, "Tick Device: mode:     1"));
	KTEST_EXPECT(ktest_logged_since(mark, "Clock Event Device: MIPS"));
	KTEST_EXPECT(ktest_logged_since(mark, " mode:           3"));

	irq_guard irqs;
	tick_binding *binding = tick_device_get();
	clockevent *saved = binding->device;
	binding->device = nullptr;
	mark = ktest_log_mark();
	timer_list_dump();
	binding->device = saved;
	KTEST_EXPECT(ktest_logged_since(mark, "Clock Event Device: <NULL>"));
}

// The work of one periodic tick interrupt once the device has fired: jiffies, wall time,
// the per-tick work and re-arming the one-shot device.
KBENCH(tick_handler_per_tick, "tick")
{
	constexpr u32 ticks = 100;
	irq_guard irqs;
	clockevent dev;
	one_shot_test_device(&dev);
	for (u32 i = 0; i < ticks; i++)
		tick_periodic_handler(&dev);
	return ticks;
}

} // namespace

} // namespace kernel
