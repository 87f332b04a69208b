// The two text forms of a bitmap, as sysfs and /proc show and accept them: hexadecimal
// 32-bit groups ("80,00000001") and range lists ("0-3,8"). The parsers take text from user
// space, so they read only the characters they are given, stop at the first fault, and never
// set a bit at or above nbits. No locking: callers serialise.
#include <lib/bitmap.h>

#include <uapi/errno.h>
#include <lib/env.h>
#include <lib/text/ctype.h>
#include <lib/string.h>
#include <lib/text/hexdump.h>
#include <lib/text/vsprintf.h>

#include "bit_atomic.h"

namespace kernel {

int
bitmap_scnprintf(char *buf, unsigned int buflen, const u32 *map, unsigned int nbits)
{
	if (!nbits)
		return 0;
	unsigned int group_bits = nbits % BITS_PER_WORD ? nbits % BITS_PER_WORD : BITS_PER_WORD;
	const char *sep = "";
	int len = 0;
	// Groups are whole words, most significant first; the first may be partial.
	for (unsigned int word = bits_to_words(nbits); word-- > 0;) {
		u32 mask = group_bits == BITS_PER_WORD ? ~0u : (1u << group_bits) - 1;
		unsigned long value = map[word] & mask;
		len += scnprintf(buf + len, buflen - len, "%s%0*lx", sep,
				 static_cast<int>((group_bits + 3) / 4), value);
		group_bits = BITS_PER_WORD;
		sep = ",";
	}
	return len;
}

namespace {

int
emit_range(char *buf, unsigned int buflen, unsigned int first, unsigned int last, int len)
{
	if (len > 0)
		len += scnprintf(buf + len, buflen - len, ",");
	if (first == last)
		len += scnprintf(buf + len, buflen - len, "%u", first);
	else
		len += scnprintf(buf + len, buflen - len, "%u-%u", first, last);
	return len;
}

// Where parser input comes from: a kernel buffer, or user memory read a byte at a time so
// that a fault ends the parse with -EFAULT at the first unreadable byte.
class text_source {
public:
	text_source(const char *kernel_text, unsigned int length)
		: kernel_text_(kernel_text), remaining_(length)
	{
	}
	text_source(user_ptr<const char> user_text, unsigned int length)
		: user_text_(user_text), remaining_(length), is_user_(true)
	{
	}

	bool empty() const { return remaining_ == 0; }

