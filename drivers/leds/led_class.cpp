// The class "leds": one class device per registered LED with its level files, and the list
// of registered LEDs that triggers walk to find their initial users.
#include <kernel/device/device.h>
#include <kernel/device/device_class.h>
#include <kernel/errno.h>
#include <kernel/init/initcall.h>
#include <kernel/module/export.h>
#include <lib/compiler.h>
#include <lib/err.h>
#include <lib/text/kstrtox.h>
#include <lib/text/vsprintf.h>

#include "leds_internal.h"

namespace kernel {

// Publishes each LED as a device of the class "leds" and carries reads and writes of its files to
// the LED core. Registration hands the led_classdev to the device as driver data, which is how the
// file handlers find it again, then links it into leds_list and attaches its default trigger.
// leds_list_lock guards that list, while each LED's trigger_lock guards its attached trigger.
// Unregistration detaches the trigger and stops deferred work and blinking before the device goes
// away.
rw_semaphore leds_list_lock = RWSEM_INITIALIZER(leds_list_lock);
list_link leds_list = {&leds_list, &leds_list};
EXPORT_SYMBOL(leds_list_lock);
EXPORT_SYMBOL(leds_list);

namespace {

led_classdev *
to_led(device *dev)
{
	return static_cast<led_classdev *>(dev_get_drvdata(dev));
}

ssize_t
brightness_show(device *dev, const device_file *, char *buf)
{
	// A failed hardware read is ignored, and the last stored level is shown instead.
	led_classdev *led = to_led(dev);
	(void)led_update_brightness(led);
	return snprintf(buf, 4096, "%u\n", led->brightness);
}

ssize_t
brightness_store(device *dev, const device_file *, const char *buf, size_t count)
{
	led_classdev *led = to_led(dev);
	unsigned long level;
	int error = kstrtoul(buf, 10, &level);
	if (error)
		return error;
	// Zero also detaches the trigger, so that no later event turns the LED on again.
	if (!level)
		led_trigger_remove(led);
	// Capped before the narrowing to unsigned: 4294967297 would otherwise turn into 1.
	// led_apply_level then clamps to max_brightness.
	led_set_brightness(led, level > 0xffffffffu ? 0xffffffffu : unsigned(level));
	return ssize_t(count);
}

ssize_t
max_brightness_show(device *dev, const device_file *, char *buf)
{
	return snprintf(buf, 4096, "%u\n", to_led(dev)->max_brightness);
}

} // namespace

device_file led_brightness_file = {{"brightness", 0644}, brightness_show, brightness_store};
device_file led_max_brightness_file = {{"max_brightness", 0444}, max_brightness_show, nullptr};
device_file led_trigger_file = {{"trigger", 0644}, led_trigger_show, led_trigger_store};

namespace {

sysfs_attribute *level_attributes[] = {&led_brightness_file.attr, &led_max_brightness_file.attr,
				       nullptr};
sysfs_attribute *trigger_attributes[] = {&led_trigger_file.attr, nullptr};
const sysfs_attribute_set level_group = {.attributes = level_attributes};
const sysfs_attribute_set trigger_group = {.attributes = trigger_attributes};
const sysfs_attribute_set *led_groups[] = {&level_group, &trigger_group, nullptr};

device_class leds_class = {
	.name = "leds",
	.dev_groups = led_groups,
};

__init int
leds_class_init()
{
	return class_register(&leds_class);
}
subsys_initcall(leds_class_init);

} // namespace

int
led_classdev_register(device *parent, led_classdev *led)
{
	device *dev = device_create_with_groups(&leds_class, parent, 0, led, led->extra_groups,
						"%s", led->name);
	if (IS_ERR(dev))
		return int(PTR_ERR(dev));
	led->dev = dev;
	init_rwsem(&led->trigger_lock);
	down_write(&leds_list_lock);
	list_add_tail(&led->list_node, &leds_list);
	up_write(&leds_list_lock);
	if (!led->max_brightness)
		led->max_brightness = LED_FULL;
	(void)led_update_brightness(led);
	// Work and timer must be set up before the default trigger attaches, since its activation may
	// start a blink or defer a level.
	INIT_WORK(&led->deferred_work, led_deferred_work);
	setup_timer(&led->soft_blink_timer, led_blink_timer_function,
		    reinterpret_cast<unsigned long>(led));
	led_trigger_set_default(led);
	return 0;
}
EXPORT_SYMBOL(led_classdev_register);

void
led_classdev_unregister(led_classdev *led)
{
	down_write(&led->trigger_lock);
	if (led->trigger)
		led_trigger_set(led, nullptr);
	up_write(&led->trigger_lock);
	cancel_work_sync(&led->deferred_work);
	led_stop_software_blink(led);
	// With both delays now zero this is applied at once and queues no new work.
	led_set_brightness(led, LED_OFF);
	device_unregister(led->dev);
	down_write(&leds_list_lock);
	list_del(&led->list_node);
	up_write(&leds_list_lock);
}
EXPORT_SYMBOL(led_classdev_unregister);

} // namespace kernel
