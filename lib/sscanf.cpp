// The lenient readers and the formatted scanner. Both rest on the radix detection and digit
// accumulation of the strict parsers, so all of the kernel reads numbers the same way.
#include <lib/text/ctype.h>
#include <lib/div64.h>
#include <lib/text/kstrtox.h>
#include <lib/text/sscanf.h>
#include <lib/string.h>

namespace kernel {

// A base of 0 is resolved from the text's prefix. The digit count carries an overflow flag, which
// is masked off here, so the end pointer still lands after the digits read and overflow goes
// unreported.
u64
simple_strtoull(const char *cp, char **endp, unsigned base)
{
	u64 result;
	cp = kstrto_radix_detect(cp, &base);
	unsigned rv = kstrto_parse_digits(cp, base, &result);
	cp += rv & ~KSTRTOX_OVERFLOW;
	if (endp)
		*endp = const_cast<char *>(cp);
	return result;
}

// The kernel's long is 32 bits; host builds keep that width.
unsigned long
simple_strtoul(const char *cp, char **endp, unsigned base)
{
	return static_cast<u32>(simple_strtoull(cp, endp, base));
}

// The value is negated as an unsigned 32-bit number, so "-2147483648" gives the minimum without
// signed overflow.
long
simple_strtol(const char *cp, char **endp, unsigned base)
{
	if (*cp == '-')
		return static_cast<s32>(0u - static_cast<u32>(simple_strtoul(cp + 1, endp, base)));
	return static_cast<s32>(simple_strtoul(cp, endp, base));
}

s64
simple_strtoll(const char *cp, char **endp, unsigned base)
{
	if (*cp == '-')
		return static_cast<s64>(0 - simple_strtoull(cp + 1, endp, base));
	return static_cast<s64>(simple_strtoull(cp, endp, base));
}

namespace {

// Stops once n passes 0x7fff, so n cannot wrap: "99999" is read whole, and the caller then rejects
// it.
unsigned
skip_atoi(const char *&s)
{
	unsigned n = 0;
	while (isdigit(static_cast<u8>(*s)) && n <= 0x7fff)
		n = n * 10 + (*s++ - '0');
	return n;
}

// Base 0 takes the default case: the 0 that opens an octal or hex prefix is itself a decimal
// digit.
bool
starts_number(char digit, unsigned base)
{
	auto c = static_cast<u8>(digit);
	switch (base) {
	case 16:
		return isxdigit(c);
	case 8:
		return c >= '0' && c <= '7';
	default:
		return isdigit(c);
	}
}

} // namespace

// Returns the number of conversions stored; %n, %* and %% are not counted. The first mismatch, bad
// directive or end of input stops the scan, and earlier results stay stored.
int
vsscanf(const char *buf, const char *fmt, va_list ap)
{
	const char *str = buf;
	int num = 0;
	va_list args;
	va_copy(args, ap);

	while (*fmt) {
		// White space in the format matches any amount of it in the input, even none.
		if (isspace(static_cast<u8>(*fmt))) {
			fmt = skip_spaces(++fmt);
			str = skip_spaces(str);
		}
		if (*fmt != '%' && *fmt) {
			if (*fmt++ != *str++)
				break;
			continue;
		}
		if (!*fmt)
			break;
		fmt++;

		// Skips the directive up to the next space or %, and the input up to the next space:
		// "%*d,%d" on "12,34 5" stores 5.
		if (*fmt == '*') {
			if (!*str)
				break;
			while (!isspace(static_cast<u8>(*fmt)) && *fmt != '%' && *fmt)
				fmt++;
			while (!isspace(static_cast<u8>(*str)) && *str)
				str++;
			continue;
		}

		int width = -1;
		if (isdigit(static_cast<u8>(*fmt))) {
			unsigned w = skip_atoi(fmt);
			if (w == 0 || w > 0x7fff)
				break;
			width = static_cast<int>(w);
		}

		char qualifier = 0;
		if (*fmt == 'h' || *fmt == 'l' || *fmt == 'L' || *fmt == 'z' || *fmt == 'Z') {
			qualifier = *fmt++;
			if (qualifier == *fmt) {
				if (qualifier == 'h') {
					qualifier = 'H';
					fmt++;
				} else if (qualifier == 'l') {
					qualifier = 'L';
					fmt++;
				}
			}
		}
		if (!*fmt)
			break;

		// Handled before the end-of-input test, so %n also works once all input is consumed.
		if (*fmt == 'n') {
			*va_arg(args, int *) = static_cast<int>(str - buf);
			fmt++;
			continue;
		}
		if (!*str)
			break;

		unsigned base = 10;
		bool is_sign = false;
		switch (*fmt++) {
		// Takes width characters, white space included, and adds no NUL.
		case 'c': {
			char *s = va_arg(args, char *);
			if (width == -1)
				width = 1;
			do {
				*s++ = *str++;
			} while (--width > 0 && *str);
			num++;
			continue;
		}
		case 's': {
			// The destination needs room for width characters plus the NUL.
			char *s = va_arg(args, char *);
			if (width == -1)
				width = 0x7fff;
			str = skip_spaces(str);
			while (*str && !isspace(static_cast<u8>(*str)) && width--)
				*s++ = *str++;
			*s = '\0';
			num++;
			continue;
		}
		case 'o':
			base = 8;
			break;
		case 'x':
		case 'X':
			base = 16;
			break;
		case 'i':
			base = 0;
			[[fallthrough]];
		case 'd':
			is_sign = true;
			[[fallthrough]];
		case 'u':
			break;
		case '%':
			if (*str++ != '%')
				goto out;
			continue;
		default:
			goto out;
		}

		str = skip_spaces(str);
		// Only signed conversions accept a minus, so %u stops at "-5".
		const char *digits = (is_sign && *str == '-') ? str + 1 : str;
		if (!*digits || !starts_number(*digits, base))
			break;

		char *next;
		u64 value;
		// Signed values are sign-extended to 64 bits, so the division below keeps their sign.
		if (qualifier == 'L')
			value = is_sign ? simple_strtoll(str, &next, base) : simple_strtoull(str, &next, base);
		else if (is_sign)
			value = static_cast<s64>(simple_strtol(str, &next, base));
		else
			value = simple_strtoul(str, &next, base);

		// A field width cuts the number: drop the digits read beyond it.
		if (width > 0 && next - str > width) {
			// The readers got base by value, so a 0 must be resolved here before it serves as
			// divisor.
			if (base == 0)
				kstrto_radix_detect(digits, &base);
			// Each division drops one digit: "%3d" on "12345" gives 123 and leaves "45". A minus
			// counts towards the width.
			while (next - str > width) {
				if (is_sign)
					value = div_s64(static_cast<s64>(value), base);
				else
					value = div_u64(value, base);
				next--;
			}
		}

		switch (qualifier) {
		case 'H':
			*va_arg(args, u8 *) = static_cast<u8>(value);
			break;
		case 'h':
			*va_arg(args, u16 *) = static_cast<u16>(value);
			break;
		case 'L':
			*va_arg(args, u64 *) = value;
			break;
		// Plain, l and z conversions all store 32 bits.
		default:
			*va_arg(args, u32 *) = static_cast<u32>(value);
			break;
		}
		num++;
		str = next;
	}
out:
	va_end(args);
	return num;
}

int
sscanf(const char *buf, const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	int n = vsscanf(buf, fmt, args);
	va_end(args);
	return n;
}

} // namespace kernel