	// The next character, or -EFAULT.
	int next(char *c)
	{
		remaining_--;
		if (!is_user_) {
			*c = kernel_text_[position_++];
			return 0;
		}
		user_ptr<const void> at(user_text_.unsafe_address() + position_++);
		return copy_from_user(c, at, 1) ? -EFAULT : 0;
	}

private:
	const char *kernel_text_ = nullptr;
	user_ptr<const char> user_text_;
	unsigned int remaining_;
	unsigned int position_ = 0;
	bool is_user_ = false;
};

// Significant bits of a group value: 0 for 0, else the position of its top bit plus one.
unsigned int
significant_bits(u32 value)
{
	return value ? find_last_bit(&value, BITS_PER_WORD) + 1 : 0;
}

// Reads one hexadecimal group up to "," or NUL into *value and *digits. *total_digits and
// *c carry across groups for the whitespace-inside check.
int
parse_hex_group(text_source &src, u32 *value, unsigned int *digits, unsigned int *total_digits,
		char *c)
{
	*value = 0;
	*digits = 0;
	while (!src.empty()) {
		char old_c = *c;
		int err = src.next(c);
		if (err)
			return err;
		if (isspace(*c))
			continue;
		if (*total_digits && *c && isspace(old_c))
			return -EINVAL;
		if (*c == '\0' || *c == ',')
			break;
		if (!isxdigit(*c))
			return -EINVAL;
		if (*value & 0xf0000000u)
			return -EOVERFLOW;
		*value = (*value << 4) | static_cast<u32>(hex_to_bin(*c));
		++*digits;
		++*total_digits;
	}
	return 0;
}

int
parse_hex(text_source &src, u32 *map, unsigned int nbits)
{
	unsigned int total_digits = 0, groups = 0, bits = 0;
	char c = 0;
	bitmap_zero(map, nbits);
	do {
		u32 value;
		unsigned int digits;
		int err = parse_hex_group(src, &value, &digits, &total_digits, &c);
		if (err)
			return err;
		if (!digits)
			return -EINVAL;
		if (!groups && !value)
			continue;
		// Counted before the shift, so a map too small for another group is never shifted.
		bits += groups ? BITS_PER_WORD : significant_bits(value);
		if (bits > nbits)
			return -EOVERFLOW;
		__bitmap_shift_left(map, map, BITS_PER_WORD, nbits);
		map[0] |= value;
		groups++;
	} while (!src.empty() && c == ',');
	return 0;
}

// One list element: a number or a range, up to "," or NUL.
struct list_element {
	unsigned int first = 0;
	unsigned int last = 0;
	bool has_digit = false;
};

int
parse_list_element(text_source &src, list_element *e, unsigned int nbits,
		   unsigned int *total_digits, char *c)
{
	bool expect_digit = true, in_range = false;
	while (!src.empty()) {
		char old_c = *c;
		int err = src.next(c);
		if (err)
			return err;
		if (isspace(*c))
			continue;
		if (*total_digits && *c && isspace(old_c))
			return -EINVAL;
		if (*c == '\0' || *c == ',')
			break;
		if (*c == '-') {
			if (expect_digit || in_range)
				return -EINVAL;
			in_range = true;
			e->last = 0;
			continue;
		}
		if (!isdigit(*c))
			return -EINVAL;
		// Saturates at nbits, so an over-long number is out of range instead of
		// wrapping around to a small bit number.
		u64 value = u64(e->last) * 10 + static_cast<unsigned int>(*c - '0');
		e->last = value > nbits ? nbits : static_cast<unsigned int>(value);
		if (!in_range)
			e->first = e->last;
		expect_digit = false;
		e->has_digit = true;
		++*total_digits;
	}
	return 0;
}

int
parse_list(text_source &src, u32 *map, unsigned int nbits)
{
	unsigned int total_digits = 0;
	char c = 0;
	bitmap_zero(map, nbits);
	do {
		list_element e;
		int err = parse_list_element(src, &e, nbits, &total_digits, &c);
		if (err)
			return err;
		if (e.last < e.first)
			return -EINVAL;
		if (!e.has_digit)
			continue;
		if (e.last >= nbits)
			return -ERANGE;
		for (unsigned int bit = e.first; bit <= e.last; bit++)
			bitmap_set_bit_atomic(bit, map);
	} while (!src.empty() && c == ',');
	return 0;
}

} // namespace

int
bitmap_scnlistprintf(char *buf, unsigned int buflen, const u32 *map, unsigned int nbits)
{
	if (!buflen)
		return 0;
	buf[0] = '\0';
	int len = 0;
	unsigned int first = find_first_bit(map, nbits), cur = first;
	while (cur < nbits) {
		unsigned int last = cur;
		cur = find_next_bit(map, nbits, cur + 1);
		if (cur >= nbits || cur > last + 1) {
			len = emit_range(buf, buflen, first, last, len);
			first = cur;
		}
	}
	return len;
}

int
__bitmap_parse(const char *buf, unsigned int buflen, u32 *map, unsigned int nbits)
{
	text_source src(buf, buflen);
	return parse_hex(src, map, nbits);
}

int
bitmap_parse_user(user_ptr<const char> ubuf, unsigned int ulen, u32 *map, unsigned int nbits)
{
	text_source src(ubuf, ulen);
	return parse_hex(src, map, nbits);
}

int
bitmap_parselist(const char *buf, u32 *map, unsigned int nbits)
{
	const char *end = strchrnul(buf, '\n');
	text_source src(buf, static_cast<unsigned int>(end - buf));
	return parse_list(src, map, nbits);
}

int
bitmap_parselist_user(user_ptr<const char> ubuf, unsigned int ulen, u32 *map, unsigned int nbits)
{
	text_source src(ubuf, ulen);
	return parse_list(src, map, nbits);
}

} // namespace kernel
