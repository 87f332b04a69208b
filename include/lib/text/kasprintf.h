// Strings in memory allocated to fit: formatted output and bounded copies.
#pragma once

#include <stdarg.h>

#include <lib/env.h>

namespace kernel {

// The formatted text in a kmalloc block of exactly its size, or null when memory is short.
[[nodiscard]] char *kvasprintf(gfp_t gfp, const char *fmt, va_list args)
	__attribute__((format(printf, 2, 0)));
[[nodiscard]] char *kasprintf(gfp_t gfp, const char *fmt, ...)
	__attribute__((format(printf, 2, 3)));

// A terminated copy of at most max characters of s in a kmalloc block, charged to the
// caller; null for a null s or when memory is short.
[[nodiscard]] char *kstrndup(const char *s, size_t max, gfp_t flags);

} // namespace kernel
