// What the bridge's and the ports' sysfs files share: reading a setting, showing numbers,
// identifiers and timers, and the one-line show functions of a value.
#pragma once

#include "../br_private.h"

namespace kernel {

constexpr size_t BR_SYSFS_PAGE = 4096;

// A setting written to a file of dev's: the capability check and the number, in C notation
// (0x hexadecimal, 0 octal, else decimal; text after it is ignored). 0, -EPERM without the
// network-administration capability, -EINVAL without digits or when it does not fit.
[[nodiscard]] int br_sysfs_read_setting(const net_device *dev, const char *buf,
					unsigned long *value);
// Whether the writer of a file of dev's has the network-administration capability.
[[nodiscard]] bool br_sysfs_may_change(const net_device *dev);

// A value and a newline.
[[nodiscard]] ssize_t br_sysfs_show_int(char *buf, int v);
[[nodiscard]] ssize_t br_sysfs_show_uint(char *buf, unsigned v);
[[nodiscard]] ssize_t br_sysfs_show_ulong(char *buf, unsigned long v);
[[nodiscard]] ssize_t br_sysfs_show_hex(char *buf, unsigned v);
// The ticks a timer has left.
[[nodiscard]] ssize_t br_sysfs_show_timer(char *buf, const wheel_timer *t);
// An identifier as four hexadecimal digits of priority, a dot and twelve of address.
[[nodiscard]] ssize_t br_sysfs_show_id(char *buf, const bridge_id &id);

// show_NAME(o, buf) of an object of type T: show(buf, value), value an expression of o.
#define BR_SYSFS_SHOW(T, name, show, value)                                                 \
	ssize_t show_##name(T *o, char *buf)                                                \
	{                                                                                   \
		return show(buf, value);                                                    \
	}

} // namespace kernel
