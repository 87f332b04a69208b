// The "%p" forms of the formatting engine: the letters after the 'p' pick how the pointed-to
// object is printed; objects of subsystems above the library get the forms their owners
// put in the pointer_formats table, kernel pointers ("%pK") follow the hiding policy its
// owner registers, and code addresses name the region the registered lookup finds. Forms that build text first do it in a small bounded scratch area and
// then print it as a string, so the directive's width and precision still apply.
#include <lib/text/ctype.h>
#include <lib/string.h>
#include <lib/text/string_helpers.h>
#include <lib/text/vsprintf.h>
#include <uapi/net/sockaddr.h>

#include "vsprintf_internal.h"

// The registration sections exist even in a program where nobody registers, so that the
// linker always gives them bounds (the kernel's linker script names them itself).
asm(".section pointer_formats,\"a\"\n.previous\n"
    ".section pointer_policies,\"a\"\n.previous\n"
    ".section code_region_lookups,\"a\"\n.previous");

namespace kernel {

namespace {

// A bounded text under construction; text() terminates what fitted.
template <size_t N>
struct scratch {
	char buf[N];
	fmt_out out{buf, 0, N - 1};

	const char *
	text()
	{
		buf[out.pos < N - 1 ? out.pos : N - 1] = '\0';
		return buf;
	}

