// Formatted output into memory allocated to fit.
#pragma once

#include <stdarg.h>

#include <lib/env.h>

namespace kernel {

// The formatted text in a kmalloc block of exactly its size, or null when memory is short.
[[nodiscard]] char *kvasprintf(gfp_t gfp, const char *fmt, va_list args)
	__attribute__((format(printf, 2, 0)));
[[nodiscard]] char *kasprintf(gfp_t gfp, const char *fmt, ...)
	__attribute__((format(printf, 2, 3)));

} // namespace kernel
