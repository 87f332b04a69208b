// The parts of the formatting engine shared by its core (lib/vsprintf.cpp) and its pointer
// forms (lib/vsprintf_pointer.cpp): the decoded directive, the bounded output sink and the
// emitters for numbers and strings.
#pragma once

#include <lib/types.h>

namespace kernel {

enum fmt_kind : u8 {
	FMT_LITERAL,
	FMT_WIDTH_ARG,
	FMT_PRECISION_ARG,
	FMT_CHAR,
	FMT_STRING,
	FMT_POINTER,
	FMT_PERCENT,
	FMT_INVALID,
	FMT_LONG_LONG,
	FMT_ULONG,
	FMT_LONG,
	FMT_UBYTE,
	FMT_BYTE,
	FMT_USHORT,
	FMT_SHORT,
	FMT_UINT,
	FMT_INT,
	FMT_SIZE,
	FMT_PTRDIFF,
};

// The flags of a directive (fmt_spec::flags).
enum fmt_flag : u8 {
	pad_zero = 1,
	signed_value = 2,
	plus_sign = 4,
	space_sign = 8,
	left_justify = 16,
	lower_case = 32,
	alt_form = 64,
};

constexpr u8 FMT_NO_QUALIFIER = 255;

// One decoded directive; it survives between decoder calls so that a '*' argument can be
// fetched in the middle of a directive.
struct fmt_spec {
	u8 kind;
	u8 flags;
	u8 base;
	u8 qualifier;
	s16 width;		// -1: not given
	s16 precision;		// -1: not given
};
static_assert(sizeof(fmt_spec) == 8);

// An output position that counts every character but stores only those below the limit,
// so that the full length is known however small the buffer.
struct fmt_out {
	char *buf;
	size_t pos;
	size_t limit;

	void
	put(char c)
	{
		if (pos < limit)
			buf[pos] = c;
		pos++;
	}

	size_t
	room() const
	{
		return pos < limit ? limit - pos : 0;
	}
};

// What an owner's pointer form writes: characters past the precision are dropped, n counts
// those kept.
struct printf_text {
	fmt_out &out;
	s16 precision;
	size_t n;
};

// Both digit tables: upper case for integers (OR 0x20 folds to lower), lower for bytes.
extern const char fmt_digits_upper[16];
extern const char fmt_digits_lower[16];

void fmt_emit_number(fmt_out &out, u64 num, fmt_spec spec);
void fmt_emit_string(fmt_out &out, const char *s, fmt_spec spec);
void fmt_emit_pointer(fmt_out &out, const char *letters, void *ptr, fmt_spec spec);

// Characters of the decimal form of num written in reverse order from buf; returns the end.
char *fmt_put_decimal_reversed(char *buf, u64 num);

constexpr fmt_spec
fmt_plain_spec(u8 base, u8 flags = 0, s16 width = -1, s16 precision = -1)
{
	return fmt_spec{FMT_LITERAL, flags, base, FMT_NO_QUALIFIER, width, precision};
}

} // namespace kernel
