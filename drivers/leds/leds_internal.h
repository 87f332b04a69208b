// What the LED class, core and trigger files share.
#pragma once

#include <kernel/device/classes/leds.h>
#include <kernel/types.h>

namespace kernel {

struct device;
struct device_file;

// Clamps and stores the level; sends it to the hardware unless suspended.
void led_apply_level(led_classdev *led, unsigned level);
// Deletes the blink timer, waiting for a run in progress.
void led_stop_blink_timer(led_classdev *led);
void led_blink_timer_function(unsigned long data);
void led_deferred_work(work_struct *work);

// The files of every LED and those the timer trigger adds.
extern device_file led_brightness_file;
extern device_file led_max_brightness_file;
extern device_file led_trigger_file;
extern const device_file led_delay_on_file;
extern const device_file led_delay_off_file;
extern const device_file led_netdev_name_file;
extern const device_file led_netdev_mode_file;
extern const device_file led_netdev_interval_file;

ssize_t led_trigger_show(device *dev, const device_file *file, char *buf);
ssize_t led_trigger_store(device *dev, const device_file *file, const char *buf, size_t count);

} // namespace kernel
