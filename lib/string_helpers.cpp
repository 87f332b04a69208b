// Human-readable sizes and the escape/unescape pair used for names and buffers shown to
// user space. The escaper writes into a bounded buffer and reports when it ran out.
#include <uapi/errno.h>
#include <lib/text/ctype.h>
#include <lib/div64.h>
#include <lib/string.h>
#include <lib/text/hexdump.h>
#include <lib/text/string_helpers.h>
#include <lib/text/vsprintf.h>

namespace kernel {

namespace {

const char *const units_10[] = {"B", "kB", "MB", "GB", "TB", "PB", "EB", "ZB", "YB", nullptr};
const char *const units_2[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB", "ZiB", "YiB", nullptr};

} // namespace

int
string_get_size(u64 size, string_size_units units, char *buf, int len)
{
	const char *const *names = units == STRING_UNITS_2 ? units_2 : units_10;
	u32 divisor = units == STRING_UNITS_2 ? 1024 : 1000;
	char fraction[8] = "";
	int i = 0;

	if (size >= divisor) {
		u32 remainder = 0;
		while (size >= divisor && names[i + 1]) {
			size = div_u64_rem(size, divisor, &remainder);
			i++;
		}
		// Enough fraction digits to show three significant ones in all.
		u64 scaled = size;
		int j = 0;
		for (; scaled * 10 < 1000; j++)
			scaled *= 10;
		if (j) {
			snprintf(fraction, sizeof(fraction), ".%03u", remainder * 1000 / divisor);
			fraction[j + 1] = '\0';
		}
	}
	snprintf(buf, len, "%llu%s %s", static_cast<unsigned long long>(size), fraction, names[i]);
	return 0;
}

namespace {

bool
isodigit(char c)
{
	return c >= '0' && c <= '7';
}

bool
unescape_space(const char *&src, char *&dst)
{
	char c;
	switch (*src) {
	case 'n': c = '\n'; break;
	case 'r': c = '\r'; break;
	case 't': c = '\t'; break;
	case 'v': c = '\v'; break;
	case 'f': c = '\f'; break;
	default: return false;
	}
	*dst++ = c;
	src++;
	return true;
}

// Up to three octal digits, but never a value that does not fit a byte.
bool
unescape_octal(const char *&src, char *&dst)
{
	const char *p = src;
	if (!isodigit(*p))
		return false;
	unsigned num = *p++ - '0';
	while (num < 32 && isodigit(*p) && p - src < 3)
		num = num * 8 + (*p++ - '0');
	*dst++ = static_cast<char>(num);
	src = p;
	return true;
}

bool
unescape_hex(const char *&src, char *&dst)
{
	const char *p = src;
	if (*p++ != 'x')
		return false;
	int digit = hex_to_bin(*p);
	if (digit < 0)
		return false;
	unsigned num = digit;
	p++;
	digit = hex_to_bin(*p);
	if (digit >= 0) {
		num = num * 16 + digit;
		p++;
	}
	*dst++ = static_cast<char>(num);
	src = p;
	return true;
}

bool
unescape_special(const char *&src, char *&dst)
{
	char c;
	switch (*src) {
	case '"': c = '"'; break;
	case '\\': c = '\\'; break;
	case 'a': c = '\a'; break;
	case 'e': c = 27; break;
	default: return false;
	}
	*dst++ = c;
	src++;
	return true;
}

bool
unescape_one(const char *&src, char *&out, unsigned flags)
{
	return ((flags & UNESCAPE_SPACE) && unescape_space(src, out)) ||
	       ((flags & UNESCAPE_OCTAL) && unescape_octal(src, out)) ||
	       ((flags & UNESCAPE_HEX) && unescape_hex(src, out)) ||
	       ((flags & UNESCAPE_SPECIAL) && unescape_special(src, out));
}

} // namespace

int
string_unescape(const char *src, char *dst, size_t size, unsigned flags)
{
	// No room even for the terminator: write nothing.
	if (!size)
		return 0;
	char *out = dst;
	while (*src && --size) {
		if (src[0] == '\\' && src[1] != '\0' && size > 1) {
			src++;
			size--;
			if (unescape_one(src, out, flags))
				continue;
			*out++ = '\\';
		}
		*out++ = *src++;
	}
	*out = '\0';
	return out - dst;
}

namespace {

// The bounded output of the escaper: every step first checks that its whole sequence fits.
struct escape_out {
	char *p;
	size_t left;

