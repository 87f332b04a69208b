// The trigger core: the registry of triggers, attaching and detaching LEDs (each change
// announced by a "change" uevent with TRIGGER=<name>), the "trigger" file, and the events
// that triggers send to all their LEDs. A trigger's LED list is changed with interrupts
// off, since the event calls may come from timers.
#include <kernel/device/device.h>
#include <kernel/device/kobject.h>
#include <kernel/errno.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/module/export.h>
#include <kernel/printk/printk.h>
#include <lib/string.h>
#include <lib/text/vsprintf.h>

#include "leds_internal.h"

namespace kernel {

namespace {

// Keeps the registered triggers, attaches LEDs to them and passes their events on. LEDs are
// matched to triggers by name, from the "trigger" file or from initial_trigger when either side
// registers; led_trigger_set does each change and expects the LED's trigger_lock held for writing.
// led_trigger_list_lock guards the registry and is taken before trigger_lock, as is
// leds_list_lock; the two list locks are not held together here. Each trigger's leds_lock guards
// its own LED list.
rw_semaphore led_trigger_list_lock = RWSEM_INITIALIZER(led_trigger_list_lock);
list_link led_trigger_list = {&led_trigger_list, &led_trigger_list};

// The longest selectable name is 49 characters; led_trigger_store cuts longer input, so a trigger
// with a longer name can't be chosen through the file.
constexpr size_t TRIGGER_NAME_MAX = 50;	// with the NUL

led_trigger *
find_trigger_locked(const char *name)
{
	led_trigger *trigger;
	list_for_each_entry(trigger, &led_trigger_list, list_node)
		if (!strcmp(trigger->name, name))
			return trigger;
	return nullptr;
}

bool
trigger_listed_locked(const led_trigger *wanted)
{
	led_trigger *trigger;
	list_for_each_entry(trigger, &led_trigger_list, list_node)
		if (trigger == wanted)
			return true;
	return false;
}

led_classdev *
to_led(device *dev)
{
	return static_cast<led_classdev *>(dev_get_drvdata(dev));
}

} // namespace

// Detaches the old trigger, if there is one, before attaching the new; a null trigger only
// detaches. Setting the same trigger again therefore restarts it. The uevent goes out in each
// case, even when nothing was attached.
void
led_trigger_set(led_classdev *led, led_trigger *trigger)
{
	char event[64];
	snprintf(event, sizeof(event), "TRIGGER=%s", trigger ? trigger->name : "none");
	if (led->trigger) {
		led_trigger *old = led->trigger;
		{
			// Off the list first, so that no further event of the old trigger reaches this LED
			// while the rest is undone.
			spin_irq_guard guard(&old->leds_lock);
			list_del(&led->trigger_node);
		}
		// A level still waiting in the work queue would otherwise land after the LED is switched
		// off; stopping the blink clears the delays.
		cancel_work_sync(&led->deferred_work);
		led_stop_software_blink(led);
		if (old->deactivate)
			old->deactivate(led);
		led->trigger = nullptr;
		led_apply_level(led, LED_OFF);
	}
	if (trigger) {
		{
			spin_irq_guard guard(&trigger->leds_lock);
			list_add_tail(&led->trigger_node, &trigger->leds);
		}
		led->trigger = trigger;
		if (trigger->activate)
			trigger->activate(led);
	}
	char *keys[] = {event, nullptr};
	(void)kobject_uevent_env(&led->dev->kobj, KOBJ_CHANGE, keys);
}
EXPORT_SYMBOL(led_trigger_set);

void
led_trigger_remove(led_classdev *led)
{
	down_write(&led->trigger_lock);
	led_trigger_set(led, nullptr);
	up_write(&led->trigger_lock);
}
EXPORT_SYMBOL(led_trigger_remove);

void
led_trigger_set_default(led_classdev *led)
{
	if (!led->initial_trigger)
		return;
	down_read(&led_trigger_list_lock);
	down_write(&led->trigger_lock);
	led_trigger *trigger;
	list_for_each_entry(trigger, &led_trigger_list, list_node)
		if (!strcmp(led->initial_trigger, trigger->name))
			led_trigger_set(led, trigger);
	up_write(&led->trigger_lock);
	up_read(&led_trigger_list_lock);
}
EXPORT_SYMBOL(led_trigger_set_default);

ssize_t
led_trigger_store(device *dev, const device_file *, const char *buf, size_t count)
{
	led_classdev *led = to_led(dev);
	char name[TRIGGER_NAME_MAX];
	strlcpy(name, buf, sizeof(name));
	const size_t length = strlen(name);
	if (length && name[length - 1] == '\n')
		name[length - 1] = '\0';
	if (!strcmp(name, "none")) {
		led_trigger_remove(led);
		return ssize_t(count);
	}
	// Held across the attach, so the trigger found can't be unregistered before the LED joins it.
	down_read(&led_trigger_list_lock);
	led_trigger *trigger = find_trigger_locked(name);
	if (trigger) {
		down_write(&led->trigger_lock);
		led_trigger_set(led, trigger);
		up_write(&led->trigger_lock);
	}
	up_read(&led_trigger_list_lock);
	return trigger ? ssize_t(count) : -EINVAL;
}

ssize_t
led_trigger_show(device *dev, const device_file *, char *buf)
{
	led_classdev *led = to_led(dev);
	constexpr size_t size = 4096;
	down_read(&led_trigger_list_lock);
	down_read(&led->trigger_lock);
	size_t n = size_t(snprintf(buf, size, led->trigger ? "none " : "[none] "));
	led_trigger *trigger;
	list_for_each_entry(trigger, &led_trigger_list, list_node) {
		// snprintf returns the length the full text would need, so n can pass size; going on would
		// make size - n wrap around.
		if (n >= size)
			break;
		n += size_t(snprintf(buf + n, size - n, trigger == led->trigger ? "[%s] " : "%s ",
				     trigger->name));
	}
	up_read(&led->trigger_lock);
	up_read(&led_trigger_list_lock);
	// The newline is added only if there is room for it and the NUL; the returned count stays at
	// most 4095.
	if (n < size - 1)
		n += size_t(snprintf(buf + n, size - n, "\n"));
	return ssize_t(n < size ? n : size - 1);
}

int
led_trigger_register(led_trigger *trigger)
{
	list_init(&trigger->leds);
	trigger->leds_lock = {};
	down_write(&led_trigger_list_lock);
	if (find_trigger_locked(trigger->name)) {
		up_write(&led_trigger_list_lock);
		return -EEXIST;
	}
	list_add_tail(&trigger->list_node, &led_trigger_list);
	up_write(&led_trigger_list_lock);

	// The trigger is listed before this walk, and a new LED joins leds_list before it looks for
	// its default, so whichever comes second finds the other.
	down_read(&leds_list_lock);
	led_classdev *led;
	list_for_each_entry(led, &leds_list, list_node) {
		down_write(&led->trigger_lock);
		if (!led->trigger && led->initial_trigger &&
		    !strcmp(led->initial_trigger, trigger->name))
			led_trigger_set(led, trigger);
		up_write(&led->trigger_lock);
	}
	up_read(&leds_list_lock);
	return 0;
}
EXPORT_SYMBOL(led_trigger_register);

void
led_trigger_unregister(led_trigger *trigger)
{
	down_write(&led_trigger_list_lock);
	// A trigger that failed to register or was already removed is ignored.
	if (!trigger_listed_locked(trigger)) {
		up_write(&led_trigger_list_lock);
		return;
	}
	// Unlisted first, so that no LED can pick it by name while the walk below detaches its present
	// users.
	list_del_init(&trigger->list_node);
	up_write(&led_trigger_list_lock);

	down_read(&leds_list_lock);
	led_classdev *led;
	list_for_each_entry(led, &leds_list, list_node) {
		down_write(&led->trigger_lock);
		if (led->trigger == trigger)
			led_trigger_set(led, nullptr);
		up_write(&led->trigger_lock);
	}
	up_read(&leds_list_lock);
}
EXPORT_SYMBOL(led_trigger_unregister);

// On failure *out is null, which led_trigger_event, the blink calls and
// led_trigger_unregister_simple accept, so callers need no check. The name is not copied and must
// outlive the trigger.
void
led_trigger_register_simple(const char *name, led_trigger **out)
{
	auto *trigger = static_cast<led_trigger *>(kzalloc(sizeof(led_trigger), GFP_KERNEL));
	if (!trigger) {
		printk(KERN_WARNING "LED trigger %s failed to register (no memory)\n", name);
		*out = nullptr;
		return;
	}
	trigger->name = name;
	int error = led_trigger_register(trigger);
	if (error) {
		kfree(trigger);
		trigger = nullptr;
		printk(KERN_WARNING "LED trigger %s failed to register (%d)\n", name, error);
	}
	*out = trigger;
}
EXPORT_SYMBOL(led_trigger_register_simple);

void
led_trigger_unregister_simple(led_trigger *trigger)
{
	if (!trigger)
		return;
	led_trigger_unregister(trigger);
	kfree(trigger);
}
EXPORT_SYMBOL(led_trigger_unregister_simple);

void
led_trigger_rename_static(const char *name, led_trigger *trigger)
{
	// The trigger's name must be a writable buffer at least as long as the new one.
	down_write(&led_trigger_list_lock);
	strcpy(const_cast<char *>(trigger->name), name);
	up_write(&led_trigger_list_lock);
}
EXPORT_SYMBOL(led_trigger_rename_static);

void
led_trigger_event(led_trigger *trigger, unsigned level)
{
	if (!trigger)
		return;
	spin_irq_guard guard(&trigger->leds_lock);
	led_classdev *led;
	list_for_each_entry(led, &trigger->leds, trigger_node)
		led_set_brightness(led, level);
}
EXPORT_SYMBOL(led_trigger_event);

namespace {

void
trigger_blink(led_trigger *trigger, unsigned long *delay_on, unsigned long *delay_off,
	      bool oneshot, bool invert)
{
	if (!trigger)
		return;
	spin_irq_guard guard(&trigger->leds_lock);
	led_classdev *led;
	// The delay variables are shared by all LEDs in the walk: if the first LED turns 0 and 0 into
	// 500 and 500, the next ones receive 500 and 500.
	list_for_each_entry(led, &trigger->leds, trigger_node) {
		if (oneshot)
			led_blink_set_oneshot(led, delay_on, delay_off, invert);
		else
			led_blink_set(led, delay_on, delay_off);
	}
}

} // namespace

void
led_trigger_blink(led_trigger *trigger, unsigned long *delay_on, unsigned long *delay_off)
{
	trigger_blink(trigger, delay_on, delay_off, false, false);
}
EXPORT_SYMBOL(led_trigger_blink);

void
led_trigger_blink_oneshot(led_trigger *trigger, unsigned long *delay_on,
			  unsigned long *delay_off, bool invert)
{
	trigger_blink(trigger, delay_on, delay_off, true, invert);
}
EXPORT_SYMBOL(led_trigger_blink_oneshot);

} // namespace kernel
