// The log: every message is recorded, formatted, and goes nowhere else.
#include "host_env.h"

namespace kernel {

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
