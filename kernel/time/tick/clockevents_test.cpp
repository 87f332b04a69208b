// Clock-event conversion and programming on test devices that are never registered (so the
// tick keeps its own), and the tick device's sysfs files.
#include <kernel/errno.h>
#include <kernel/irq/irqflags.h>
#include <kernel/ktest.h>
#include <kernel/time/clockchips.h>
#include <kernel/time/timekeeping.h>
#include <lib/div64.h>

namespace kernel {

namespace {

// A device that refuses its first refusals programmings and records the deltas it saw.
struct refusing_device {
	int refusals;
	int calls;
	unsigned long deltas[16];
};
refusing_device refusing;

int
refusing_set_next(unsigned long delta, clockevent *)
{
	if (refusing.calls < 16)
		refusing.deltas[refusing.calls] = delta;
	refusing.calls++;
	return refusing.calls <= refusing.refusals ? -ETIME : 0;
}

void
no_mode(int, clockevent *)
{
}

clockevent
test_device(u32 freq)
{
	clockevent dev = {};
	dev.set_next_event = refusing_set_next;
	dev.set_mode = no_mode;
	dev.features = CLOCK_EVT_FEAT_ONESHOT;
	dev.name = "ktest-event";
	dev.mode = CLOCK_EVT_MODE_ONESHOT;
	dev.min_delta_counts = 0x300;
	dev.max_delta_counts = 0x7fffffff;
	clockevent_configure(&dev, freq);
	return dev;
}

KTEST(clockevents, counts_convert_to_nanoseconds_with_the_floor_and_the_rounding_rules)
{
	clockevent dev = test_device(100000000);	// 10 ns per count
	KTEST_EXPECT_EQ(clockevent_delta2ns(1, &dev), 1000ull);	// floor, not 10 ns
	KTEST_EXPECT_EQ(clockevent_delta2ns(1000, &dev), 10000ull);
	KTEST_EXPECT_EQ(dev.min_delta_ns, 7680ull);
	// Shift overflow saturates before the division.
	clockevent wide = dev;
	wide.mult = 3;
	wide.shift = 40;
	KTEST_EXPECT_EQ(clockevent_ticks_to_ns(0xffffffff, &wide, false), div_u64(~u64(0), 3));
	// Faster than 1 GHz (mult above 2^shift): only the minimum side rounds up.
	clockevent fast = test_device(3000000000u);
	KTEST_EXPECT(fast.mult > (1u << fast.shift));
	u64 counts = 3000000;
	KTEST_EXPECT_EQ(clockevent_ticks_to_ns(counts, &fast, true),
			div_u64(counts << fast.shift, fast.mult));
	KTEST_EXPECT_EQ(clockevent_ticks_to_ns(counts, &fast, false),
			div_u64((counts << fast.shift) + fast.mult - 1, fast.mult));
}

KTEST(clockevents, programming_checks_the_past_and_clamps_to_the_bounds)
{
	irq_guard irqs;
	clockevent dev = test_device(100000000);
	refusing = {};
	ktime_t now = ktime_get();
	KTEST_EXPECT_EQ(clockevent_program(&dev, now, false), -ETIME);
	KTEST_EXPECT_EQ(dev.next_event, now);
	KTEST_EXPECT_EQ(refusing.calls, 0);

	// Far beyond the maximum: the device gets its largest delta.
	KTEST_EXPECT_EQ(clockevent_program(&dev, now + 100000000000ll, false), 0);
	KTEST_EXPECT_EQ(refusing.deltas[0],
			static_cast<unsigned long>((dev.max_delta_ns * dev.mult) >> dev.shift));
	// Just ahead: the smallest.
	KTEST_EXPECT_EQ(clockevent_program(&dev, ktime_get() + 5000, false), 0);
	KTEST_EXPECT(refusing.deltas[1] >= 0x2ff && refusing.deltas[1] <= 0x300);

	// A stopped device only records the expiry.
	dev.mode = CLOCK_EVT_MODE_SHUTDOWN;
	KTEST_EXPECT_EQ(clockevent_program(&dev, now + 5000000, true), 0);
	KTEST_EXPECT_EQ(dev.next_event, now + 5000000);
	KTEST_EXPECT_EQ(refusing.calls, 2);
}

// A late interrupt makes the device refuse the minimum delta; forcing must keep trying
// with larger deltas until it is armed, or no timer interrupt would ever come again.
KTEST(clockevents, forced_programming_retries_with_growing_deltas_until_armed)
{
	irq_guard irqs;
	clockevent dev = test_device(100000000);
	refusing = {};
	refusing.refusals = 4;
	KTEST_EXPECT_EQ(clockevent_program(&dev, ktime_get() - 1000, true), 0);
	KTEST_EXPECT_EQ(refusing.calls, 5);
	KTEST_EXPECT_EQ(dev.retries, 5ul);
	for (int i = 1; i < 5; i++)
		KTEST_EXPECT(refusing.deltas[i] > refusing.deltas[i - 1]);
	KTEST_EXPECT(dev.next_event > ktime_get() - 1000);

	// A device that refuses everything gives up with its error instead of hanging.
	refusing = {};
	refusing.refusals = 1000;
	KTEST_EXPECT_EQ(clockevent_program(&dev, ktime_get() + 2000, true), -ETIME);
	KTEST_EXPECT(refusing.calls < 1000);
}

KTEST(clockevents, the_tick_device_files_name_it_and_refuse_to_unbind_it)
{
	char buf[4096];
	KTEST_EXPECT_EQ(clockevent_current_show(buf), 5);
	KTEST_EXPECT_STREQ(buf, "MIPS\n");
	KTEST_EXPECT_EQ(clockevent_unbind_store("MIPS\n", 5), -EBUSY);
	KTEST_EXPECT_EQ(clockevent_unbind_store("a-name-of-thirty-two-characters!", 32), -EINVAL);
	KTEST_EXPECT_EQ(clockevent_unbind_store("ktest-none", 10), -ENODEV);
	for (unsigned long reason = 0; reason <= 5; reason++)
		KTEST_EXPECT_EQ(clockevents_notify(reason, nullptr), 0);
}

} // namespace

} // namespace kernel