	void
	puts(const char *s)
	{
		while (*s)
			out.put(*s++);
	}
};

int
default_pointer_width(const fmt_spec &spec)
{
	return (spec.flags & alt_form) ? 10 : 8;
}

void
emit_plain_pointer(fmt_out &out, uintptr_t value, fmt_spec spec)
{
	spec.flags |= lower_case;
	if (spec.width == -1) {
		spec.width = static_cast<s16>(default_pointer_width(spec));
		spec.flags |= pad_zero;
	}
	spec.base = 16;
	fmt_emit_number(out, value, spec);
}

void
put_hex_byte(fmt_out &out, u8 b, const char *digits = fmt_digits_lower)
{
	out.put(digits[b >> 4]);
	out.put(digits[b & 0xf]);
}

u16
load_be16(const u8 *p)
{
	return static_cast<u16>((p[0] << 8) | p[1]);
}

u32
load_be32(const u8 *p)
{
	return (static_cast<u32>(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
}

extern "C" const code_region_lookup __start_code_region_lookups[];
extern "C" const code_region_lookup __stop_code_region_lookups[];

// The region of code that holds addr, by the registered lookup.
bool
find_code_region(unsigned long addr, code_region *region)
{
	const code_region_lookup *lookup = __start_code_region_lookups;
	return lookup < __stop_code_region_lookups && lookup->find(addr, region);
}

// 'S', 's', 'F', 'f', 'B': a code address, and the region (a module) that holds it if any.
void
emit_symbol(fmt_out &out, void *ptr, const char *letters, fmt_spec spec)
{
	auto addr = reinterpret_cast<unsigned long>(ptr);
	if (letters[1] == 'R')
		addr &= ~1ul;
	scratch<223> s;
	s.puts("0x");
	fmt_emit_number(s.out, addr, fmt_plain_spec(16, lower_case));
	if (code_region region; find_code_region(addr, &region)) {
		s.puts(" [");
		s.puts(region.name);
		s.out.put('@');
		emit_plain_pointer(s.out, reinterpret_cast<uintptr_t>(region.base), fmt_plain_spec(16));
		s.puts("+0x");
		fmt_emit_number(s.out, region.size, fmt_plain_spec(16, lower_case));
		s.out.put(']');
	}
	fmt_emit_string(out, s.text(), spec);
}

// 'h': up to 64 bytes, the count given as the field width. Writes only what fits.
void
emit_hex_bytes(fmt_out &out, const u8 *addr, const char *letters, fmt_spec spec)
{
	if (spec.width == 0)
		return;
	if (reinterpret_cast<uintptr_t>(addr) <= 16) {
		fmt_emit_string(out, nullptr, spec);
		return;
	}
	int len = spec.width < 0 ? 1 : (spec.width > 64 ? 64 : spec.width);
	char separator;
	switch (letters[1]) {
	case 'C': separator = ':'; break;
	case 'D': separator = '-'; break;
	case 'N': separator = 0; break;
	default: separator = ' '; break;
	}
	for (int i = 0; i < len && out.pos + 1 < out.limit; i++) {
		put_hex_byte(out, addr[i]);
		if (separator && i != len - 1)
			out.put(separator);
	}
	if (out.pos > out.limit)
		out.pos = out.limit;
}

// 'M' with ':' (or '-' after 'F'), 'm' without separators; 'R' reverses the bytes.
void
emit_mac(fmt_out &out, const u8 *addr, const char *letters, fmt_spec spec)
{
	char separator = 0;
	if (letters[0] == 'M')
		separator = letters[1] == 'F' ? '-' : ':';
	bool reversed = letters[1] == 'R';
	scratch<18> s;
	for (int i = 0; i < 6; i++) {
		put_hex_byte(s.out, addr[reversed ? 5 - i : i]);
		if (separator && i != 5)
			s.out.put(separator);
	}
	fmt_emit_string(out, s.text(), spec);
}

void
put_ipv4(fmt_out &out, const u8 *addr, bool leading_zeros, bool reversed)
{
	const fmt_spec part = leading_zeros ? fmt_plain_spec(10, pad_zero, 3) : fmt_plain_spec(10);
	for (int i = 0; i < 4; i++) {
		fmt_emit_number(out, addr[reversed ? 3 - i : i], part);
		if (i != 3)
			out.put('.');
	}
}

bool
ipv4_byte_order_reversed(const char *order)
{
	return *order == 'h' || *order == 'l';
}

void
put_ipv6_full(fmt_out &out, const u8 *addr, bool colons)
{
	for (int i = 0; i < 16; i++) {
		put_hex_byte(out, addr[i]);
		if (colons && (i & 1) && i != 15)
			out.put(':');
	}
}

bool
ipv6_has_ipv4_tail(const u8 *addr)
{
	static const u8 mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
	if (!memcmp(addr, mapped, sizeof(mapped)))
		return true;
	// ISATAP: interface identifier 00-00-5e-fe, ignoring the universal/local bit.
	return (addr[8] & ~0x02) == 0 && addr[9] == 0 && addr[10] == 0x5e && addr[11] == 0xfe;
}

// The shortest form: the longest run of two or more zero groups becomes "::".
void
put_ipv6_compressed(fmt_out &out, const u8 *addr)
{
	bool ipv4_tail = ipv6_has_ipv4_tail(addr);
	int range = ipv4_tail ? 6 : 8;
	u16 words[8];
	for (int i = 0; i < 8; i++)
		words[i] = load_be16(addr + 2 * i);

	int longest = 1, colonpos = -1;
	for (int i = 0; i < range; i++) {
		int j = i;
		while (j < range && !words[j])
			j++;
		if (j - i > longest) {
			longest = j - i;
			colonpos = i;
		}
	}

	bool needcolon = false;
	for (int i = 0; i < range; i++) {
		if (i == colonpos) {
			if (needcolon || i == 0)
				out.put(':');
			out.put(':');
			needcolon = false;
			i += longest - 1;
			continue;
		}
		if (needcolon)
			out.put(':');
		fmt_emit_number(out, words[i], fmt_plain_spec(16, lower_case));
		needcolon = true;
	}
	if (ipv4_tail) {
		if (needcolon)
			out.put(':');
		put_ipv4(out, addr + 12, false, false);
	}
}

void
put_ipv6(fmt_out &out, const u8 *addr, char kind, bool compressed)
{
	if (kind == 'I' && compressed)
		put_ipv6_compressed(out, addr);
	else
		put_ipv6_full(out, addr, kind == 'I');
}

void
emit_socket_address(fmt_out &out, const void *ptr, const char *letters, fmt_spec spec)
{
	u16 family;
	memcpy(&family, ptr, sizeof(family));
	char kind = letters[0];
	fmt_spec number = spec;
	number.base = 10;

	bool have_p = false, have_s = false, have_f = false, have_c = false;
	const char *order = "";
	for (const char *l = letters + 2; ctype_of(*l) & (CTYPE_UPPER | CTYPE_LOWER); l++) {
		switch (*l) {
		case 'p': have_p = true; break;
		case 's': have_s = true; break;
		case 'f': have_f = true; break;
		case 'c': have_c = true; break;
		case 'h': case 'l': case 'n': case 'b': order = l; break;
		}
	}

	scratch<64> s;
	if (family == AF_INET) {
		auto *sa = static_cast<const sockaddr_in *>(ptr);
		put_ipv4(s.out, sa->sin_addr, kind == 'i', ipv4_byte_order_reversed(order));
		if (have_p) {
			s.out.put(':');
			fmt_emit_number(s.out, load_be16(reinterpret_cast<const u8 *>(&sa->sin_port)), number);
		}
	} else if (family == AF_INET6) {
		auto *sa = static_cast<const sockaddr_in6 *>(ptr);
		bool brackets = have_p || have_s || have_f;
		if (brackets)
			s.out.put('[');
		put_ipv6(s.out, sa->sin6_addr, kind, have_c);
		if (brackets)
			s.out.put(']');
		if (have_p) {
			s.out.put(':');
			fmt_emit_number(s.out, load_be16(reinterpret_cast<const u8 *>(&sa->sin6_port)), number);
		}
		if (have_f) {
			s.out.put('/');
			u32 flow = load_be32(reinterpret_cast<const u8 *>(&sa->sin6_flowinfo));
			fmt_emit_number(s.out, flow & 0x0fffffff, number);
		}
		if (have_s) {
			s.out.put('%');
			fmt_emit_number(s.out, sa->sin6_scope_id, number);
		}
	} else {
		fmt_emit_string(out, "(invalid address)", spec);
		return;
	}
	fmt_emit_string(out, s.text(), spec);
}

// 'I' and 'i' followed by '4', '6' or 'S'; anything else is printed as a plain pointer.
void
emit_ip(fmt_out &out, void *ptr, const char *letters, fmt_spec spec)
{
	scratch<48> s;
	switch (letters[1]) {
	case '4':
		put_ipv4(s.out, static_cast<const u8 *>(ptr), letters[0] == 'i',
			 ipv4_byte_order_reversed(letters + 2));
		break;
	case '6':
		put_ipv6(s.out, static_cast<const u8 *>(ptr), letters[0], letters[2] == 'c');
		break;
	case 'S':
		emit_socket_address(out, ptr, letters, spec);
		return;
	default:
		emit_plain_pointer(out, reinterpret_cast<uintptr_t>(ptr), spec);
		return;
	}
	fmt_emit_string(out, s.text(), spec);
}

// 'E': the width is the byte count; the letters choose the escape classes.
void
emit_escaped(fmt_out &out, const char *addr, const char *letters, fmt_spec spec)
{
	if (spec.width == 0)
		return;
	if (reinterpret_cast<uintptr_t>(addr) <= 16) {
		fmt_emit_string(out, nullptr, spec);
		return;
	}
	size_t len = spec.width < 0 ? 1 : spec.width;
	unsigned flags = 0;
	for (const char *l = letters + 1; ctype_of(*l) & (CTYPE_UPPER | CTYPE_LOWER | CTYPE_DIGIT); l++) {
		switch (*l) {
		case 'a': flags |= ESCAPE_ANY; break;
		case 'c': flags |= ESCAPE_SPECIAL; break;
		case 'h': flags |= ESCAPE_HEX; break;
		case 'n': flags |= ESCAPE_NULL; break;
		case 'o': flags |= ESCAPE_OCTAL; break;
		case 'p': flags |= ESCAPE_NP; break;
		case 's': flags |= ESCAPE_SPACE; break;
		}
	}
	if (!flags)
		flags = ESCAPE_ANY_NP;
	// Only what fits is written, and only that counts.
	char *dst = out.buf + (out.pos < out.limit ? out.pos : out.limit);
	char *start = dst;
	(void)string_escape_mem(addr, len, &dst, out.room(), flags, nullptr);
	out.pos += dst - start;
}

void
emit_uuid(fmt_out &out, const u8 *addr, const char *letters, fmt_spec spec)
{
	static const u8 stored_order[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
	static const u8 little_endian_order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
	bool upper = letters[1] == 'B' || letters[1] == 'L';
	const u8 *order = (letters[1] == 'l' || letters[1] == 'L') ? little_endian_order : stored_order;
	scratch<37> s;
	for (int i = 0; i < 16; i++) {
		put_hex_byte(s.out, addr[order[i]], upper ? fmt_digits_upper : fmt_digits_lower);
		if (i == 3 || i == 5 || i == 7 || i == 9)
			s.out.put('-');
	}
	fmt_emit_string(out, s.text(), spec);
}

// 'V': a nested format printed straight into the rest of the buffer.
void
emit_nested(fmt_out &out, const va_format *vaf)
{
	size_t room = out.room();
	if (room > 0x7fffffff)
		room = 0x7fffffff;
	va_list va;
	va_copy(va, *vaf->va);
	int n = vsnprintf(room ? out.buf + out.pos : nullptr, room, vaf->fmt, va);
	va_end(va);
	out.pos += n;
}

// The bounds of the hiding policy's table (one entry at most; empty without an owner).
extern "C" const pointer_policy __start_pointer_policies[];
extern "C" const pointer_policy __stop_pointer_policies[];

// 'K': a kernel pointer, as the registered hiding policy lets it show. Null goes through
// the policy too: in a context the policy refuses, even null is not printed.
void
emit_restricted_pointer(fmt_out &out, void *ptr, fmt_spec spec)
{
	const void *shown = ptr;
	const pointer_policy *policy = __start_pointer_policies;
	if (policy < __stop_pointer_policies && policy->filter(&shown) < 0) {
		if (spec.width == -1)
			spec.width = static_cast<s16>(default_pointer_width(spec));
		fmt_emit_string(out, "pK-error", spec);
		return;
	}
	emit_plain_pointer(out, reinterpret_cast<uintptr_t>(shown), spec);
}

// Pads text already printed at [start, start + n) to the field width: trailing spaces when
// left-justified, otherwise by moving the text right within the buffer.
void
widen_in_place(fmt_out &out, size_t start, size_t n, const fmt_spec &spec)
{
	if (spec.width < 0 || n >= static_cast<size_t>(spec.width))
		return;
	size_t spaces = spec.width - n;
	if (spec.flags & left_justify) {
		while (spaces--)
			out.put(' ');
		return;
	}
	if (start < out.limit) {
		size_t size = out.limit - start;
		if (size <= spaces) {
			memset(out.buf + start, ' ', size);
		} else {
			size_t len = n < size - spaces ? n : size - spaces;
			memmove(out.buf + start + spaces, out.buf + start, len);
			memset(out.buf + start, ' ', spaces);
		}
	}
	out.pos = start + n + spaces;
}

// The bounds of the owners' table, which the linker makes from its section.
extern "C" const pointer_format __start_pointer_formats[];
extern "C" const pointer_format __stop_pointer_formats[];

const pointer_format *
pointer_format_find(char letter)
{
	for (const pointer_format *f = __start_pointer_formats; f < __stop_pointer_formats; f++)
		if (f->letter == letter)
			return f;
	return nullptr;
}

// A form of a subsystem above: its text is cut by the precision, then padded in place.
void
emit_owned(fmt_out &out, const pointer_format *format, const void *ptr, const char *letters,
	   const fmt_spec &spec)
{
	printf_text text{out, spec.precision, 0};
	size_t start = out.pos;
	format->print(&text, ptr, letters);
	widen_in_place(out, start, text.n, spec);
}

} // namespace

void
fmt_emit_pointer(fmt_out &out, const char *letters, void *ptr, fmt_spec spec)
{
	if (!ptr && *letters != 'K') {
		if (spec.width == -1)
			spec.width = static_cast<s16>(default_pointer_width(spec));
		fmt_emit_string(out, "(null)", spec);
		return;
	}

	switch (*letters) {
	case 'F':
	case 'f':
	case 'S':
	case 's':
	case 'B':
		return emit_symbol(out, ptr, letters, spec);
	case 'h':
		return emit_hex_bytes(out, static_cast<const u8 *>(ptr), letters, spec);
	case 'M':
	case 'm':
		return emit_mac(out, static_cast<const u8 *>(ptr), letters, spec);
	case 'I':
	case 'i':
		return emit_ip(out, ptr, letters, spec);
	case 'E':
		return emit_escaped(out, static_cast<const char *>(ptr), letters, spec);
	case 'U':
		return emit_uuid(out, static_cast<const u8 *>(ptr), letters, spec);
	case 'V':
		return emit_nested(out, static_cast<const va_format *>(ptr));
	case 'K':
		return emit_restricted_pointer(out, ptr, spec);
	case 'N':
		if (letters[1] != 'F')
			break;
		spec.flags |= alt_form | pad_zero | lower_case;
		if (spec.width == -1)
			spec.width = 18;
		spec.base = 16;
		return fmt_emit_number(out, *static_cast<const u64 *>(ptr), spec);
	case 'a':
		spec.flags |= alt_form | pad_zero | lower_case;
		spec.width = 10;
		spec.base = 16;
		return fmt_emit_number(out, *static_cast<const u32 *>(ptr), spec);
	}
	if (const pointer_format *format = pointer_format_find(*letters))
		return emit_owned(out, format, ptr, letters, spec);
	emit_plain_pointer(out, reinterpret_cast<uintptr_t>(ptr), spec);
}

void
printf_text_put(printf_text *text, char c)
{
	if (text->precision >= 0 && text->n >= static_cast<size_t>(text->precision))
		return;
	text->out.put(c);
	text->n++;
}

void
printf_text_puts(printf_text *text, const char *s)
{
	size_t len = strlen(s);
	if (text->precision >= 0) {
		const size_t left = text->n < size_t(text->precision) ? text->precision - text->n : 0;
		len = len < left ? len : left;
	}
	// The kept text moves as one block, cut at the end of the buffer; pos counts all of it.
	fmt_out &out = text->out;
	if (size_t room = out.room())
		memcpy(out.buf + out.pos, s, room < len ? room : len);
	out.pos += len;
	text->n += len;
}

} // namespace kernel
