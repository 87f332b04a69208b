// The kernel log: every message is recorded, formatted, and goes nowhere else.
#include "host_doubles.h"

#include <kernel/printk/printk.h>

#include "formatted.h"

namespace kernel {

int kptr_restrict;
int console_printk[4] = {7, 4, 1, 7};

int
printk(const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	host_double::log.push_back(host_double::formatted(fmt, args));
	va_end(args);
	return 0;
}

} // namespace kernel
