// Messages about a network device: the parent's driver and name when the device hangs
// below hardware, then the device's name and a word for its registration state.
#include <stdarg.h>

#include <kernel/device/device.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/printk/bug.h>
#include <kernel/printk/printk.h>
#include <lib/string.h>
#include <lib/text/vsprintf.h>

namespace kernel {

namespace {

bool unknown_state_warned;

int
level_of(const char *level)
{
	return level[0] == KERN_SOH_ASCII && level[1] >= '0' && level[1] <= '7'
		       ? level[1] - '0'
		       : LOGLEVEL_FROM_MARKER;
}

void
netdev_vprintk(const char *level, const net_device *dev, const char *fmt, va_list args)
{
	va_format vaf = {fmt, &args};
	if (!dev) {
		printk("%s(NULL net_device): %pV", level, &vaf);
		return;
	}
	if (const device *parent = dev->dev.parent) {
		dev_printk_emit(level_of(level), parent, "%s %s %s%s: %pV",
				dev_driver_string(parent), dev_name(parent), netdev_name(dev),
				netdev_reg_state(dev), &vaf);
		return;
	}
	printk("%s%s%s: %pV", level, netdev_name(dev), netdev_reg_state(dev), &vaf);
}

} // namespace

const char *
netdev_name(const net_device *dev)
{
	if (!dev->name[0] || strchr(dev->name, '%'))
		return "(unnamed net_device)";
	return dev->name;
}

const char *
netdev_reg_state(const net_device *dev)
{
	switch (dev->reg_state) {
	case NETREG_UNINITIALIZED:
		return " (uninitialized)";
	case NETREG_REGISTERED:
		return "";
	case NETREG_UNREGISTERING:
		return " (unregistering)";
	case NETREG_UNREGISTERED:
		return " (unregistered)";
	case NETREG_RELEASED:
		return " (released)";
	case NETREG_DUMMY:
		return " (dummy)";
	}
	if (!unknown_state_warned) {
		unknown_state_warned = true;
		warn_slowpath_fmt("net/core/netdevice_printk", __LINE__, "%s: unknown reg_state %d\n",
				  dev->name, dev->reg_state);
	}
	return " (unknown)";
}

void
netdev_printk(const char *level, const net_device *dev, const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	netdev_vprintk(level, dev, fmt, args);
	va_end(args);
}

#define NETDEV_MESSAGE_LEVEL(name, level)                                                    \
	void                                                                                 \
	name(const net_device *dev, const char *fmt, ...)                                    \
	{                                                                                    \
		va_list args;                                                                \
		va_start(args, fmt);                                                         \
		netdev_vprintk(level, dev, fmt, args);                                       \
		va_end(args);                                                                \
	}

NETDEV_MESSAGE_LEVEL(netdev_emerg, KERN_EMERG)
NETDEV_MESSAGE_LEVEL(netdev_alert, KERN_ALERT)
NETDEV_MESSAGE_LEVEL(netdev_crit, KERN_CRIT)
NETDEV_MESSAGE_LEVEL(netdev_err, KERN_ERR)
NETDEV_MESSAGE_LEVEL(netdev_warn, KERN_WARNING)
NETDEV_MESSAGE_LEVEL(netdev_notice, KERN_NOTICE)
NETDEV_MESSAGE_LEVEL(netdev_info, KERN_INFO)

#undef NETDEV_MESSAGE_LEVEL

} // namespace kernel
