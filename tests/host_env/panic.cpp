// A stopped system ends the test process, so that death tests can watch for it.
#include "host_env.h"

#include <cstdio>
#include <cstdlib>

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
