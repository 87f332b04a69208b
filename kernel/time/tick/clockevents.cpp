// The clock-event layer: the registered and the released devices, conversion between
// nanoseconds and device counts, programming within the device's bounds, mode changes, and
// the hand-over of devices to and from the tick layer.
//
// The lists, the devices' modes and the tick device change only with interrupts disabled
// (one CPU; the tick interrupt reads them). The unbind file also holds
// clockevent_sysfs_mutex so that the device it found stays while it calls the unbind.
#include <kernel/errno.h>
#include <kernel/irq/irqflags.h>
#include <kernel/locking/mutex.h>
#include <kernel/module/module_ref.h>
#include <kernel/printk/bug.h>
#include <kernel/printk/panic.h>
#include <kernel/sched/sched_core.h>
#include <kernel/time/clockchips.h>
#include <kernel/time/clocksource.h>
#include <kernel/time/hrtimer.h>
#include <kernel/time/tick.h>
#include <kernel/time/timekeeping.h>
#include <kernel/time/timer.h>
#include <kernel/types.h>
#include <lib/compiler.h>
#include <lib/div64.h>
#include <lib/string.h>
#include <lib/text/vsprintf.h>

namespace kernel {

const unsigned long cpu0_mask = 1;

namespace {

constexpr const char *CE_SOURCE = "kernel/time/clockevents";
constexpr size_t CE_NAME_LEN = 32;
constexpr size_t SYSFS_PAGE = 4096;
// Forced programming gives up only after this many refusals at the largest delta: a device
// that refuses even that is broken, and looping on it would hang the tick.
constexpr unsigned FORCE_ATTEMPTS_AT_MAX = 8;

list_link clockevent_list = {&clockevent_list, &clockevent_list};
list_link clockevent_released_list = {&clockevent_released_list, &clockevent_released_list};
mutex clockevent_sysfs_mutex = MUTEX_INITIALIZER(clockevent_sysfs_mutex);
bool negative_expiry_warned;

u32
ns_to_counts(u64 ns, const clockevent *dev)
{
	return static_cast<u32>((ns * dev->mult) >> dev->shift);
}

void
list_move_head(list_link *link, list_link *head)
{
	list_del(link);
	list_add(link, head);
}

// Programs the device at the minimum delta; when it refuses (the counter already passed the
// compare value, e.g. because this code ran late), the delta grows by half each time until
// the device is armed: a single attempt would leave no timer interrupt and stop time.
int
clockevent_program_min(clockevent *dev)
{
	u64 delta = dev->min_delta_ns;
	unsigned at_max = 0;
	for (;;) {
		dev->next_event = ktime_get() + static_cast<ktime_t>(delta);
		if (dev->mode == CLOCK_EVT_MODE_SHUTDOWN)
			return 0;
		dev->retries++;
		int rc = dev->set_next_event(ns_to_counts(delta, dev), dev);
		if (!rc)
			return 0;
		if (delta >= dev->max_delta_ns && ++at_max >= FORCE_ATTEMPTS_AT_MAX)
			return rc;
		delta += (delta >> 1) + 1;
		if (delta > dev->max_delta_ns)
			delta = dev->max_delta_ns;
	}
}

void
clockevent_unlink(clockevent *dev)
{
	list_del(&dev->list);
	list_init(&dev->list);
}

int
clockevent_unbind_local(clockevent *dev)
{
	irq_guard irqs;
	if (dev->mode == CLOCK_EVT_MODE_UNUSED) {
		clockevent_unlink(dev);
		return 0;
	}
	tick_binding *binding = tick_device_get();
	if (binding->device != dev)
		return -EBUSY;
	clockevent *best = nullptr;
	clockevent *candidate;
	list_for_each_entry(candidate, &clockevent_list, list) {
		if (candidate == dev || candidate->mode != CLOCK_EVT_MODE_UNUSED)
			continue;
		if (!tick_device_replacement_ok(best, candidate))
			continue;
		if (!try_module_get(candidate->owner))
			continue;
		if (best)
			module_put(best->owner);
		best = candidate;
	}
	if (!best)
		return -EBUSY;
	tick_device_install_replacement(best);
	clockevent_unlink(dev);
	return 0;
}

} // namespace

u64
clockevent_ticks_to_ns(unsigned long counts, clockevent *dev, bool is_max)
{
	if (!dev->mult) {
		dev->mult = 1;
		warn_slowpath_null(CE_SOURCE, 44);
	}
	u64 value = static_cast<u64>(counts) << dev->shift;
	if ((value >> dev->shift) != counts)
		value = ~u64(0);
	u64 round = dev->mult - 1;
	if (value <= ~u64(0) - round && (!is_max || dev->mult <= (u64(1) << dev->shift)))
		value += round;
	value = div_u64(value, dev->mult);
	return value > 1000 ? value : 1000;
}

__init u64
clockevent_delta2ns(unsigned long counts, clockevent *dev)
{
	return clockevent_ticks_to_ns(counts, dev, false);
}

void
clockevent_configure(clockevent *dev, u32 freq)
{
	u32 seconds = dev->max_delta_counts / freq;
	if (!seconds)
		seconds = 1;
	clock_scale_factors_compute(&dev->mult, &dev->shift, NSEC_PER_SEC, freq, seconds);
	dev->min_delta_ns = clockevent_ticks_to_ns(dev->min_delta_counts, dev, false);
	dev->max_delta_ns = clockevent_ticks_to_ns(dev->max_delta_counts, dev, true);
}

__init void
clockevents_register_device(clockevent *dev)
{
	if (dev->mode != CLOCK_EVT_MODE_UNUSED)
		panic("clockevents: device %s registered in mode %d\n", dev->name, dev->mode);
	if (!dev->cpumask)
		dev->cpumask = &cpu0_mask;
	irq_guard irqs;
	list_add(&dev->list, &clockevent_list);
	tick_device_offer(dev);
	while (!list_empty(&clockevent_released_list)) {
		clockevent *released = list_first_entry(&clockevent_released_list, clockevent, list);
		list_move_head(&released->list, &clockevent_list);
		tick_device_offer(released);
	}
}

void
clockevents_config_and_register(clockevent *dev, u32 freq, u32 min_delta_counts,
				u32 max_delta_counts)
{
	dev->min_delta_counts = min_delta_counts;
	dev->max_delta_counts = max_delta_counts;
	if (dev->features & CLOCK_EVT_FEAT_ONESHOT)
		clockevent_configure(dev, freq);
	clockevents_register_device(dev);
}

int
clockevent_program(clockevent *dev, ktime_t expiry, bool force)
{
	if (expiry < 0) {
		if (!negative_expiry_warned) {
			negative_expiry_warned = true;
			warn_slowpath_null(CE_SOURCE, 249);
		}
		return -ETIME;
	}
	dev->next_event = expiry;
	if (dev->mode == CLOCK_EVT_MODE_SHUTDOWN)
		return 0;
	if (dev->features & CLOCK_EVT_FEAT_KTIME)
		return dev->set_next_time(expiry, dev);

	s64 delta = expiry - ktime_get();
	if (delta <= 0)
		return force ? clockevent_program_min(dev) : -ETIME;
	u64 ns = static_cast<u64>(delta);
	if (ns > dev->max_delta_ns)
		ns = dev->max_delta_ns;
	if (ns < dev->min_delta_ns)
		ns = dev->min_delta_ns;
	int rc = dev->set_next_event(ns_to_counts(ns, dev), dev);
	return rc && force ? clockevent_program_min(dev) : rc;
}

void
clockevent_set_mode(clockevent *dev, int mode)
{
	if (dev->mode == mode)
		return;
	dev->set_mode(mode, dev);
	dev->mode = mode;
	if (mode == CLOCK_EVT_MODE_ONESHOT && !dev->mult) {
		dev->mult = 1;
		warn_slowpath_null(CE_SOURCE, 118);
	}
}

void
clockevent_shutdown(clockevent *dev)
{
	clockevent_set_mode(dev, CLOCK_EVT_MODE_SHUTDOWN);
	dev->next_event = KTIME_MAX;
}

void
clockevent_exchange(clockevent *old_dev, clockevent *new_dev)
{
	irq_guard irqs;
	if (old_dev) {
		module_put(old_dev->owner);
		clockevent_set_mode(old_dev, CLOCK_EVT_MODE_UNUSED);
		list_move_head(&old_dev->list, &clockevent_released_list);
	}
	if (new_dev) {
		if (new_dev->mode != CLOCK_EVT_MODE_UNUSED)
			panic("clockevents: exchange to %s in mode %d\n", new_dev->name,
			      new_dev->mode);
		clockevent_shutdown(new_dev);
	}
}

void
clockevent_noop_handler(clockevent *)
{
}

int
clockevents_unbind(clockevent *dev, int cpu)
{
	if (cpu != 0)
		warn_slowpath_null(CE_SOURCE, 0);
	return clockevent_unbind_local(dev);
}

int
clockevents_notify(unsigned long reason, void *arg)
{
	irq_guard irqs;
	switch (reason) {
	case CLOCK_EVT_NOTIFY_SUSPEND:
		tick_suspend_device();
		break;
	case CLOCK_EVT_NOTIFY_RESUME:
		tick_resume_device();
		break;
	case CLOCK_EVT_NOTIFY_CPU_DYING:
		tick_timekeeping_handover(static_cast<int *>(arg));
		break;
	case CLOCK_EVT_NOTIFY_CPU_DEAD: {
		int cpu = *static_cast<int *>(arg);
		tick_device_release(static_cast<int *>(arg));
		while (!list_empty(&clockevent_released_list))
			list_del(clockevent_released_list.next);
		clockevent *dev, *tmp;
		list_for_each_entry_safe(dev, tmp, &clockevent_list, list) {
			unsigned long mask = *dev->cpumask;
			if (!(mask & (1ul << cpu)) || (mask & (mask - 1)))
				continue;
			if (dev->mode != CLOCK_EVT_MODE_UNUSED)
				panic("clockevents: %s of dead CPU %d in use\n", dev->name, cpu);
			list_del(&dev->list);
		}
		break;
	}
	default:
		break;
	}
	return 0;
}

void
clockevents_suspend_all()
{
	clockevent *dev;
	list_for_each_entry_reverse(dev, &clockevent_list, list)
		if (dev->suspend)
			dev->suspend(dev);
}

void
clockevents_resume_all()
{
	clockevent *dev;
	list_for_each_entry(dev, &clockevent_list, list)
		if (dev->resume)
			dev->resume(dev);
}

ssize_t
clockevent_current_show(char *buf)
{
	irq_guard irqs;
	clockevent *dev = tick_device_get()->device;
	return dev ? scnprintf(buf, SYSFS_PAGE, "%s\n", dev->name) : 0;
}

ssize_t
clockevent_unbind_store(const char *buf, size_t count)
{
	char name[CE_NAME_LEN];
	size_t len = count;
	if (len && buf[len - 1] == '\n')
		len--;
	if (!len || count >= CE_NAME_LEN)
		return -EINVAL;
	memcpy(name, buf, len);
	name[len] = '\0';

	mutex_guard guard(&clockevent_sysfs_mutex);
	int rc = -ENODEV;
	clockevent *found = nullptr;
	{
		irq_guard irqs;
		clockevent *dev;
		list_for_each_entry(dev, &clockevent_list, list) {
			if (strcmp(dev->name, name))
				continue;
			found = dev;
			if (dev->mode == CLOCK_EVT_MODE_UNUSED) {
				clockevent_unlink(dev);
				rc = 0;
			} else {
				rc = tick_device_get()->device == dev ? -EAGAIN : -EBUSY;
			}
			break;
		}
	}
	if (rc == -EAGAIN)
		rc = clockevents_unbind(found, 0);
	return rc ? rc : static_cast<ssize_t>(count);
}

} // namespace kernel
