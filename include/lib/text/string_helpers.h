// Sizes in human form and C-style escapes in both directions.
#pragma once

#include <lib/types.h>

namespace kernel {

enum string_size_units {
	STRING_UNITS_10 = 0,		// kB, MB, ... by 1000
	STRING_UNITS_2 = 1,		// KiB, MiB, ... by 1024
};

// "%lld%s %s": at most three significant digits, truncated, and the unit; returns 0.
int string_get_size(u64 size, string_size_units units, char *buf, int len);

enum : unsigned {
	UNESCAPE_SPACE = 0x01,
	UNESCAPE_OCTAL = 0x02,
	UNESCAPE_HEX = 0x04,
	UNESCAPE_SPECIAL = 0x08,
	UNESCAPE_ANY = 0x0f,
};

// Copies src to dst (size bytes with the NUL) replacing the escapes of the enabled classes;
// returns the bytes written before the NUL.
int string_unescape(const char *src, char *dst, size_t size, unsigned flags);

enum : unsigned {
	ESCAPE_SPACE = 0x01,
	ESCAPE_SPECIAL = 0x02,
	ESCAPE_NULL = 0x04,
	ESCAPE_OCTAL = 0x08,
	ESCAPE_ANY = 0x0f,
	ESCAPE_NP = 0x10,		// leave printable characters alone
	ESCAPE_ANY_NP = ESCAPE_ANY | ESCAPE_NP,
	ESCAPE_HEX = 0x20,
};

// Escapes isz bytes of src into the osz bytes at *dst and advances *dst past the output.
// esc, when not empty, is the set of characters that may be escaped. Returns the bytes
// written, or -ENOMEM when they did not all fit (what fitted stays).
[[nodiscard]] int string_escape_mem(const char *src, size_t isz, char **dst, size_t osz,
				    unsigned flags, const char *esc);

} // namespace kernel