	bool
	fits(size_t n) const
	{
		return left >= n;
	}

	void
	put(char c)
	{
		*p++ = c;
		left--;
	}
};

// Each class returns 1 when it escaped c, 0 when c is not its business, -ENOMEM when its
// sequence would not fit (whether or not c belongs to it).
int
escape_space(u8 c, escape_out &out)
{
	if (!out.fits(2))
		return -ENOMEM;
	char letter;
	switch (c) {
	case '\t': letter = 't'; break;
	case '\n': letter = 'n'; break;
	case '\v': letter = 'v'; break;
	case '\f': letter = 'f'; break;
	case '\r': letter = 'r'; break;
	default: return 0;
	}
	out.put('\\');
	out.put(letter);
	return 1;
}

int
escape_special(u8 c, escape_out &out)
{
	if (!out.fits(2))
		return -ENOMEM;
	char letter;
	switch (c) {
	case 27: letter = 'e'; break;
	case '\\': letter = '\\'; break;
	case '\a': letter = 'a'; break;
	default: return 0;
	}
	out.put('\\');
	out.put(letter);
	return 1;
}

int
escape_null(u8 c, escape_out &out)
{
	if (!out.fits(2))
		return -ENOMEM;
	if (c)
		return 0;
	out.put('\\');
	out.put('0');
	return 1;
}

int
escape_octal(u8 c, escape_out &out)
{
	if (!out.fits(4))
		return -ENOMEM;
	out.put('\\');
	out.put('0' + ((c >> 6) & 7));
	out.put('0' + ((c >> 3) & 7));
	out.put('0' + (c & 7));
	return 1;
}

int
escape_hex(u8 c, escape_out &out)
{
	if (!out.fits(4))
		return -ENOMEM;
	out.put('\\');
	out.put('x');
	out.put(hex_asc_hi(c));
	out.put(hex_asc_lo(c));
	return 1;
}

int
escape_byte(u8 c, escape_out &out, unsigned flags)
{
	int r;
	if ((flags & ESCAPE_SPACE) && (r = escape_space(c, out)))
		return r;
	if ((flags & ESCAPE_SPECIAL) && (r = escape_special(c, out)))
		return r;
	if ((flags & ESCAPE_NULL) && (r = escape_null(c, out)))
		return r;
	if (flags & ESCAPE_OCTAL)
		return escape_octal(c, out);
	if (flags & ESCAPE_HEX)
		return escape_hex(c, out);
	return 0;
}

} // namespace

int
string_escape_mem(const char *src, size_t isz, char **dst, size_t osz, unsigned flags,
		  const char *esc)
{
	escape_out out{*dst, osz};
	bool has_set = esc && *esc;
	int rv = 0;

	for (; isz; isz--, src++) {
		auto c = static_cast<u8>(*src);
		bool pass = ((flags & ESCAPE_NP) && isprint(c)) || (has_set && !strchr(esc, c));
		if (!pass) {
			rv = escape_byte(c, out, flags);
			if (rv < 0)
				break;
			if (rv > 0)
				continue;
		}
		if (!out.fits(1)) {
			rv = -ENOMEM;
			break;
		}
		out.put(static_cast<char>(c));
	}
	int written = out.p - *dst;
	*dst = out.p;
	return rv < 0 ? rv : written;
}

} // namespace kernel
