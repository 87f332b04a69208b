// Hexadecimal digits, conversions between bytes and hex text, and hex dumps of memory.
#pragma once

#include <lib/types.h>

namespace kernel {

extern const char hex_asc[];		// "0123456789abcdef"
extern const char hex_asc_upper[];	// "0123456789ABCDEF"

inline char hex_asc_lo(u8 x) { return hex_asc[x & 0x0f]; }
inline char hex_asc_hi(u8 x) { return hex_asc[(x & 0xf0) >> 4]; }

// 0-15 for a hex digit in either case, else -1.
[[nodiscard]] int hex_to_bin(char ch);
// 2 * count hex characters into count bytes; -1 at the first non-digit (earlier bytes stay).
[[nodiscard]] int hex2bin(u8 *dst, const char *src, size_t count);
// 2 * count lower-case digits, no NUL; returns the position after them.
char *bin2hex(char *dst, const void *src, size_t count);

enum {
	DUMP_PREFIX_NONE,
	DUMP_PREFIX_ADDRESS,
	DUMP_PREFIX_OFFSET,
};

// One line of at most rowsize (16 or 32) bytes in groups of 1, 2, 4 or 8, optionally followed
// by their ASCII text, into linebuf.
void hex_dump_to_buffer(const void *buf, size_t len, int rowsize, int groupsize, char *linebuf,
			size_t linebuflen, bool ascii);
// Logs buf row by row with printk, each line after level, prefix and address or offset.
void print_hex_dump(const char *level, const char *prefix, int prefix_type, int rowsize,
		    int groupsize, const void *buf, size_t len, bool ascii);
void print_hex_dump_bytes(const char *prefix, int prefix_type, const void *buf, size_t len);

} // namespace kernel
