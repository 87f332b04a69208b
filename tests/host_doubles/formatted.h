// The kernel formatter's output as a string, for the doubles that record messages.
#pragma once

#include <cstdarg>
#include <string>

namespace host_double {

std::string formatted(const char *fmt, va_list args);

} // namespace host_double
