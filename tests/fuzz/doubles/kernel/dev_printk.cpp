// Device messages: formatted with the kernel's own formatter, so that a bad argument shows,
// and dropped.
#include <stdarg.h>

#include <kernel/device/device.h>
#include <lib/text/vsprintf.h>

namespace kernel {

namespace {

void
format(const char *fmt, va_list args)
{
	char line[256];
	(void)vscnprintf(line, sizeof line, fmt, args);
}

} // namespace

void
dev_printk(const char *, const device *, const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	format(fmt, args);
	va_end(args);
}

#define DEVICE_MESSAGE(name)							\
	void									\
	name(const device *, const char *fmt, ...)				\
	{									\
		va_list args;							\
		va_start(args, fmt);						\
		format(fmt, args);						\
		va_end(args);							\
	}

DEVICE_MESSAGE(dev_err)
DEVICE_MESSAGE(dev_warn)
DEVICE_MESSAGE(dev_notice)
DEVICE_MESSAGE(_dev_info)

#undef DEVICE_MESSAGE

} // namespace kernel
