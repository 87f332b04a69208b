// Lenient text readers: the simple_strto* family with automatic radix, which reports neither
// overflow nor junk (the end pointer shows how far it got), and the formatted scanner.
#pragma once

#include <stdarg.h>

#include <lib/types.h>

namespace kernel {

// Base 0 detects the radix from a "0x" or "0" prefix; base 16 skips a "0x" prefix. No sign
// or white space is taken, except '-' by the signed forms. Wraps on overflow.
u64 simple_strtoull(const char *cp, char **endp, unsigned base);
unsigned long simple_strtoul(const char *cp, char **endp, unsigned base);
long simple_strtol(const char *cp, char **endp, unsigned base);
s64 simple_strtoll(const char *cp, char **endp, unsigned base);

// Returns the number of conversions stored.
int vsscanf(const char *buf, const char *fmt, va_list args) __attribute__((format(scanf, 2, 0)));
int sscanf(const char *buf, const char *fmt, ...) __attribute__((format(scanf, 2, 3)));

} // namespace kernel
