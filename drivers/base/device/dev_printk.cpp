// Device messages: one log line that names the driver and the device ("<driver> <device>: "),
// with a dictionary in the log record that identifies the device to log readers
// (SUBSYSTEM=... and DEVICE=...).
#include <stdarg.h>

#include <kernel/device/cdev.h>
#include <kernel/device/device.h>
#include <kernel/device/device_class.h>
#include <kernel/device/device_driver.h>
#include <kernel/net/core/net.h>
#include <kernel/printk/printk.h>
#include <lib/string.h>
#include <lib/text/vsprintf.h>

namespace kernel {

namespace {

constexpr size_t dict_size = 128;

// Appends text at pos as snprintf's "%s" would: a device without a name yet reads
// "(null)", the text is cut to the room left and NUL-ended when there is room, and the
// position after the whole text is returned. Names need no formatter.
size_t
dict_append(char *dict, size_t pos, const char *text)
{
	if (reinterpret_cast<uintptr_t>(text) < 4096)
		text = "(null)";
	size_t len = strlen(text);
	if (pos < dict_size) {
		size_t copy = dict_size - pos - 1 < len ? dict_size - pos - 1 : len;
		memcpy(dict + pos, text, copy);
		dict[pos + copy] = '\0';
	}
	return pos + len;
}

// The dictionary of a device: "SUBSYSTEM=x\0DEVICE=y", its length, or 0 for none.
size_t
device_dict(const device *dev, char *dict)
{
	const char *subsys;
	if (dev->class_)
		subsys = dev->class_->name;
	else if (dev->bus)
		subsys = dev->bus->name;
	else
		return 0;

	int pos = static_cast<int>(dict_append(dict, dict_append(dict, 0, "SUBSYSTEM="), subsys));
	if (pos >= static_cast<int>(dict_size))
		goto overflow;
	++pos;	// the NUL between the two
	{
		int n;
		size_t room = dict_size - static_cast<size_t>(pos);
		if (MAJOR(dev->devt)) {
			char kind = strcmp(subsys, "block") ? 'c' : 'b';
			n = snprintf(dict + pos, room, "DEVICE=%c%u:%u", kind, MAJOR(dev->devt),
				     MINOR(dev->devt));
		} else if (!strcmp(subsys, "net")) {
			n = snprintf(dict + pos, room, "DEVICE=n%u", net_device_ifindex(dev));
		} else {
			size_t end = dict_append(dict, size_t(pos), "DEVICE=+");
			end = dict_append(dict, dict_append(dict, dict_append(dict, end, subsys), ":"),
					  dev_name(dev));
			n = static_cast<int>(end - size_t(pos));
		}
		if (n >= static_cast<int>(room))
			goto overflow;
		return static_cast<size_t>(pos + n);
	}
overflow:
	// Its own line: the message that follows must not be glued to it.
	printk(KERN_WARNING "%s %s: device/subsystem name too long\n", dev_driver_string(dev),
	       dev_name(dev));
	return 0;
}

int
level_of(const char *level)
{
	return level[0] == KERN_SOH_ASCII && level[1] >= '0' && level[1] <= '7'
		? level[1] - '0' : LOGLEVEL_FROM_MARKER;
}

void
dev_vprintk(const char *level, const device *dev, const char *fmt, va_list args)
{
	va_format vaf = {fmt, &args};
	if (!dev) {
		printk("%s(NULL device *): %pV", level, &vaf);
		return;
	}
	dev_printk_emit(level_of(level), dev, "%s %s: %pV", dev_driver_string(dev),
			dev_name(dev), &vaf);
}

} // namespace

const char *
dev_driver_string(const device *dev)
{
	if (dev->driver && dev->driver->name)
		return dev->driver->name;
	if (dev->bus)
		return dev->bus->name;
	if (dev->class_)
		return dev->class_->name;
	return "";
}

int
dev_vprintk_emit(int level, const device *dev, const char *fmt, va_list args)
{
	char dict[dict_size];
	size_t dict_len = device_dict(dev, dict);
	return vprintk_emit(0, level, dict_len ? dict : nullptr, dict_len, fmt, args);
}

int
dev_printk_emit(int level, const device *dev, const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	int n = dev_vprintk_emit(level, dev, fmt, args);
	va_end(args);
	return n;
}

void
dev_printk(const char *level, const device *dev, const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	dev_vprintk(level, dev, fmt, args);
	va_end(args);
}

#define DEVICE_MESSAGE_LEVEL(name, level)					\
	void									\
	name(const device *dev, const char *fmt, ...)				\
	{									\
		va_list args;							\
		va_start(args, fmt);						\
		dev_vprintk(level, dev, fmt, args);				\
		va_end(args);							\
	}

DEVICE_MESSAGE_LEVEL(dev_emerg, KERN_EMERG)
DEVICE_MESSAGE_LEVEL(dev_alert, KERN_ALERT)
DEVICE_MESSAGE_LEVEL(dev_crit, KERN_CRIT)
DEVICE_MESSAGE_LEVEL(dev_err, KERN_ERR)
DEVICE_MESSAGE_LEVEL(dev_warn, KERN_WARNING)
DEVICE_MESSAGE_LEVEL(dev_notice, KERN_NOTICE)
DEVICE_MESSAGE_LEVEL(_dev_info, KERN_INFO)

#undef DEVICE_MESSAGE_LEVEL

} // namespace kernel
