// LEDs through their files: levels and their clamping, bad numbers, the trigger list and
// names, the timer trigger's blink periods in ticks, default-on, initial triggers, levels
// written while blinking, and suspension.
#include <kernel/device/device.h>
#include <kernel/device/classes/leds.h>
#include <kernel/errno.h>
#include <kernel/ktest.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/netlink/rtnl_lock.h>
#include <uapi/net/if.h>
#include <kernel/time/jiffies.h>
#include <kernel/time/timer.h>
#include <lib/string.h>

#include "leds_internal.h"

namespace kernel {

namespace {

// A test LED that records each level it is sent, with the tick.
struct recorded_led {
	// Drives LEDs through their device files and the exported calls, and checks both the stored
	// level and what reaches the hardware. Each test registers a recorded_led, whose
	// set_brightness hook logs levels and ticks, and unregisters it at the end. The hook gets only
	// the led_classdev and casts it back to the whole record, so led has to stay the first member.
	led_classdev led = {};
	unsigned levels[16] = {};
	unsigned long ticks[16] = {};
	// count stops at 16, the size of the logs, while sent goes on counting, so later checks for
	// silence use sent.
	int count = 0;
	int sent = 0;

	explicit recorded_led(const char *name, unsigned max = 0)
	{
		led.name = name;
		led.max_brightness = max;
		led.set_brightness = record;
	}
	static void record(led_classdev *led, unsigned level)
	{
		auto *self = reinterpret_cast<recorded_led *>(led);
		self->sent++;
		if (self->count < 16) {
			self->levels[self->count] = level;
			self->ticks[self->count++] = jiffies;
		}
	}
	ssize_t write(const device_file &f, const char *text)
	{
		return f.store(led.dev, &f, text, strlen(text));
	}
	const char *read(const device_file &f)
	{
		// One buffer serves all calls, so a result holds only until the next read.
		static char text[256];
		ssize_t n = f.show(led.dev, &f, text);
		text[n > 0 ? n : 0] = '\0';
		return text;
	}
};

ssize_t
size_of(const char *text)
{
	return ssize_t(strlen(text));
}

} // namespace

KTEST(leds, levels_are_clamped_and_bad_numbers_refused)
{
	recorded_led r("ktest:level");
	KTEST_ASSERT(led_classdev_register(nullptr, &r.led) == 0);
	KTEST_EXPECT_STREQ(r.read(led_max_brightness_file), "255\n");
	struct {
		const char *text;
		ssize_t result;
		unsigned level;
	} const writes[] = {
		{"1\n", 2, 1}, {"300", 3, 255}, {"-1", -EINVAL, 255}, {"abc", -EINVAL, 255},
		{"", -EINVAL, 255}, {"99999999999999999999", -ERANGE, 255}, {"0", 1, 0},
	};
	// Refused input leaves the level alone: 255 comes from the clamped 300 and stays through the
	// four failed writes until "0".
	for (const auto &w : writes) {
		KTEST_EXPECT_EQ(r.write(led_brightness_file, w.text), w.result);
		KTEST_EXPECT_EQ(r.led.brightness, w.level);
	}
	KTEST_EXPECT_STREQ(r.read(led_brightness_file), "0\n");
	led_classdev_unregister(&r.led);
}

KTEST(leds, trigger_file_lists_selects_and_refuses_names)
{
	recorded_led r("ktest:trig");
	KTEST_ASSERT(led_classdev_register(nullptr, &r.led) == 0);
	// Triggers are shown in the order of registration, with brackets around the active one; none
	// comes first.
	KTEST_EXPECT(strstr(r.read(led_trigger_file), "[none] timer default-on") != nullptr);
	KTEST_EXPECT_EQ(r.write(led_trigger_file, "default-on\n"), 11);
	KTEST_EXPECT_EQ(r.led.brightness, 255u);
	KTEST_EXPECT(strstr(r.read(led_trigger_file), "none timer [default-on]") != nullptr);
	KTEST_EXPECT_EQ(r.write(led_trigger_file, "nosuch"), -EINVAL);
	KTEST_EXPECT(r.led.trigger != nullptr);
	KTEST_EXPECT_EQ(r.write(led_trigger_file, "none\n"), 5);
	KTEST_EXPECT(r.led.trigger == nullptr);
	KTEST_EXPECT_EQ(r.led.brightness, 0u);

	// Names are cut at 49 characters before the lookup.
	static char long_name[] = "abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvw";	// 49
	led_trigger long_trigger = {.name = long_name};
	KTEST_ASSERT(led_trigger_register(&long_trigger) == 0);
	KTEST_EXPECT_EQ(led_trigger_register(&long_trigger), -EEXIST);
	// 60 characters, of which the first 49 equal long_name; the write still reports all 60 as
	// taken.
	const char *sixty = "abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyz01234567";
	KTEST_EXPECT_EQ(r.write(led_trigger_file, sixty), size_of(sixty));
	KTEST_EXPECT(r.led.trigger == &long_trigger);
	led_trigger_unregister(&long_trigger);
	KTEST_EXPECT(r.led.trigger == nullptr);

	// Writing level 0 detaches too.
	KTEST_EXPECT_EQ(r.write(led_trigger_file, "default-on"), 10);
	KTEST_EXPECT_EQ(r.write(led_brightness_file, "0"), 1);
	KTEST_EXPECT(r.led.trigger == nullptr);
	led_classdev_unregister(&r.led);
}

KTEST(leds, timer_trigger_blinks_at_its_delays)
{
	recorded_led r("ktest:blink");
	KTEST_ASSERT(led_classdev_register(nullptr, &r.led) == 0);
	KTEST_EXPECT_EQ(r.write(led_trigger_file, "timer"), 5);
	KTEST_EXPECT_STREQ(r.read(led_delay_on_file), "500\n");
	KTEST_EXPECT_EQ(r.write(led_delay_on_file, "abc"), -EINVAL);
	KTEST_EXPECT_EQ(r.write(led_delay_on_file, "-5"), -EINVAL);
	KTEST_EXPECT_EQ(r.write(led_delay_on_file, "100\n"), 4);
	KTEST_EXPECT_EQ(r.write(led_delay_off_file, "400"), 3);
	KTEST_EXPECT_STREQ(r.read(led_delay_on_file), "100\n");
	// Recording starts afresh so that the steps below see only the 100 and 400 ms blink.
	r.count = 0;
	// One period is 500 ms with two changes, so 1200 ms covers at least four.
	msleep(1200);
	KTEST_EXPECT(r.count >= 4);
	for (int i = 1; i < r.count; i++) {
		KTEST_EXPECT_EQ(r.levels[i], r.levels[i - 1] ? 0u : 255u);
		// A tick is 10 ms: after a lit level the next change comes in 10 ticks (100 ms), after a
		// dark one in 40 (400 ms).
		const unsigned long expected = r.levels[i - 1] ? 10 : 40;
		KTEST_EXPECT_EQ(r.ticks[i] - r.ticks[i - 1], expected);
	}
	// A level written while blinking stops the blink, then shows.
	KTEST_EXPECT_EQ(r.write(led_brightness_file, "7"), 1);
	// The level is applied from the work queue, which needs time to run; the 600 ms after it
	// exceed a full period, so a blink still alive would raise sent.
	msleep(100);
	const int sent = r.sent;
	msleep(600);
	KTEST_EXPECT_EQ(r.sent, sent);
	KTEST_EXPECT_EQ(r.led.brightness, 7u);
	KTEST_EXPECT(!timer_pending(&r.led.soft_blink_timer));
	led_classdev_unregister(&r.led);
}

KTEST(leds, blink_times_of_zero_and_suspension)
{
	recorded_led r("ktest:once", 100);
	KTEST_ASSERT(led_classdev_register(nullptr, &r.led) == 0);
	unsigned long on = 0, off = 0;
	led_blink_set(&r.led, &on, &off);
	KTEST_EXPECT_EQ(on, 500ul);
	KTEST_EXPECT_EQ(off, 500ul);
	led_stop_software_blink(&r.led);
	on = 0, off = 200;
	led_blink_set(&r.led, &on, &off);
	KTEST_EXPECT_EQ(r.led.brightness, 0u);
	KTEST_EXPECT(!timer_pending(&r.led.soft_blink_timer));
	// No time off means steadily lit; the LED is dark here, so the level is blink_level, set to
	// the maximum of 100 by the first call.
	on = 200, off = 0;
	led_blink_set(&r.led, &on, &off);
	KTEST_EXPECT_EQ(r.led.brightness, 100u);
	KTEST_EXPECT(!timer_pending(&r.led.soft_blink_timer));
	// Clears the delay of 200, which would otherwise send the level of 30 below through the work
	// queue instead of applying it at once.
	led_stop_software_blink(&r.led);

	led_classdev_suspend(&r.led);
	const int sent = r.sent;
	led_set_brightness(&r.led, 30);
	KTEST_EXPECT_EQ(r.sent, sent);
	KTEST_EXPECT_EQ(r.led.brightness, 30u);
	led_classdev_resume(&r.led);
	KTEST_EXPECT_EQ(r.levels[r.count - 1], 30u);
	led_classdev_unregister(&r.led);
}

KTEST(leds, initial_trigger_attaches_when_it_registers)
{
	recorded_led r("ktest:initial");
	r.led.initial_trigger = "ktest-initial";
	KTEST_ASSERT(led_classdev_register(nullptr, &r.led) == 0);
	// No trigger of this name is listed yet, so registration leaves the LED without one.
	KTEST_EXPECT(r.led.trigger == nullptr);
	led_trigger *trigger;
	led_trigger_register_simple("ktest-initial", &trigger);
	KTEST_ASSERT(trigger);
	KTEST_EXPECT(r.led.trigger == trigger);
	led_trigger_event(trigger, 42);
	KTEST_EXPECT_EQ(r.led.brightness, 42u);
	static char renamed[] = "ktest-initial";
	led_trigger named = {.name = renamed};
	// The name is still taken by trigger, so this fails; after the rename the same object
	// registers. The new name has 13 characters, as many as the buffer holds beside its NUL.
	KTEST_ASSERT(led_trigger_register(&named) == -EEXIST);
	led_trigger_rename_static("ktest-renamed", &named);
	KTEST_EXPECT_EQ(led_trigger_register(&named), 0);
	KTEST_EXPECT(strstr(r.read(led_trigger_file), " ktest-renamed ") != nullptr);
	led_trigger_unregister(&named);
	led_trigger_unregister_simple(trigger);
	KTEST_EXPECT(r.led.trigger == nullptr);
	led_trigger_event(nullptr, 1);
	led_classdev_unregister(&r.led);
}

} // namespace kernel

