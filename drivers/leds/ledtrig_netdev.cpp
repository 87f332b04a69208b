// The "netdev" trigger: an LED that shows the link of a named network interface and blinks
// with its traffic. The LED's state is sampled once per interval: traffic since the last
// sample flips it for one interval. The per-LED state changes with bottom halves off and
// only after the sampling work is cancelled, so the work, the files and the device
// notifier never see it half changed.
#include <kernel/device/device.h>
#include <kernel/errno.h>
#include <kernel/init/initcall.h>
#include <kernel/irq/bottom_half.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/sched/sch_generic.h>
#include <kernel/notifier.h>
#include <kernel/time/time.h>
#include <lib/compiler.h>
#include <lib/text/kstrtox.h>
#include <lib/string.h>
#include <lib/text/vsprintf.h>
#include <uapi/net/if.h>
#include <uapi/netlink/if_link.h>

#include "leds_internal.h"

namespace kernel {

namespace {

constexpr unsigned MODE_LINK = 0x1;
constexpr unsigned MODE_TX = 0x2;
constexpr unsigned MODE_RX = 0x4;

struct netdev_trigger_data {
	delayed_work sample_work;
	notifier_block notifier;
	led_classdev *led;
	net_device *net_dev;		// referenced, or null
	char device_name[IFNAMSIZ];
	unsigned long interval;		// ticks
	unsigned mode;
	bool link_up;
	u32 last_activity;
};

netdev_trigger_data *
data_of(device *dev)
{
	auto *led = static_cast<led_classdev *>(dev_get_drvdata(dev));
	return static_cast<netdev_trigger_data *>(led->trigger_state);
}

void
release_watched(netdev_trigger_data *d)
{
	if (d->net_dev)
		dev_ref_put(d->net_dev);
	d->net_dev = nullptr;
}

void
apply_baseline(netdev_trigger_data *d)
{
	const bool lit = (d->mode & MODE_LINK) && d->link_up;
	led_set_brightness(d->led, lit ? LED_FULL : LED_OFF);
	if ((d->mode & (MODE_TX | MODE_RX)) && d->link_up)
		schedule_delayed_work(&d->sample_work, d->interval);
}

void
sample_work(work_struct *work)
{
	auto *d = container_of(work, netdev_trigger_data, sample_work.work);
	if (!d->link_up || !d->net_dev || !(d->mode & (MODE_TX | MODE_RX))) {
		const bool lit = (d->mode & MODE_LINK) && d->link_up;
		led_set_brightness(d->led, lit ? LED_FULL : LED_OFF);
		return;
	}
	link_stats64 storage = {};
	const link_stats64 *stats = dev_get_stats(d->net_dev, &storage);
	u32 activity = 0;
	if (d->mode & MODE_TX)
		activity += u32(stats->tx_packets);
	if (d->mode & MODE_RX)
		activity += u32(stats->rx_packets);
	const bool changed = activity != d->last_activity;
	if (d->mode & MODE_LINK) {
		if (!d->led->brightness)
			led_set_brightness(d->led, LED_FULL);
		else if (changed)
			led_set_brightness(d->led, LED_OFF);
	} else {
		if (d->led->brightness == LED_FULL)
			led_set_brightness(d->led, LED_OFF);
		else if (changed)
			led_set_brightness(d->led, LED_FULL);
	}
	d->last_activity = activity;
	schedule_delayed_work(&d->sample_work, d->interval);
}

bool
carrier_up(const net_device *dev, unsigned long event)
{
	return event != NETDEV_DOWN && netif_carrier_ok(dev);
}

int
netdev_event(notifier_block *nb, unsigned long event, void *info)
{
	auto *d = container_of(nb, netdev_trigger_data, notifier);
	net_device *dev = netdev_notifier_info_to_dev(info);
	if (event != NETDEV_UP && event != NETDEV_DOWN && event != NETDEV_CHANGE &&
	    event != NETDEV_REGISTER && event != NETDEV_UNREGISTER && event != NETDEV_CHANGENAME)
		return NOTIFY_DONE;
	if (strcmp(dev->name, d->device_name))
		return NOTIFY_DONE;
	cancel_delayed_work_sync(&d->sample_work);
	local_bh_disable();
	if (event == NETDEV_REGISTER || event == NETDEV_CHANGENAME) {
		release_watched(d);
		dev_ref_get(dev);
		d->net_dev = dev;
		d->link_up = false;
	} else if (event == NETDEV_UNREGISTER && d->net_dev) {
		release_watched(d);
	} else {
		d->link_up = carrier_up(dev, event);
		apply_baseline(d);
	}
	local_bh_enable();
	return NOTIFY_DONE;
}

// The length of a shown text with its terminating zero byte, which these three files
// have always counted.
ssize_t
show_with_nul(int length)
{
	return ssize_t(length) + 1;
}

ssize_t
device_name_show(device *dev, const device_file *, char *buf)
{
	netdev_trigger_data *d = data_of(dev);
	local_bh_disable();
	int n = snprintf(buf, 4096, "%s\n", d->device_name);
	local_bh_enable();
	return show_with_nul(n);
}

ssize_t
device_name_store(device *dev, const device_file *, const char *buf, size_t count)
{
	netdev_trigger_data *d = data_of(dev);
	if (count >= IFNAMSIZ)
		return -EINVAL;
	cancel_delayed_work_sync(&d->sample_work);
	local_bh_disable();
	memcpy(d->device_name, buf, count);
	d->device_name[count] = '\0';
	if (count && d->device_name[count - 1] == '\n')
		d->device_name[count - 1] = '\0';
	d->link_up = false;
	d->last_activity = 0;
	release_watched(d);
	local_bh_enable();
	if (d->device_name[0]) {
		net_device *found = dev_get_by_name(&init_net, d->device_name);
		local_bh_disable();
		d->net_dev = found;
		if (found)
			d->link_up = dev_get_flags(found) & IFF_LOWER_UP;
		local_bh_enable();
	}
	local_bh_disable();
	apply_baseline(d);
	local_bh_enable();
	return ssize_t(count);
}

ssize_t
mode_show(device *dev, const device_file *, char *buf)
{
	netdev_trigger_data *d = data_of(dev);
	local_bh_disable();
	const unsigned mode = d->mode;
	local_bh_enable();
	int n = 0;
	if (!mode)
		n = snprintf(buf, 4096, "none");
	if (mode & MODE_LINK)
		n += snprintf(buf + n, size_t(4096 - n), "link ");
	if (mode & MODE_TX)
		n += snprintf(buf + n, size_t(4096 - n), "tx ");
	if (mode & MODE_RX)
		n += snprintf(buf + n, size_t(4096 - n), "rx ");
	n += snprintf(buf + n, size_t(4096 - n), "\n");
	return show_with_nul(n);
}

// The mode the words give, or -EINVAL.
int
parse_mode(const char *buf, size_t count)
{
	char text[128];
	strlcpy(text, buf, count + 1 < sizeof(text) ? count + 1 : sizeof(text));
	int mode = -EINVAL;
	for (char *c = text; *c;) {
		while (*c == ' ' || *c == '\t' || *c == '\n')
			c++;
		char *word = c;
		while (*c && *c != ' ' && *c != '\t' && *c != '\n')
			c++;
		if (word == c)
			break;
		const char end = *c;
		*c = '\0';
		if (mode < 0)
			mode = 0;
		if (!strcmp(word, "none"))
			mode = 0;
		else if (!strcmp(word, "tx"))
			mode |= int(MODE_TX);
		else if (!strcmp(word, "rx"))
			mode |= int(MODE_RX);
		else if (!strcmp(word, "link"))
			mode |= int(MODE_LINK);
		else
			return -EINVAL;
		if (!end)
			break;
		c++;
	}
	return mode;
}

ssize_t
mode_store(device *dev, const device_file *, const char *buf, size_t count)
{
	netdev_trigger_data *d = data_of(dev);
	int mode = parse_mode(buf, count);
	if (mode < 0)
		return mode;
	cancel_delayed_work_sync(&d->sample_work);
	local_bh_disable();
	d->mode = unsigned(mode);
	apply_baseline(d);
	local_bh_enable();
	return ssize_t(count);
}

ssize_t
interval_show(device *dev, const device_file *, char *buf)
{
	netdev_trigger_data *d = data_of(dev);
	local_bh_disable();
	int n = snprintf(buf, 4096, "%u\n", jiffies_to_msecs(d->interval));
	local_bh_enable();
	return show_with_nul(n);
}

// The number with at most one white-space character after it, from 5 to 10000, or -EINVAL.
long
parse_interval(const char *buf, size_t count)
{
	size_t digits = 0;
	unsigned long value = 0;
	while (digits < count && buf[digits] >= '0' && buf[digits] <= '9') {
		value = value * 10 + unsigned(buf[digits] - '0');
		if (value > 10000)
			return -EINVAL;
		digits++;
	}
	if (!digits || count > digits + 1)
		return -EINVAL;
	if (count == digits + 1 && !strchr(" \t\n\v\f\r", buf[digits]))
		return -EINVAL;
	return value < 5 ? -EINVAL : long(value);
}

ssize_t
interval_store(device *dev, const device_file *, const char *buf, size_t count)
{
	netdev_trigger_data *d = data_of(dev);
	long ms = parse_interval(buf, count);
	if (ms < 0)
		return ms;
	cancel_delayed_work_sync(&d->sample_work);
	local_bh_disable();
	d->interval = msecs_to_jiffies(unsigned(ms));
	apply_baseline(d);
	local_bh_enable();
	return ssize_t(count);
}

} // namespace

const device_file led_netdev_name_file = {{"device_name", 0644}, device_name_show,
					  device_name_store};
const device_file led_netdev_mode_file = {{"mode", 0644}, mode_show, mode_store};
const device_file led_netdev_interval_file = {{"interval", 0644}, interval_show,
					      interval_store};

namespace {

const device_file *const netdev_files[] = {&led_netdev_name_file, &led_netdev_mode_file,
					   &led_netdev_interval_file};

void
netdev_activate(led_classdev *led)
{
	auto *d = static_cast<netdev_trigger_data *>(kzalloc(sizeof(netdev_trigger_data),
							     GFP_KERNEL));
	if (!d)
		return;
	d->notifier.notifier_call = netdev_event;
	d->notifier.priority = 10;
	INIT_DELAYED_WORK(&d->sample_work, sample_work);
	d->led = led;
	d->interval = msecs_to_jiffies(50);
	led->trigger_state = d;
	for (size_t i = 0; i < 3; i++) {
		if (device_create_file(led->dev, netdev_files[i])) {
			while (i--)
				device_remove_file(led->dev, netdev_files[i]);
			led->trigger_state = nullptr;
			kfree(d);
			return;
		}
	}
	(void)register_netdevice_notifier(&d->notifier);
}

void
netdev_deactivate(led_classdev *led)
{
	auto *d = static_cast<netdev_trigger_data *>(led->trigger_state);
	if (!d)
		return;
	unregister_netdevice_notifier(&d->notifier);
	for (const device_file *f : netdev_files)
		device_remove_file(led->dev, f);
	cancel_delayed_work_sync(&d->sample_work);
	local_bh_disable();
	release_watched(d);
	local_bh_enable();
	led->trigger_state = nullptr;
	kfree(d);
}

led_trigger netdev_trigger = {
	.name = "netdev",
	.activate = netdev_activate,
	.deactivate = netdev_deactivate,
};

__init int
netdev_trigger_init()
{
	return led_trigger_register(&netdev_trigger);
}
device_initcall(netdev_trigger_init);

} // namespace

} // namespace kernel
