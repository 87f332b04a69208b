// Names kept where the image holds them. A string in the image's read-only data lives as
// long as the kernel and never changes, so an object named by one can point at it instead
// of holding a copy; a string anywhere else is copied as before. Whatever one of these
// returns is freed with kfree_const, which leaves the image's strings alone.
#pragma once

#include <stdarg.h>

#include <lib/env.h>

namespace kernel {

// Whether p points into the image's read-only data.
[[nodiscard]] bool in_image_rodata(const void *p);

// s itself when it lies in the image's read-only data, else a copy (a short one in a
// block smaller than kmalloc's); null for a null s or when memory is short.
[[nodiscard]] const char *kstrdup_const(const char *s, gfp_t flags);

// The formatted text: the image's own string when the format has no conversion or is
// "%s" of such a string, else a copy as kstrdup_const makes; null when memory is short.
[[nodiscard]] const char *kvasprintf_const(gfp_t flags, const char *fmt, va_list args)
	__attribute__((format(printf, 2, 0)));

// Frees a result of the two above (or of kstrdup and kvasprintf); null-safe.
void kfree_const(const void *p);

} // namespace kernel
