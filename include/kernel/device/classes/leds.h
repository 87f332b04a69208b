// LEDs and their triggers. A driver fills a led_classdev and registers it: the LED appears
// in class "leds" with "brightness", "max_brightness" and "trigger". A trigger drives every
// LED attached to it from kernel events; user space attaches one by writing its name to
// "trigger".
//
// Locks: leds_list_lock, then an LED's trigger_lock; led_trigger_list_lock, then an LED's
// trigger_lock. All are sleeping read-write semaphores; the event calls (led_trigger_event,
// led_trigger_blink) do not sleep and may run from timers.
#pragma once

#include <kernel/locking/rwsem.h>
#include <kernel/locking/spinlock.h>
#include <kernel/time/timer.h>
#include <kernel/types.h>
#include <kernel/workqueue/work_queue.h>
#include <lib/list.h>

namespace kernel {

struct device;
struct led_trigger;
struct sysfs_attribute_set;

constexpr unsigned LED_OFF = 0;
constexpr unsigned LED_FULL = 255;

constexpr unsigned LED_SUSPENDED = 0x1;
constexpr unsigned LED_BLINK_ONESHOT = 0x20000;
constexpr unsigned LED_BLINK_ONESHOT_STOP = 0x40000;
constexpr unsigned LED_BLINK_INVERT = 0x80000;

struct led_classdev {
	const char *name;
	unsigned brightness;
	unsigned max_brightness;	// 0 becomes 255 at registration
	unsigned flags;			// LED_* bits
	// Sets the level; called from timers and work items, so it must not sleep.
	void (*set_brightness)(led_classdev *led, unsigned level);
	// May be null: the level read back, or a negative error.
	int (*get_brightness)(led_classdev *led);
	// May be null: 0 when the hardware blinks (it may adjust the times).
	int (*set_blink)(led_classdev *led, unsigned long *delay_on, unsigned long *delay_off);
	device *dev;
	const sysfs_attribute_set **extra_groups;
	list_link list_node;
	const char *initial_trigger;

	unsigned long delay_on, delay_off;	// software blink, milliseconds
	wheel_timer soft_blink_timer;
	unsigned blink_level;
	work_struct deferred_work;
	unsigned deferred_level;

	rw_semaphore trigger_lock;
	led_trigger *trigger;
	list_link trigger_node;
	void *trigger_state;
	bool trigger_attrs_made;
};

struct led_trigger {
	const char *name;
	void (*activate)(led_classdev *led);	// may be null
	void (*deactivate)(led_classdev *led);	// may be null
	spinlock leds_lock;
	list_link leds;
	list_link list_node;
};

extern rw_semaphore leds_list_lock;
extern list_link leds_list;

// 0 or the class device's error. May sleep.
[[nodiscard]] int led_classdev_register(device *parent, led_classdev *led);
void led_classdev_unregister(led_classdev *led);
void led_set_brightness(led_classdev *led, unsigned level);
// 0 or get_brightness's error (the stored level is then kept).
[[nodiscard]] int led_update_brightness(led_classdev *led);
void led_blink_set(led_classdev *led, unsigned long *delay_on, unsigned long *delay_off);
void led_blink_set_oneshot(led_classdev *led, unsigned long *delay_on,
			   unsigned long *delay_off, bool invert);
void led_stop_software_blink(led_classdev *led);
void led_classdev_suspend(led_classdev *led);
void led_classdev_resume(led_classdev *led);

// 0, or -EEXIST for a name already registered.
[[nodiscard]] int led_trigger_register(led_trigger *trigger);
void led_trigger_unregister(led_trigger *trigger);
// *out is the new trigger, or null when it could not be registered (warned).
void led_trigger_register_simple(const char *name, led_trigger **out);
void led_trigger_unregister_simple(led_trigger *trigger);
// Copies name over the trigger's own (writable, large enough) name buffer.
void led_trigger_rename_static(const char *name, led_trigger *trigger);
// Null triggers are ignored by the three event calls.
void led_trigger_event(led_trigger *trigger, unsigned level);
void led_trigger_blink(led_trigger *trigger, unsigned long *delay_on, unsigned long *delay_off);
void led_trigger_blink_oneshot(led_trigger *trigger, unsigned long *delay_on,
			       unsigned long *delay_off, bool invert);
// The caller holds led->trigger_lock for writing; null detaches.
void led_trigger_set(led_classdev *led, led_trigger *trigger);
void led_trigger_remove(led_classdev *led);
void led_trigger_set_default(led_classdev *led);

} // namespace kernel
