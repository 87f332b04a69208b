// The report of a misused DMA pool.
#pragma once

#include <stdarg.h>

#include <kernel/device/device.h>
#include <kernel/printk/printk.h>
#include <lib/text/vsprintf.h>

namespace kernel {

// The device's error report, or a plain error-level message for a pool without a device.
inline void
dmapool_report(device *dev, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

inline void
dmapool_report(device *dev, const char *fmt, ...)
{
	char text[160];
	va_list args;
	va_start(args, fmt);
	vsnprintf(text, sizeof(text), fmt, args);
	va_end(args);
	if (dev)
		dev_err(dev, "%s", text);
	else
		printk(KERN_ERR "%s", text);
}

} // namespace kernel
