// The formatting engine: the directive decoder, the integer, character and string emitters,
// the main loop of vsnprintf and its wrappers. The "%p" forms live in vsprintf_pointer.cpp.
//
// The engine writes through a fmt_out sink that stores only below the buffer's end but counts
// everything, which gives the full length for free. Decimal digits come from reciprocal
// multiplication, so formatting a 64-bit number needs no division on the 32-bit processor.
#include <lib/env.h>
#include <lib/text/ctype.h>
#include <lib/string.h>
#include <lib/text/vsprintf.h>

#include "vsprintf_internal.h"

namespace kernel {

const char fmt_digits_upper[16] = {'0', '1', '2', '3', '4', '5', '6', '7',
				   '8', '9', 'A', 'B', 'C', 'D', 'E', 'F'};
const char fmt_digits_lower[16] = {'0', '1', '2', '3', '4', '5', '6', '7',
				   '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'};

namespace {

bool warned_negative_size;
bool warned_percent_n;

// Exact quotients by reciprocal multiplication, each within the range it is used for.
u32
div10_below_1e8(u32 x)
{
	return static_cast<u32>((static_cast<u64>(x) * 0x1999999a) >> 32);
}

u32
div10_below_1e4(u32 x)
{
	return (x * 6554) >> 16;
}

u32
div10_below_1e3(u32 x)
{
	return (x * 205) >> 11;
}

u32
div10000(u32 x)
{
	return static_cast<u32>((static_cast<u64>(x) * 0xd1b71759) >> 45);
}

// The digits of r < 10^8 without leading zeros (at least one digit), reversed.
char *
put_decimal_trunc8(char *buf, u32 r)
{
	while (r > 9999) {
		u32 q = div10_below_1e8(r);
		*buf++ = '0' + (r - q * 10);
		r = q;
	}
	u32 q = div10_below_1e4(r);
	*buf++ = '0' + (r - q * 10);
	for (r = q; r; r = q) {
		q = div10_below_1e3(r);
		*buf++ = '0' + (r - q * 10);
	}
	return buf;
}

// Exactly four digits of r < 10^4, reversed.
char *
put_decimal_full4(char *buf, u32 r)
{
	u32 q = div10_below_1e4(r);
	*buf++ = '0' + (r - q * 10);
	for (int i = 0; i < 3; i++) {
		r = q;
		q = div10_below_1e3(r);
		*buf++ = '0' + (r - q * 10);
	}
	return buf;
}

// Emits q mod 10^4 as four digits and returns the carry q / 10^4.
u32
put_group(char *&buf, u32 q)
{
	u32 carry = div10000(q);
	buf = put_decimal_full4(buf, q - carry * 10000);
	return carry;
}

} // namespace

char *
fmt_put_decimal_reversed(char *buf, u64 num)
{
	if (num < 100000000)
		return put_decimal_trunc8(buf, static_cast<u32>(num));

	// Base 10^4 groups from the 16-bit parts, using 2^16 = 6·10^4 + 5536,
	// 2^32 = 42·10^8 + 9496·10^4 + 7296 and 2^48 = 281·10^12 + 4749·10^8 + 7671·10^4 + 656.
	u32 d0 = num & 0xffff;
	u32 d1 = (num >> 16) & 0xffff;
	u32 d2 = (num >> 32) & 0xffff;
	u32 d3 = static_cast<u32>(num >> 48);
	u32 q = put_group(buf, d0 + 5536 * d1 + 7296 * d2 + 656 * d3);
	q = put_group(buf, q + 6 * d1 + 9496 * d2 + 7671 * d3);
	q = put_group(buf, q + 42 * d2 + 4749 * d3);
	q += 281 * d3;
	if (q)
		return put_decimal_trunc8(buf, q);
	while (buf[-1] == '0')
		buf--;
	return buf;
}

int
u64_to_decimal_buf(char *buf, size_t size, u64 value)
{
	char tmp[20];
	int len;
	if (value < 10) {
		tmp[0] = '0' + static_cast<char>(value);
		len = 1;
	} else {
		len = fmt_put_decimal_reversed(tmp, value) - tmp;
	}
	if (static_cast<size_t>(len) > size)
		return 0;
	for (int i = 0; i < len; i++)
		buf[i] = tmp[len - 1 - i];
	return len;
}

void
fmt_emit_number(fmt_out &sink, u64 num, fmt_spec spec)
{
	// Written through a copy in registers: the caller's sink could be any byte the
	// character stores reach, so each of them would reload it.
	fmt_out out = sink;
	char tmp[24];		// 22 octal digits of a 64-bit value
	u8 locase = spec.flags & lower_case;
	bool prefix = (spec.flags & alt_form) && spec.base != 10;
	int width = spec.width;
	int precision = spec.precision;
	char sign = 0;

	if (spec.flags & left_justify)
		spec.flags &= ~pad_zero;
	if (spec.flags & signed_value) {
		if (static_cast<s64>(num) < 0) {
			sign = '-';
			num = -num;
			width--;
		} else if (spec.flags & plus_sign) {
			sign = '+';
			width--;
		} else if (spec.flags & space_sign) {
			sign = ' ';
			width--;
		}
	}
	if (prefix) {
		if (spec.base == 16)
			width -= 2;
		else if (num)
			width--;
		else
			prefix = false;		// the single 0 digit is its own prefix
	}

	int count = 0;
	if (num < spec.base) {
		tmp[count++] = fmt_digits_upper[num] | locase;
	} else if (spec.base != 10) {
		unsigned shift = spec.base == 16 ? 4 : 3;
		unsigned mask = spec.base - 1;
		// The high word's digits first, while the value needs it: 32-bit shifts after.
		for (; num >> 32; num >>= shift)
			tmp[count++] = fmt_digits_upper[num & mask] | locase;
		for (u32 low = u32(num); low; low >>= shift)
			tmp[count++] = fmt_digits_upper[low & mask] | locase;
	} else {
		count = fmt_put_decimal_reversed(tmp, num) - tmp;
	}

	if (precision < count)
		precision = count;
	width -= precision;
	if (!(spec.flags & (pad_zero | left_justify))) {
		while (--width >= 0)
			out.put(' ');
	}
	if (sign)
		out.put(sign);
	if (prefix) {
		out.put('0');
		if (spec.base == 16)
			out.put('X' | locase);
	}
	if (!(spec.flags & left_justify)) {
		char pad = (spec.flags & pad_zero) ? '0' : ' ';
		while (--width >= 0)
			out.put(pad);
	}
	while (count < precision--)
		out.put('0');
	while (--count >= 0)
		out.put(tmp[count]);
	while (--width >= 0)
		out.put(' ');
	sink.pos = out.pos;
}

void
fmt_emit_string(fmt_out &out, const char *s, fmt_spec spec)
{
	// The first page is never mapped, so a pointer there is a null pointer plus an offset.
	if (reinterpret_cast<uintptr_t>(s) < 4096)
		s = "(null)";
	int len = static_cast<int>(strnlen(s, spec.precision < 0 ? ~size_t(0) : spec.precision));
	int width = spec.width;
	if (!(spec.flags & left_justify)) {
		while (len < width--)
			out.put(' ');
	}
	// The text moves as one block, cut at the end of the buffer; pos counts all of it.
	if (size_t room = out.room())
		memcpy(out.buf + out.pos, s, room < size_t(len) ? room : size_t(len));
	out.pos += size_t(len);
	while (len < width--)
		out.put(' ');
}

namespace {

// Digits of a field width or precision; accumulated unsigned so that a long run cannot
// overflow, and cut to 16 bits by the caller.
unsigned
skip_atoi(const char *&s)
{
	unsigned n = 0;
	while (isdigit(static_cast<u8>(*s)))
		n = n * 10 + (*s++ - '0');
	return n;
}

u8
integer_kind(const fmt_spec &spec)
{
	bool is_signed = spec.flags & signed_value;
	switch (spec.qualifier) {
	case 'L':
		return FMT_LONG_LONG;
	case 'l':
		return is_signed ? FMT_LONG : FMT_ULONG;
	case 'z':
	case 'Z':
		return FMT_SIZE;
	case 't':
		return FMT_PTRDIFF;
	case 'H':
		return is_signed ? FMT_BYTE : FMT_UBYTE;
	case 'h':
		return is_signed ? FMT_SHORT : FMT_USHORT;
	default:
		return is_signed ? FMT_INT : FMT_UINT;
	}
}

// Decodes the next piece of the format into spec and returns how many format characters it
// took: a run of literal text, or one directive (for "%p" without the 'p' and its letters).
int
fmt_decode_next(const char *fmt, fmt_spec &spec)
{
	const char *start = fmt;

	if (spec.kind == FMT_WIDTH_ARG) {
		if (spec.width < 0) {
			spec.width = static_cast<s16>(-spec.width);
			spec.flags |= left_justify;
		}
		spec.kind = FMT_LITERAL;
		goto precision;
	}
	if (spec.kind == FMT_PRECISION_ARG) {
		if (spec.precision < 0)
			spec.precision = 0;
		spec.kind = FMT_LITERAL;
		goto qualifier;
	}

	spec.kind = FMT_LITERAL;
	while (*fmt && *fmt != '%')
		fmt++;
	if (fmt != start || !*fmt)
		return fmt - start;
	fmt++;		// the '%'

	spec.flags = 0;
	for (;; fmt++) {
		u8 flag;
		switch (*fmt) {
		case ' ': flag = space_sign; break;
		case '#': flag = alt_form; break;
		case '+': flag = plus_sign; break;
		case '-': flag = left_justify; break;
		case '0': flag = pad_zero; break;
		default: flag = 0; break;
		}
		if (!flag)
			break;
		spec.flags |= flag;
	}

	spec.width = -1;
	if (isdigit(static_cast<u8>(*fmt))) {
		spec.width = static_cast<s16>(skip_atoi(fmt));
	} else if (*fmt == '*') {
		spec.kind = FMT_WIDTH_ARG;
		return ++fmt - start;
	}

precision:
	spec.precision = -1;
	if (*fmt == '.') {
		fmt++;
		if (isdigit(static_cast<u8>(*fmt))) {
			spec.precision = static_cast<s16>(skip_atoi(fmt));
			if (spec.precision < 0)
				spec.precision = 0;
		} else if (*fmt == '*') {
			spec.kind = FMT_PRECISION_ARG;
			return ++fmt - start;
		}
	}

qualifier:
	spec.qualifier = FMT_NO_QUALIFIER;
	if (*fmt == 'h' || *fmt == 'l' || *fmt == 'L' || *fmt == 'z' || *fmt == 'Z' || *fmt == 't') {
		spec.qualifier = *fmt++;
		if (spec.qualifier == *fmt) {
			if (spec.qualifier == 'l') {
				spec.qualifier = 'L';
				fmt++;
			} else if (spec.qualifier == 'h') {
				spec.qualifier = 'H';
				fmt++;
			}
		}
	}

	spec.base = 10;
	switch (*fmt) {
	case '%':
		spec.kind = FMT_PERCENT;
		return ++fmt - start;
	case 'c':
		spec.kind = FMT_CHAR;
		return ++fmt - start;
	case 's':
		spec.kind = FMT_STRING;
		return ++fmt - start;
	case 'p':
		spec.kind = FMT_POINTER;
		return fmt - start;
	case 'o':
		spec.base = 8;
		break;
	case 'x':
		spec.flags |= lower_case;
		[[fallthrough]];
	case 'X':
		spec.base = 16;
		break;
	case 'd':
	case 'i':
		spec.flags |= signed_value;
		break;
	case 'u':
		break;
	case 'n':
		// Writing through a format argument is an old attack vector; never honour it.
		if (!warned_percent_n) {
			warned_percent_n = true;
			warn_slowpath_fmt("lib/vsprintf", __LINE__, "Please remove ignored %%n in '%s'\n", fmt);
		}
		[[fallthrough]];
	default:
		spec.kind = FMT_INVALID;
		return fmt - start;
	}
	spec.kind = integer_kind(spec);
	return ++fmt - start;
}

void
emit_char(fmt_out &out, unsigned char c, const fmt_spec &spec)
{
	int width = spec.width;
	if (!(spec.flags & left_justify)) {
		while (--width > 0)
			out.put(' ');
	}
	out.put(static_cast<char>(c));
	while (--width > 0)
		out.put(' ');
}

// The kernel's long, size and pointer difference are 32 bits wide; host builds of the library
// pass 64-bit ones and keep only the kernel's width.
u64
fetch_integer(va_list &args, const fmt_spec &spec)
{
	switch (spec.kind) {
	case FMT_LONG_LONG:
		return va_arg(args, long long);
	case FMT_ULONG:
		return static_cast<u32>(va_arg(args, unsigned long));
	case FMT_LONG:
		return static_cast<s64>(static_cast<s32>(va_arg(args, long)));
	case FMT_UBYTE:
		return static_cast<u8>(va_arg(args, int));
	case FMT_BYTE:
		return static_cast<s64>(static_cast<s8>(va_arg(args, int)));
	case FMT_USHORT:
		return static_cast<u16>(va_arg(args, int));
	case FMT_SHORT:
		return static_cast<s64>(static_cast<s16>(va_arg(args, int)));
	case FMT_SIZE: {
		auto value = static_cast<u32>(va_arg(args, size_t));
		if (spec.flags & signed_value)
			return static_cast<s64>(static_cast<s32>(value));
		return value;
	}
	case FMT_PTRDIFF:
		return static_cast<s64>(static_cast<s32>(va_arg(args, ptrdiff_t)));
	case FMT_UINT:
		return va_arg(args, unsigned int);
	default:
		return static_cast<s64>(va_arg(args, int));
	}
}

// Skips the 'p' and every letter or digit after it: they all belong to the pointer form.
int
pointer_letters_length(const char *fmt)
{
	int n = 1;
	while (isalnum(static_cast<u8>(fmt[n])))
		n++;
	return n;
}

} // namespace

int
vsnprintf(char *buf, size_t size, const char *fmt, va_list ap)
{
	if (static_cast<int>(size) < 0) {
		if (!warned_negative_size) {
			warned_negative_size = true;
			warn_slowpath_null("lib/vsprintf", __LINE__);
		}
		return 0;
	}

	// A buffer that would reach past the top of the address space ends at its top.
	auto start = reinterpret_cast<uintptr_t>(buf);
	if (start + size < start)
		size = ~uintptr_t(0) - start;

	va_list args;
	va_copy(args, ap);
	fmt_out out{buf, 0, size};
	fmt_spec spec{};

	while (*fmt) {
		int read = fmt_decode_next(fmt, spec);
		switch (spec.kind) {
		case FMT_LITERAL: {
			size_t copy = out.room() < static_cast<size_t>(read) ? out.room() : read;
			// Most runs between directives are a few characters: not worth a call.
			if (copy < 16) {
				for (size_t i = 0; i < copy; i++)
					buf[out.pos + i] = fmt[i];
			} else {
				memcpy(buf + out.pos, fmt, copy);
			}
			out.pos += read;
			break;
		}
		case FMT_WIDTH_ARG:
			spec.width = static_cast<s16>(va_arg(args, int));
			break;
		case FMT_PRECISION_ARG:
			spec.precision = static_cast<s16>(va_arg(args, int));
			break;
		case FMT_CHAR:
			emit_char(out, static_cast<unsigned char>(va_arg(args, int)), spec);
			break;
		case FMT_STRING:
			fmt_emit_string(out, va_arg(args, const char *), spec);
			break;
		case FMT_POINTER:
			fmt_emit_pointer(out, fmt + read + 1, va_arg(args, void *), spec);
			read += pointer_letters_length(fmt + read);
			break;
		case FMT_PERCENT:
		case FMT_INVALID:
			out.put('%');
			break;
		default:
			fmt_emit_number(out, fetch_integer(args, spec), spec);
			break;
		}
		fmt += read;
	}
	va_end(args);

	if (size > 0)
		buf[out.pos < size ? out.pos : size - 1] = '\0';
	return static_cast<int>(out.pos);
}

int
snprintf(char *buf, size_t size, const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	int n = vsnprintf(buf, size, fmt, args);
	va_end(args);
	return n;
}

int
vscnprintf(char *buf, size_t size, const char *fmt, va_list args)
{
	int n = vsnprintf(buf, size, fmt, args);
	if (static_cast<size_t>(n) < size)
		return n;
	return size ? static_cast<int>(size - 1) : 0;
}

int
scnprintf(char *buf, size_t size, const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	int n = vscnprintf(buf, size, fmt, args);
	va_end(args);
	return n;
}

int
vsprintf(char *buf, const char *fmt, va_list args)
{
	return vsnprintf(buf, 0x7fffffff, fmt, args);
}

int
sprintf(char *buf, const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	int n = vsnprintf(buf, 0x7fffffff, fmt, args);
	va_end(args);
	return n;
}

} // namespace kernel
