// Formatted output into a caller's buffer. One engine, vsnprintf, serves every text the kernel
// produces; besides the integer, character and string conversions it prints kernel objects
// with "%p" followed by letters (addresses, MAC and IP addresses, UUIDs, buffers, and the
// forms their owners add for resources, directory entries, ...). It never allocates, never writes past the given size and always
// returns the length the complete output would have had. No floating point.
#pragma once

#include <stdarg.h>

#include <lib/types.h>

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

// ---- Pointer forms of objects above the library ----
//
// A subsystem that owns an object type gives it a "%p" form by putting one entry in the
// table with POINTER_FORMAT (resources print as "%pR", directory entries as "%pd"). The
// print function writes the object's text through printf_text; the directive's precision
// cuts that text and its width pads it, as for a string. A letter nobody owns prints the
// pointer plainly. Print functions run wherever printk does: they must not sleep.
struct printf_text;
void printf_text_put(printf_text *text, char c);
void printf_text_puts(printf_text *text, const char *s);

struct pointer_format {
	char letter;	// the first letter after "%p"
	// ptr is never null; letters are the directive's letters from this one on.
	void (*print)(printf_text *text, const void *ptr, const char *letters);
};

#define POINTER_FORMAT(name, letter, print)                                                 \
	[[gnu::used, gnu::section("pointer_formats")]] const ::kernel::pointer_format name = { \
		letter, print}

// Kernel pointers ("%pK") are printed as plain "%p" after the system's hiding policy, which
// its owner registers once with POINTER_POLICY, has had its say: filter may replace *ptr by
// null (printed as zeros), or refuse with -EPERM (printed as "pK-error"). *ptr may be null.
// Without a registered policy every pointer is shown.
struct pointer_policy {
	int (*filter)(const void **ptr);
};

// Code addresses ("%pS" and its kin) print as the address, followed by
// " [name@base+0xsize]" when the lookup its owner registers once with CODE_REGION_LOOKUP
// places the address in a loaded region of code (a module). find fills *region and returns
// true when it does; it runs wherever printk does. Without a lookup, the address alone.
struct code_region {
	const char *name;
	const void *base;
	unsigned long size;
};

struct code_region_lookup {
	bool (*find)(unsigned long addr, code_region *region);
};

#define CODE_REGION_LOOKUP(name, find)                                                       \
	[[gnu::used, gnu::section("code_region_lookups")]] const ::kernel::code_region_lookup   \
		name = {find}

#define POINTER_POLICY(name, filter)                                                         \
	[[gnu::used, gnu::section("pointer_policies")]] const ::kernel::pointer_policy name = { \
		filter}

} // namespace kernel
