// Warning reports: recorded, and the test goes on as the system would.
#include "host_env.h"

namespace {

void
record_site(const char *file, int line)
{
	host_double::warning_sites.push_back(std::string(file) + ":" + std::to_string(line));
}

} // namespace

namespace kernel {

void
warn_slowpath_null(const char *file, int line)
{
	host_double::warnings.push_back(file);
	record_site(file, line);
}

void
warn_slowpath_fmt(const char *file, int line, const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	host_double::warnings.push_back(std::string(file) + ": " + host_double::formatted(fmt, args));
	va_end(args);
	record_site(file, line);
}

} // namespace kernel
