// The "default-on" trigger: the LED at full brightness for as long as it is attached.
#include <kernel/init/initcall.h>
#include <lib/compiler.h>

#include "leds_internal.h"

namespace kernel {

namespace {

void
default_on_activate(led_classdev *led)
{
	led_apply_level(led, led->max_brightness);
}

led_trigger default_on_trigger = {
	.name = "default-on",
	.activate = default_on_activate,
};

__init int
default_on_trigger_init()
{
	return led_trigger_register(&default_on_trigger);
}
device_initcall(default_on_trigger_init);

} // namespace

} // namespace kernel
