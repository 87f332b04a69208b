// Formatted output into a caller's buffer. One engine, vsnprintf, serves every text the kernel
// produces; besides the integer, character and string conversions it prints kernel objects
// with "%p" followed by letters (addresses, MAC and IP addresses, UUIDs, buffers, resources,
// directory entries, ...). It never allocates, never writes past the given size and always
// returns the length the complete output would have had. No floating point.
#pragma once

#include <stdarg.h>

#include <kernel/types.h>

namespace kernel {

#define LIB_PRINTF(fmt_index, first_arg) __attribute__((format(printf, fmt_index, first_arg)))

// Formats into at most size bytes including the NUL (NUL-terminated whenever size > 0);
// returns the length of the complete output without the NUL.
int vsnprintf(char *buf, size_t size, const char *fmt, va_list args) LIB_PRINTF(3, 0);
int snprintf(char *buf, size_t size, const char *fmt, ...) LIB_PRINTF(3, 4);
// The same, returning what was actually stored (0 when size is 0).
int vscnprintf(char *buf, size_t size, const char *fmt, va_list args) LIB_PRINTF(3, 0);
int scnprintf(char *buf, size_t size, const char *fmt, ...) LIB_PRINTF(3, 4);
// The caller guarantees room.
int vsprintf(char *buf, const char *fmt, va_list args) LIB_PRINTF(2, 0);
int sprintf(char *buf, const char *fmt, ...) LIB_PRINTF(2, 3);

// Decimal digits of value without sign or NUL; returns their count, or 0 (nothing written)
// when they do not fit size.
int u64_to_decimal_buf(char *buf, size_t size, u64 value);

// The argument of "%pV": a nested format and its arguments, printed in place.
struct va_format {
	const char *fmt;
	va_list *va;
};

} // namespace kernel
