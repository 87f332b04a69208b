// The tick as its interrupt runs it: jiffies and its wrap, the periodic handler on the
// one-shot "MIPS" device, the one-shot switch's refusals and the timer-list dump.
#include <asm/mipsregs.h>
#include <kernel/clockchips.h>
#include <kernel/errno.h>
#include <kernel/irqflags.h>
#include <kernel/jiffies.h>
#include <kernel/kbench.h>
#include <kernel/ktest.h>
#include <kernel/tick.h>
#include <kernel/timekeeping.h>
#include <lib/div64.h>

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

KTEST(tick, the_periodic_handler_advances_jiffies_and_rearms_the_one_shot_device)
{
	irq_guard irqs;
	tick_binding *binding = tick_device_get();
	clockevent *dev = binding->device;
	KTEST_EXPECT(dev != nullptr);
	if (!dev)
		return;
	KTEST_EXPECT_EQ(binding->mode, TICK_MODE_PERIODIC);
	KTEST_EXPECT_EQ(dev->mode, CLOCK_EVT_MODE_ONESHOT);
	KTEST_EXPECT_EQ(tick_interval, 10000000ll);
	u64 before = get_jiffies_64();
	ktime_t next_before = tick_next_period();
	ktime_t event_before = dev->next_event;
	dev->event_handler(dev);
	KTEST_EXPECT(get_jiffies_64() >= before + 1);
	KTEST_EXPECT(tick_next_period() >= next_before + tick_interval);
	// The device is armed for a later period, on the tick grid.
	KTEST_EXPECT(dev->next_event > event_before);
	s32 rem;
	(void)div_s64_rem(dev->next_event - event_before, s32(tick_interval), &rem);
	KTEST_EXPECT_EQ(rem, 0);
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
	KTEST_EXPECT_EQ(binding->mode, TICK_MODE_PERIODIC);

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
	KTEST_EXPECT(ktest_logged_since(mark, "Tick Device: mode:     0"));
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

// The work of one tick interrupt once the device has fired: jiffies, wall time, the
// per-tick work and re-arming the one-shot device.
KBENCH(tick_handler_per_tick, "tick")
{
	constexpr u32 ticks = 100;
	irq_guard irqs;
	clockevent *dev = tick_device_get()->device;
	if (!dev)
		return 0;
	for (u32 i = 0; i < ticks; i++)
		dev->event_handler(dev);
	return ticks;
}

} // namespace

} // namespace kernel
