// The "timer" trigger: software (or hardware) blinking with on and off times that user
// space sets in "delay_on" and "delay_off", in milliseconds.
#include <kernel/device/device.h>
#include <kernel/init/initcall.h>
#include <lib/compiler.h>
#include <lib/text/kstrtox.h>
#include <lib/text/vsprintf.h>

#include "leds_internal.h"

namespace kernel {

namespace {

led_classdev *
to_led(device *dev)
{
	return static_cast<led_classdev *>(dev_get_drvdata(dev));
}

ssize_t
delay_on_show(device *dev, const device_file *, char *buf)
{
	return snprintf(buf, 4096, "%lu\n", to_led(dev)->delay_on);
}

ssize_t
delay_off_show(device *dev, const device_file *, char *buf)
{
	return snprintf(buf, 4096, "%lu\n", to_led(dev)->delay_off);
}

ssize_t
delay_store(device *dev, const char *buf, size_t count, bool on)
{
	led_classdev *led = to_led(dev);
	unsigned long value;
	int error = kstrtoul(buf, 10, &value);
	if (error)
		return error;
	unsigned long delay_on = on ? value : led->delay_on;
	unsigned long delay_off = on ? led->delay_off : value;
	led_blink_set(led, &delay_on, &delay_off);
	if (on)
		led->delay_on = value;
	else
		led->delay_off = value;
	return ssize_t(count);
}

ssize_t
delay_on_store(device *dev, const device_file *, const char *buf, size_t count)
{
	return delay_store(dev, buf, count, true);
}

ssize_t
delay_off_store(device *dev, const device_file *, const char *buf, size_t count)
{
	return delay_store(dev, buf, count, false);
}

} // namespace

const device_file led_delay_on_file = {{"delay_on", 0644}, delay_on_show, delay_on_store};
const device_file led_delay_off_file = {{"delay_off", 0644}, delay_off_show, delay_off_store};

namespace {

void
timer_activate(led_classdev *led)
{
	led->trigger_state = nullptr;
	if (device_create_file(led->dev, &led_delay_on_file))
		return;
	if (device_create_file(led->dev, &led_delay_off_file)) {
		device_remove_file(led->dev, &led_delay_on_file);
		return;
	}
	unsigned long delay_on = led->delay_on, delay_off = led->delay_off;
	led_blink_set(led, &delay_on, &delay_off);
	led->trigger_attrs_made = true;
}

void
timer_deactivate(led_classdev *led)
{
	if (led->trigger_attrs_made) {
		device_remove_file(led->dev, &led_delay_on_file);
		device_remove_file(led->dev, &led_delay_off_file);
		led->trigger_attrs_made = false;
	}
	led_set_brightness(led, LED_OFF);
}

led_trigger timer_trigger = {
	.name = "timer",
	.activate = timer_activate,
	.deactivate = timer_deactivate,
};

__init int
timer_trigger_init()
{
	return led_trigger_register(&timer_trigger);
}
device_initcall(timer_trigger_init);

} // namespace

} // namespace kernel
