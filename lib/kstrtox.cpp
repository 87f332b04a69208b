// Strict text-to-number parsing. Everything funnels into one unsigned 64-bit core; the signed
// and narrower forms are range checks on its result, and the user-memory forms copy a bounded
// piece of text first.
#include <uapi/errno.h>
#include <lib/env.h>
#include <lib/text/ctype.h>
#include <lib/div64.h>
#include <lib/text/kstrtox.h>

namespace kernel {

namespace {

bool
has_hex_prefix(const char *s)
{
	return s[0] == '0' && tolower(static_cast<u8>(s[1])) == 'x';
}

// The value of a digit in any base up to 16, or 16 for anything else.
unsigned
digit_value(char c)
{
	if (c >= '0' && c <= '9')
		return c - '0';
	char lc = c | 0x20;
	if (lc >= 'a' && lc <= 'f')
		return lc - 'a' + 10;
	return 16;
}

int
kstrtoull_core(const char *s, unsigned base, u64 *res)
{
	u64 value;
	s = kstrto_radix_detect(s, &base);
	unsigned rv = kstrto_parse_digits(s, base, &value);
	if (rv & KSTRTOX_OVERFLOW)
		return -ERANGE;
	if (rv == 0)
		return -EINVAL;
	s += rv;
	if (*s == '\n')
		s++;
	if (*s)
		return -EINVAL;
	*res = value;
	return 0;
}

} // namespace

const char *
kstrto_radix_detect(const char *s, unsigned *base)
{
	if (*base == 0) {
		if (s[0] == '0') {
			if (has_hex_prefix(s) && isxdigit(static_cast<u8>(s[2])))
				*base = 16;
			else
				*base = 8;
		} else {
			*base = 10;
		}
	}
	if (*base == 16 && has_hex_prefix(s))
		s += 2;
	return s;
}

unsigned
kstrto_parse_digits(const char *s, unsigned base, u64 *res)
{
	u64 value = 0;
	unsigned rv = 0;
	for (;; s++) {
		unsigned digit = digit_value(*s);
		if (digit >= base)
			break;
		// Only a value with one of its top four bits set can overflow on the next digit,
		// so the costly 64-bit division is rare.
		if (value & (0xfull << 60)) {
			if (value > div_u64(~0ull - digit, base))
				rv |= KSTRTOX_OVERFLOW;
		}
		value = value * base + digit;
		rv++;
	}
	*res = value;
	return rv;
}

int
kstrtoull(const char *s, unsigned base, u64 *res)
{
	if (s[0] == '+')
		s++;
	return kstrtoull_core(s, base, res);
}

int
kstrtoll(const char *s, unsigned base, s64 *res)
{
	u64 tmp;
	int rv;
	if (s[0] == '-') {
		rv = kstrtoull_core(s + 1, base, &tmp);
		if (rv < 0)
			return rv;
		// Zero and magnitudes above 2^63 do not negate into a negative number.
		if (static_cast<s64>(-tmp) >= 0)
			return -ERANGE;
		*res = static_cast<s64>(-tmp);
	} else {
		rv = kstrtoull(s, base, &tmp);
		if (rv < 0)
			return rv;
		if (static_cast<s64>(tmp) < 0)
			return -ERANGE;
		*res = static_cast<s64>(tmp);
	}
	return 0;
}

namespace {

// The narrow forms parse at full width and store only a value that fits the target type.
template <typename T>
int
kstrtou_narrow(const char *s, unsigned base, T *res, u64 max)
{
	u64 tmp;
	int rv = kstrtoull(s, base, &tmp);
	if (rv < 0)
		return rv;
	if (tmp > max)
		return -ERANGE;
	*res = static_cast<T>(tmp);
	return 0;
}

template <typename T>
int
kstrtos_narrow(const char *s, unsigned base, T *res, s64 min, s64 max)
{
	s64 tmp;
	int rv = kstrtoll(s, base, &tmp);
	if (rv < 0)
		return rv;
	if (tmp < min || tmp > max)
		return -ERANGE;
	*res = static_cast<T>(tmp);
	return 0;
}

} // namespace

// The kernel's long is 32 bits wide; host builds keep that range.
int
_kstrtoul(const char *s, unsigned base, unsigned long *res)
{
	return kstrtou_narrow(s, base, res, 0xffffffffull);
}

int
_kstrtol(const char *s, unsigned base, long *res)
{
	return kstrtos_narrow(s, base, res, INT32_MIN, INT32_MAX);
}

int
kstrtouint(const char *s, unsigned base, unsigned *res)
{
	return kstrtou_narrow(s, base, res, UINT32_MAX);
}

int
kstrtoint(const char *s, unsigned base, int *res)
{
	return kstrtos_narrow(s, base, res, INT32_MIN, INT32_MAX);
}

int
kstrtou16(const char *s, unsigned base, u16 *res)
{
	return kstrtou_narrow(s, base, res, UINT16_MAX);
}

int
kstrtos16(const char *s, unsigned base, s16 *res)
{
	return kstrtos_narrow(s, base, res, INT16_MIN, INT16_MAX);
}

int
kstrtou8(const char *s, unsigned base, u8 *res)
{
	return kstrtou_narrow(s, base, res, UINT8_MAX);
}

int
kstrtos8(const char *s, unsigned base, s8 *res)
{
	return kstrtos_narrow(s, base, res, INT8_MIN, INT8_MAX);
}

namespace {

// Longest text worth reading for a type of the given width: a sign, one digit per bit (base
// 2) and a newline. Anything longer cannot parse anyway.
constexpr size_t
user_text_limit(unsigned bits)
{
	return 1 + bits + 1;
}

template <unsigned Bits, typename T, typename Parse>
int
kstrto_from_user(user_ptr<const char> s, size_t count, unsigned base, T *res, Parse parse)
{
	char buf[user_text_limit(Bits) + 1];
	if (count > user_text_limit(Bits))
		count = user_text_limit(Bits);
	if (copy_from_user(buf, s, count))
		return -EFAULT;
	buf[count] = '\0';
	return parse(buf, base, res);
}

} // namespace

int
kstrtoull_from_user(user_ptr<const char> s, size_t count, unsigned base, u64 *res)
{
	return kstrto_from_user<64>(s, count, base, res, kstrtoull);
}

int
kstrtoll_from_user(user_ptr<const char> s, size_t count, unsigned base, s64 *res)
{
	return kstrto_from_user<64>(s, count, base, res, kstrtoll);
}

int
kstrtoul_from_user(user_ptr<const char> s, size_t count, unsigned base, unsigned long *res)
{
	return kstrto_from_user<32>(s, count, base, res, _kstrtoul);
}

int
kstrtol_from_user(user_ptr<const char> s, size_t count, unsigned base, long *res)
{
	return kstrto_from_user<32>(s, count, base, res, _kstrtol);
}

int
kstrtouint_from_user(user_ptr<const char> s, size_t count, unsigned base, unsigned *res)
{
	return kstrto_from_user<32>(s, count, base, res, kstrtouint);
}

int
kstrtoint_from_user(user_ptr<const char> s, size_t count, unsigned base, int *res)
{
	return kstrto_from_user<32>(s, count, base, res, kstrtoint);
}

int
kstrtou16_from_user(user_ptr<const char> s, size_t count, unsigned base, u16 *res)
{
	return kstrto_from_user<16>(s, count, base, res, kstrtou16);
}

int
kstrtos16_from_user(user_ptr<const char> s, size_t count, unsigned base, s16 *res)
{
	return kstrto_from_user<16>(s, count, base, res, kstrtos16);
}

int
kstrtou8_from_user(user_ptr<const char> s, size_t count, unsigned base, u8 *res)
{
	return kstrto_from_user<8>(s, count, base, res, kstrtou8);
}

int
kstrtos8_from_user(user_ptr<const char> s, size_t count, unsigned base, s8 *res)
{
	return kstrto_from_user<8>(s, count, base, res, kstrtos8);
}

} // namespace kernel
