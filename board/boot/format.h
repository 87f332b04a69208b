// printf-style formatting into a std::string, for the loaders' one-line messages.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>

namespace board {

inline std::string
strformat(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

inline std::string
strformat(const char *fmt, ...)
{
	char buf[512];
	va_list ap;
	va_start(ap, fmt);
	vsnprintf(buf, sizeof buf, fmt, ap);
	va_end(ap);
	return buf;
}

} // namespace board
