// Text to number. The strict kstrto* parsers accept digits and one optional trailing newline,
// report overflow as -ERANGE and junk as -EINVAL, and leave the result untouched on failure.
// The radix detection and digit accumulation below them are shared with the lenient
// simple_strto* readers.
#pragma once

#include <lib/types.h>
#include <lib/user_ptr.h>

namespace kernel {

// Set in the result of kstrto_parse_digits when the value overflowed 64 bits.
constexpr unsigned KSTRTOX_OVERFLOW = 1u << 31;

// Base 0: "0x"/"0X" before a hex digit is base 16, a leading "0" base 8, else base 10.
// Base 16 skips a "0x" prefix. Returns the text position after any skipped prefix.
const char *kstrto_radix_detect(const char *s, unsigned *base);
// Accumulates digits below base (wrapping); returns how many, ORed with KSTRTOX_OVERFLOW.
unsigned kstrto_parse_digits(const char *s, unsigned base, u64 *res);

[[nodiscard]] int kstrtoull(const char *s, unsigned base, u64 *res);
[[nodiscard]] int kstrtoll(const char *s, unsigned base, s64 *res);
[[nodiscard]] int _kstrtoul(const char *s, unsigned base, unsigned long *res);
[[nodiscard]] int _kstrtol(const char *s, unsigned base, long *res);
[[nodiscard]] int kstrtouint(const char *s, unsigned base, unsigned *res);
[[nodiscard]] int kstrtoint(const char *s, unsigned base, int *res);
[[nodiscard]] int kstrtou16(const char *s, unsigned base, u16 *res);
[[nodiscard]] int kstrtos16(const char *s, unsigned base, s16 *res);
[[nodiscard]] int kstrtou8(const char *s, unsigned base, u8 *res);
[[nodiscard]] int kstrtos8(const char *s, unsigned base, s8 *res);

[[nodiscard]] inline int
kstrtoul(const char *s, unsigned base, unsigned long *res)
{
	return _kstrtoul(s, base, res);
}

[[nodiscard]] inline int
kstrtol(const char *s, unsigned base, long *res)
{
	return _kstrtol(s, base, res);
}

// The same over text in user memory: at most as many bytes as the longest valid text of the
// type are copied (sign, digits of base 2, newline); -EFAULT when the copy fails.
[[nodiscard]] int kstrtoull_from_user(user_ptr<const char> s, size_t count, unsigned base, u64 *res);
[[nodiscard]] int kstrtoll_from_user(user_ptr<const char> s, size_t count, unsigned base, s64 *res);
[[nodiscard]] int kstrtoul_from_user(user_ptr<const char> s, size_t count, unsigned base, unsigned long *res);
[[nodiscard]] int kstrtol_from_user(user_ptr<const char> s, size_t count, unsigned base, long *res);
[[nodiscard]] int kstrtouint_from_user(user_ptr<const char> s, size_t count, unsigned base, unsigned *res);
[[nodiscard]] int kstrtoint_from_user(user_ptr<const char> s, size_t count, unsigned base, int *res);
[[nodiscard]] int kstrtou16_from_user(user_ptr<const char> s, size_t count, unsigned base, u16 *res);
[[nodiscard]] int kstrtos16_from_user(user_ptr<const char> s, size_t count, unsigned base, s16 *res);
[[nodiscard]] int kstrtou8_from_user(user_ptr<const char> s, size_t count, unsigned base, u8 *res);
[[nodiscard]] int kstrtos8_from_user(user_ptr<const char> s, size_t count, unsigned base, s8 *res);

} // namespace kernel