namespace kernel {

KTEST(leds, netdev_trigger_parses_its_files_and_shows_the_link)
{
	recorded_led r("ktest:net");
	KTEST_ASSERT(led_classdev_register(nullptr, &r.led) == 0);
	KTEST_EXPECT_EQ(r.write(led_trigger_file, "netdev"), 6);
	KTEST_ASSERT(r.led.trigger_state != nullptr);
	KTEST_EXPECT_STREQ(r.read(led_netdev_mode_file), "none\n");
	KTEST_EXPECT_STREQ(r.read(led_netdev_interval_file), "50\n");

	struct {
		const device_file *file;
		const char *text;
		ssize_t result;
		const char *shown;
	} const writes[] = {
		{&led_netdev_interval_file, "4", -EINVAL, "50\n"},
		{&led_netdev_interval_file, "10001", -EINVAL, "50\n"},
		{&led_netdev_interval_file, "100 x", -EINVAL, "50\n"},
		{&led_netdev_interval_file, "-5", -EINVAL, "50\n"},
		{&led_netdev_interval_file, "100\n", 4, "100\n"},
		{&led_netdev_mode_file, "tx none rx", 10, "rx \n"},
		{&led_netdev_mode_file, "  ", -EINVAL, "rx \n"},
		{&led_netdev_mode_file, "link blink", -EINVAL, "rx \n"},
		{&led_netdev_mode_file, "tx\tlink\n", 8, "link tx \n"},
		{&led_netdev_name_file, "0123456789abcdef", -EINVAL, "\n"},
		{&led_netdev_name_file, "lo\n", 3, "lo\n"},
	};
	// Rows build on one another, since a refused write must leave the earlier value. In "tx none
	// rx" the none drops tx, "link blink" is refused whole although link alone is valid, and
	// "tx\tlink" is shown in the file's own order.
	for (const auto &w : writes) {
		KTEST_EXPECT_EQ(r.write(*w.file, w.text), w.result);
		KTEST_EXPECT_STREQ(r.read(*w.file), w.shown);
	}
	// The three files count the terminating zero byte in what they show.
	char text[16];
	// "lo", the newline and the zero byte make 4.
	KTEST_EXPECT_EQ(led_netdev_name_file.show(r.led.dev, &led_netdev_name_file, text), 4);
	// With the link bit the LED follows the loopback device's state, told by notifier.
	net_device *lo = dev_get_by_name(&init_net, "lo");
	KTEST_ASSERT(lo);
	// Remembered so that the loopback device can be put back as it was found.
	const bool was_up = dev_get_flags(lo) & IFF_UP;
	{
		rtnl_guard rtnl;
		if (was_up)
			dev_close(lo);
	}
	// No sleep comes before the check, so the LED must have changed by the time the lock is
	// released.
	KTEST_EXPECT_EQ(r.led.brightness, 0u);
	{
		rtnl_guard rtnl;
		KTEST_EXPECT_EQ(dev_open(lo), 0);
	}
	KTEST_EXPECT_EQ(r.led.brightness, 255u);
	{
		rtnl_guard rtnl;
		dev_close(lo);
	}
	KTEST_EXPECT_EQ(r.led.brightness, 0u);
	{
		rtnl_guard rtnl;
		if (was_up)
			(void)dev_open(lo);
	}
	// Gives back the reference taken by dev_get_by_name.
	dev_ref_put(lo);
	KTEST_EXPECT_EQ(r.write(led_trigger_file, "none"), 4);
	KTEST_EXPECT(r.led.trigger_state == nullptr);
	KTEST_EXPECT_EQ(r.led.brightness, 0u);
	led_classdev_unregister(&r.led);
}

} // namespace kernel
