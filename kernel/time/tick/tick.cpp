// The tick: the choice of tick device, the periodic handler that advances jiffies and wall
// time and runs the interrupted task's per-tick work, one-shot devices run as periodic, and
// the switch to one-shot operation for high-resolution timers.
//
// The binding changes only with interrupts disabled, inside the clock-event layer's
// sections; the handlers run in hard-interrupt context. jiffies_guard (jiffies.cpp) guards
// jiffies_64, next_tick_time and last_jiffies_time.
#include <asm/exception_frame.h>
#include <asm/thread_info.h>
#include <kernel/errno.h>
#include <kernel/init/init_options.h>
#include <kernel/irq/irqflags.h>
#include <kernel/locking/mutex.h>
#include <kernel/module/module_ref.h>
#include <kernel/printk/printk.h>
#include <kernel/sched/sched_core.h>
#include <kernel/time/clockchips.h>
#include <kernel/time/hrtimer.h>
#include <kernel/time/jiffies.h>
#include <kernel/time/tick.h>
#include <kernel/time/timekeeping.h>
#include <kernel/time/timer.h>
#include <kernel/types.h>
#include <lib/compiler.h>
#include <lib/text/cmdline.h>

#include "tick_internal.h"

namespace kernel {

// An offered clock-event device that beats the current one is exchanged into the single binding
// and started, either periodically or with the handler and expiry of its predecessor. In periodic
// mode each event advances the time base and charges the interrupted task; a device used in
// one-shot mode is also rearmed for the next period. Switching to one-shot operation replaces that
// handler with the caller's and changes the binding's mode, which later device choices and resume
// depend on.
int timekeeping_cpu = -2;
ktime_t tick_interval;
int skew_tick_enabled;
ktime_t next_tick_time;
ktime_t last_jiffies_time;

namespace {

constexpr ktime_t TICK_NSEC = 10000000;
constexpr int THIS_CPU = 0;

tick_binding tick_cpu_binding;
tick_emulation tick_cpu_emulation;

// Mode bits of the Status word in the interrupted frame: KSU = user, EXL and ERL clear.
constexpr u32 FRAME_MODE_MASK = 0x18;
constexpr u32 FRAME_MODE_USER = 0x10;

// A device without a mask is accepted for this CPU; otherwise bit 0 of the mask must be set.
bool
tick_device_cpu_ok(const clockevent *dev)
{
	return !dev->cpumask || (*dev->cpumask & (1ul << THIS_CPU));
}

// One-shot capability outweighs rating: a periodic-only candidate rated 300 loses to a one-shot
// device rated 100, and is refused outright once the tick runs in one-shot mode. After that a
// higher rating or a different CPU mask wins, and an equal rating with the same mask keeps the
// current device.
bool
tick_device_preferred(const clockevent *current, const clockevent *candidate)
{
	if (!(candidate->features & CLOCK_EVT_FEAT_ONESHOT)) {
		if (current && (current->features & CLOCK_EVT_FEAT_ONESHOT))
			return false;
		if (tick_cpu_binding.mode == TICK_MODE_ONESHOT)
			return false;
	}
	return !current || candidate->rating > current->rating ||
	       (current->cpumask && candidate->cpumask && *current->cpumask != *candidate->cpumask);
}

// The handler is in place before the device is armed, so the first event finds it. Programming is
// forced because the inherited expiry may already have passed.
void
tick_start_oneshot(clockevent *dev, void (*handler)(clockevent *), ktime_t expiry)
{
	dev->event_handler = handler;
	clockevent_set_mode(dev, CLOCK_EVT_MODE_ONESHOT);
	(void)clockevent_program(dev, expiry, true);
}

void
tick_start_periodic(clockevent *dev)
{
	dev->event_handler = tick_periodic_handler;
	if (dev->features & CLOCK_EVT_FEAT_DUMMY)
		return;
	if (dev->features & CLOCK_EVT_FEAT_PERIODIC) {
		clockevent_set_mode(dev, CLOCK_EVT_MODE_PERIODIC);
		return;
	}
	ktime_t next = tick_next_period();
	clockevent_set_mode(dev, CLOCK_EVT_MODE_ONESHOT);
	// Periods that have already passed are skipped until one can be armed. With the next tick due
	// at 100 ms and the time at 125 ms, 100, 110 and 120 are refused and 130 is set.
	while (clockevent_program(dev, next, false))
		next += tick_interval;
}

void
tick_device_setup(tick_binding *binding, clockevent *dev)
{
	void (*handler)(clockevent *) = nullptr;
	ktime_t next_event = 0;
	if (!binding->device) {
		// -2 means that no CPU has taken over timekeeping yet. The time base is therefore set up
		// once, and a device installed after a release continues from the existing next_tick_time.
		if (timekeeping_cpu == -2) {
			timekeeping_cpu = THIS_CPU;
			next_tick_time = ktime_get();
			tick_interval = TICK_NSEC;
		}
		binding->mode = TICK_MODE_PERIODIC;
	} else {
		// The old device's handler must be read before it is replaced by the no-op one, which
		// keeps a late event from the old device from running the tick. The saved handler and
		// expiry are used only in one-shot mode.
		handler = binding->device->event_handler;
		next_event = binding->device->next_event;
		binding->device->event_handler = clockevent_noop_handler;
	}
	binding->device = dev;
	if (binding->mode == TICK_MODE_PERIODIC)
		tick_start_periodic(dev);
	else
		tick_start_oneshot(dev, handler, next_event);
}

bool
frame_is_user(const exception_frame *frame)
{
	return (frame->status & FRAME_MODE_MASK) == FRAME_MODE_USER;
}

__init int
skew_tick_setup(char *text)
{
	if (text)
		(void)get_option(&text, &skew_tick_enabled);
	return 0;
}
early_option_register(skew_tick, "skew_tick", skew_tick_setup);

} // namespace

__init void
tick_boot_init()
{
}

tick_binding *
tick_device_get()
{
	return &tick_cpu_binding;
}

tick_emulation *
tick_emulation_get()
{
	return &tick_cpu_emulation;
}

// Repeats the read if a writer was active meanwhile, so a half-updated 64-bit time is never
// returned.
ktime_t
tick_next_period()
{
	ktime_t next;
	unsigned seq;
	do {
		seq = jiffies_read_begin();
		next = next_tick_time;
	} while (jiffies_read_retry(seq));
	return next;
}

// Without a frame the tick is charged as kernel time.
void
tick_process_work_for_frame(const exception_frame *frame)
{
	process_tick(frame && frame_is_user(frame) ? 1 : 0);
}

// Only the CPU in charge of timekeeping advances the clock, while the task accounting runs
// regardless. next_tick_time and jiffies change inside one write section so that readers see them
// move together; wall time follows once the section is closed.
void
tick_periodic_work()
{
	if (timekeeping_cpu == THIS_CPU) {
		jiffies_write_begin();
		next_tick_time += tick_interval;
		jiffies_advance(1);
		jiffies_write_end();
		wall_time_update();
	}
	tick_process_work_for_frame(current_thread_info()->regs);
}

// The next expiry is counted from the planned one, not from the current time, so handler delays do
// not add up: an event due at 100 ms and handled at 103 ms is followed by one at 110 ms.
void
tick_periodic_handler(clockevent *dev)
{
	ktime_t next = dev->next_event;
	tick_periodic_work();
	// A device in periodic mode repeats by itself and needs no reprogramming.
	if (dev->mode != CLOCK_EVT_MODE_ONESHOT)
		return;
	// If the tick due at 100 ms is handled at 125 ms, 110 and 120 are refused, each with its work
	// replayed when allowed, and 130 is armed.
	for (;;) {
		next += tick_interval;
		if (!clockevent_program(dev, next, false))
			return;
		// That period has passed already: replay its tick only when a continuous clock
		// source can tell how much time really went by.
		if (timekeeping_hres_capable())
			tick_periodic_work();
	}
}

__init void
tick_device_offer(clockevent *dev)
{
	tick_binding *binding = &tick_cpu_binding;
	if (!tick_device_replacement_ok(binding->device, dev))
		return;
	// The reference holds the driver's module while its device serves as the tick; if it cannot be
	// taken, the current device stays.
	if (!try_module_get(dev->owner))
		return;
	tick_device_install_replacement(dev);
}

bool
tick_device_replacement_ok(clockevent *best, clockevent *candidate)
{
	return tick_device_cpu_ok(candidate) && tick_device_preferred(best, candidate);
}

// The exchange comes first, while the binding still names the old device, because setup then takes
// over that device's handler and expiry. A new one-shot device leaves a note, so that a switch to
// one-shot mode is considered again.
void
tick_device_install_replacement(clockevent *dev)
{
	tick_binding *binding = &tick_cpu_binding;
	clockevent_exchange(binding->device, dev);
	tick_device_setup(binding, dev);
	if (dev->features & CLOCK_EVT_FEAT_ONESHOT)
		tick_clock_change_note();
}

void
tick_suspend_device()
{
	if (tick_cpu_binding.device)
		clockevent_shutdown(tick_cpu_binding.device);
}

// Periodic mode is started afresh. In one-shot mode the handler is still installed, so an event
// forced for the current time is enough to run it and let it set its next expiry.
void
tick_resume_device()
{
	clockevent *dev = tick_cpu_binding.device;
	if (!dev)
		return;
	clockevent_set_mode(dev, CLOCK_EVT_MODE_RESUME);
	if (tick_cpu_binding.mode == TICK_MODE_PERIODIC) {
		tick_start_periodic(dev);
	} else {
		clockevent_set_mode(dev, CLOCK_EVT_MODE_ONESHOT);
		(void)clockevent_program(dev, ktime_get(), true);
	}
}

void
tick_timekeeping_handover(int *cpu)
{
	if (timekeeping_cpu == *cpu)
		timekeeping_cpu = THIS_CPU;
}

// The mode is written directly, so the exchange already finds the device unused. Clearing the
// binding and returning it to periodic mode makes the next device start as a first one, with
// nothing to inherit.
void
tick_device_release(int *)
{
	tick_binding *binding = &tick_cpu_binding;
	binding->mode = TICK_MODE_PERIODIC;
	clockevent *dev = binding->device;
	if (dev) {
		dev->mode = CLOCK_EVT_MODE_UNUSED;
		clockevent_exchange(dev, nullptr);
		dev->event_handler = clockevent_noop_handler;
		binding->device = nullptr;
	}
}

int
tick_program(ktime_t expiry, bool force)
{
	return clockevent_program(tick_cpu_binding.device, expiry, force);
}

bool
tick_oneshot_active()
{
	return tick_cpu_binding.mode == TICK_MODE_ONESHOT;
}

bool
tick_oneshot_available()
{
	clockevent *dev = tick_cpu_binding.device;
	return dev && (dev->features & CLOCK_EVT_FEAT_ONESHOT);
}

// Refuses with a logged reason if the device is absent, a dummy or periodic-only. On success no
// event is programmed here, so the caller has to arm the first one.
int
tick_oneshot_switch(void (*handler)(clockevent *dev))
{
	clockevent *dev = tick_cpu_binding.device;
	if (!dev || !(dev->features & CLOCK_EVT_FEAT_ONESHOT) ||
	    (dev->features & CLOCK_EVT_FEAT_DUMMY)) {
		constexpr const char *prefix = "Clockevents: could not switch to one-shot mode:";
		if (!dev)
			printk(KERN_INFO "%s no tick device\n", prefix);
		else if (dev->features & CLOCK_EVT_FEAT_DUMMY)
			printk(KERN_INFO "%s %s is not functional.\n", prefix, dev->name);
		else
			printk(KERN_INFO "%s %s does not support one-shot mode.\n", prefix, dev->name);
		return -EINVAL;
	}
	// With interrupts off, no tick can arrive between the change of mode, handler and device
	// state.
	irq_guard irqs;
	tick_cpu_binding.mode = TICK_MODE_ONESHOT;
	dev->event_handler = handler;
	clockevent_set_mode(dev, CLOCK_EVT_MODE_ONESHOT);
	return 0;
}

int
tick_highres_switch()
{
	return tick_oneshot_switch(hrtimer_expire_interrupt);
}

void
tick_clock_change_note()
{
	irq_guard irqs;
	tick_cpu_emulation.clock_change_pending |= 1;
}

// Returns true only when the caller should switch to high-resolution mode. The note is used up
// even if a later condition fails, so another attempt needs a new clock or device change.
bool
tick_oneshot_change_check(bool allow_dynamic)
{
	bool pending;
	{
		// Reading and clearing in one section keeps a note raised by an interrupt in between from
		// being lost.
		irq_guard irqs;
		pending = tick_cpu_emulation.clock_change_pending & 1;
		tick_cpu_emulation.clock_change_pending &= ~1ul;
	}
	if (!pending || tick_cpu_emulation.nohz_mode || !timekeeping_hres_capable() ||
	    !tick_oneshot_available())
		return false;
	// This system has no dynamic tick to switch to.
	return !allow_dynamic;
}

} // namespace kernel
