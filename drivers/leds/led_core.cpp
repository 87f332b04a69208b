// Brightness and blinking: levels are applied at once unless a software blink runs, in
// which case the blink is stopped from the work queue first, so that a level written by
// user space is never overwritten by a timer run already under way.
#include <kernel/container_of.h>
#include <kernel/module/export.h>
#include <kernel/sched/cond_resched.h>
#include <kernel/time/jiffies.h>
#include <kernel/time/time.h>

#include "leds_internal.h"

namespace kernel {

namespace {

// Applies levels to LEDs and runs software blinking on a timer that flips between off and
// blink_level. A nonzero delay_on or delay_off marks a blink as set up, and led_set_brightness
// then leaves the level to led_deferred_work, which stops the blink before applying it. Here a
// driver's set_blink gets the first try unless the blink is one-shot; zero from it means no timer
// is needed. Otherwise two zero delays become 500 ms each, written back to the caller, and a
// single zero delay gives a steady level with no timer.
void
blink_setup(led_classdev *led, unsigned long *delay_on, unsigned long *delay_off)
{
	if (!(led->flags & LED_BLINK_ONESHOT) && led->set_blink &&
	    !led->set_blink(led, delay_on, delay_off))
		return;
	if (!*delay_on && !*delay_off)
		*delay_on = *delay_off = 500;
	// A lit LED blinks at its present level; a dark one reuses the last blink level, or the
	// maximum if there was none.
	if (led->brightness)
		led->blink_level = led->brightness;
	if (!led->blink_level)
		led->blink_level = led->max_brightness;
	led->delay_on = *delay_on;
	led->delay_off = *delay_off;
	if (!*delay_on) {
		led_apply_level(led, LED_OFF);
		return;
	}
	if (!*delay_off) {
		led_apply_level(led, led->blink_level);
		return;
	}
	mod_timer(&led->soft_blink_timer, jiffies + 1);
}

} // namespace

void
led_apply_level(led_classdev *led, unsigned level)
{
	if (level > led->max_brightness)
		level = led->max_brightness;
	led->brightness = level;
	if (!(led->flags & LED_SUSPENDED))
		led->set_brightness(led, level);
}

void
led_stop_blink_timer(led_classdev *led)
{
	// A negative result means the handler is running; it may rearm itself, so the deletion is
	// tried again until it succeeds.
	while (try_to_del_timer_sync(&led->soft_blink_timer) < 0)
		(void)_cond_resched();
}

void
led_blink_timer_function(unsigned long data)
{
	auto *led = reinterpret_cast<led_classdev *>(data);
	if (!led->delay_on || !led->delay_off) {
		led_apply_level(led, LED_OFF);
		return;
	}
	// The one-shot has shown its last level for its full delay; returning without mod_timer ends
	// it.
	if (led->flags & LED_BLINK_ONESHOT_STOP) {
		led->flags &= ~LED_BLINK_ONESHOT_STOP;
		return;
	}
	unsigned level;
	unsigned long delay;
	// With delays 100 and 400 and blink_level 255, a dark LED gets 255 for 100 ms, then 0 for 400
	// ms.
	if (!led->brightness) {
		level = led->blink_level;
		delay = led->delay_on;
	} else {
		led->blink_level = led->brightness;
		level = LED_OFF;
		delay = led->delay_off;
	}
	led_apply_level(led, level);
	if (led->flags & LED_BLINK_ONESHOT) {
		const bool invert = led->flags & LED_BLINK_INVERT;
		if ((invert && level) || (!invert && !level))
			led->flags |= LED_BLINK_ONESHOT_STOP;
	}
	mod_timer(&led->soft_blink_timer, jiffies + msecs_to_jiffies(unsigned(delay)));
}

void
led_deferred_work(work_struct *work)
{
	led_classdev *led = container_of(work, led_classdev, deferred_work);
	led_stop_software_blink(led);
	led_apply_level(led, led->deferred_level);
}

void
led_set_brightness(led_classdev *led, unsigned level)
{
	if (led->delay_on || led->delay_off) {
		// Only the last level set before the work runs survives.
		led->deferred_level = level;
		schedule_work(&led->deferred_work);
		return;
	}
	led_apply_level(led, level);
}
EXPORT_SYMBOL(led_set_brightness);

int
led_update_brightness(led_classdev *led)
{
	if (!led->get_brightness)
		return 0;
	int level = led->get_brightness(led);
	if (level < 0)
		return level;
	led->brightness = unsigned(level);
	return 0;
}
EXPORT_SYMBOL(led_update_brightness);

void
led_blink_set(led_classdev *led, unsigned long *delay_on, unsigned long *delay_off)
{
	led_stop_blink_timer(led);
	led->flags &= ~(LED_BLINK_ONESHOT | LED_BLINK_ONESHOT_STOP);
	blink_setup(led, delay_on, delay_off);
}
EXPORT_SYMBOL(led_blink_set);

void
led_blink_set_oneshot(led_classdev *led, unsigned long *delay_on, unsigned long *delay_off,
		      bool invert)
{
	// A one-shot still running is left to finish, so a burst of events can't keep restarting it.
	if ((led->flags & LED_BLINK_ONESHOT) && timer_pending(&led->soft_blink_timer))
		return;
	led->flags |= LED_BLINK_ONESHOT;
	led->flags &= ~LED_BLINK_ONESHOT_STOP;
	if (invert)
		led->flags |= LED_BLINK_INVERT;
	else
		led->flags &= ~LED_BLINK_INVERT;
	blink_setup(led, delay_on, delay_off);
}
EXPORT_SYMBOL(led_blink_set_oneshot);

void
led_stop_software_blink(led_classdev *led)
{
	led_stop_blink_timer(led);
	led->delay_on = 0;
	led->delay_off = 0;
}
EXPORT_SYMBOL(led_stop_software_blink);

void
led_classdev_suspend(led_classdev *led)
{
	// The flag goes first so that later levels are stored but not sent; brightness keeps its value
	// for the resume.
	led->flags |= LED_SUSPENDED;
	led->set_brightness(led, LED_OFF);
}
EXPORT_SYMBOL(led_classdev_suspend);

void
led_classdev_resume(led_classdev *led)
{
	led->set_brightness(led, led->brightness);
	led->flags &= ~LED_SUSPENDED;
}
EXPORT_SYMBOL(led_classdev_resume);

} // namespace kernel
