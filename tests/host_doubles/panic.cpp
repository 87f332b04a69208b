// A stopped system ends the test process, so that death tests can watch for it.
#include <cstdio>
#include <cstdlib>

#include <kernel/printk/panic.h>

#include "formatted.h"

namespace kernel {

void
panic(const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	std::string text = host_double::formatted(fmt, args);
	va_end(args);
	std::fprintf(stderr, "Kernel panic - not syncing: %s", text.c_str());
	std::abort();
}

} // namespace kernel
