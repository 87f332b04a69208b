// Byte strings and memory blocks: copy, fill, compare, search and split, with comparisons on
// unsigned bytes and case folding through the character-class table.
#pragma once

#include <lib/types.h>

namespace kernel {

// The block routines. The calls the compiler makes on its own (structure copies and zeroing,
// and the block moves it leaves out of line) reach them under their C names in the kernel
// image (the linker script names them).
namespace out_of_line {
void *memcpy(void *dst, const void *src, size_t n);
void *memmove(void *dst, const void *src, size_t n);
void *memset(void *dst, int c, size_t n);
[[nodiscard]] int memcmp(const void *a, const void *b, size_t n);
} // namespace out_of_line

namespace block_inline {

// Blocks of a size known when compiling, up to these, are moved in line: addresses, keys,
// headers and control blocks are a few words, and a call with its alignment tests costs more
// than the words themselves. The compiler expands copies and fills itself (with unaligned
// word accesses where it cannot prove alignment), or calls the routine where that is shorter.
// Code compiled for size moves one word at most in line: an unaligned word costs four
// instructions each way, the call about four in all.
#ifdef __OPTIMIZE_SIZE__
constexpr size_t copy_max = 4;
#else
constexpr size_t copy_max = 32;
#endif
// Each word compared in line costs two loads and a branch (four loads when unaligned); code
// compiled for size compares one word in line at most.
#ifdef __OPTIMIZE_SIZE__
constexpr size_t compare_max = 4;
#else
constexpr size_t compare_max = 16;
#endif

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
	"the first byte of a word in memory must be its lowest");

struct [[gnu::packed, gnu::may_alias]] unaligned_word {
	u32 value;
};

[[gnu::always_inline]] inline u32
load_word(const u8 *p)
{
	return reinterpret_cast<const unaligned_word *>(p)->value;
}

// What memcmp returns for two words that differ: the difference of their first differing
// bytes, never 0 (which lets a test for equality drop the arithmetic).
[[gnu::always_inline]] inline int
first_byte_difference(u32 x, u32 y)
{
	const unsigned shift = __builtin_ctz(x ^ y) & ~7u;
	const int difference = int((x >> shift) & 0xff) - int((y >> shift) & 0xff);
	if (difference == 0)
		__builtin_unreachable();
	return difference;
}

[[gnu::always_inline]] inline int
compare(const u8 *p, const u8 *q, size_t n)
{
	size_t i = 0;
	for (; i + sizeof(u32) <= n; i += sizeof(u32)) {
		const u32 x = load_word(p + i), y = load_word(q + i);
		if (x != y)
			return first_byte_difference(x, y);
	}
	for (; i < n; i++) {
		if (p[i] != q[i])
			return p[i] - q[i];
	}
	return 0;
}

} // namespace block_inline

[[gnu::always_inline]] inline void *
memcpy(void *dst, const void *src, size_t n)
{
	if (__builtin_constant_p(n) && n <= block_inline::copy_max)
		return __builtin_memcpy(dst, src, n);
	return out_of_line::memcpy(dst, src, n);
}

[[gnu::always_inline]] inline void *
memmove(void *dst, const void *src, size_t n)
{
	if (__builtin_constant_p(n) && n <= block_inline::copy_max)
		return __builtin_memmove(dst, src, n);
	return out_of_line::memmove(dst, src, n);
}

[[gnu::always_inline]] inline void *
memset(void *dst, int c, size_t n)
{
	if (__builtin_constant_p(n) && n <= block_inline::copy_max)
		return __builtin_memset(dst, c, n);
	return out_of_line::memset(dst, c, n);
}

[[nodiscard, gnu::always_inline]] inline int
memcmp(const void *a, const void *b, size_t n)
{
	if (__builtin_constant_p(n) && n <= block_inline::compare_max)
		return block_inline::compare(static_cast<const u8 *>(a), static_cast<const u8 *>(b), n);
	return out_of_line::memcmp(a, b, n);
}

// First byte equal to c within n bytes, or null.
[[nodiscard]] void *memchr(const void *p, int c, size_t n);
// First byte equal to c, or p + n when there is none.
[[nodiscard]] void *memscan(void *p, int c, size_t n);
// First byte that differs from c, or null when all n bytes equal c.
[[nodiscard]] void *memchr_inv(const void *p, int c, size_t n);
// Clears a secret; never optimised away.
void memzero_explicit(void *p, size_t n);

[[nodiscard]] size_t strlen(const char *s);
[[nodiscard]] size_t strnlen(const char *s, size_t n);
char *strcpy(char *dst, const char *src);
char *strncpy(char *dst, const char *src, size_t n);
char *strcat(char *dst, const char *src);
// Appends at most n characters and always a NUL (nothing at all when n is 0).
char *strncat(char *dst, const char *src, size_t n);
// Both return the length they tried to create; truncation shows as a result >= size.
size_t strlcpy(char *dst, const char *src, size_t size);
// The existing dst must be shorter than size: a longer one is a caller bug and stops the system.
size_t strlcat(char *dst, const char *src, size_t size);
[[nodiscard]] int strcmp(const char *a, const char *b);
[[nodiscard]] int strncmp(const char *a, const char *b, size_t n);
[[nodiscard]] int strcasecmp(const char *a, const char *b);
[[nodiscard]] int strncasecmp(const char *a, const char *b, size_t n);
[[nodiscard]] int strnicmp(const char *a, const char *b, size_t n);

// The terminating NUL counts as part of s for strchr (c = 0 finds it), not for strrchr.
[[nodiscard]] char *strchr(const char *s, int c);
[[nodiscard]] char *strchrnul(const char *s, int c);
[[nodiscard]] char *strrchr(const char *s, int c);
[[nodiscard]] char *strnchr(const char *s, size_t n, int c);
[[nodiscard]] size_t strspn(const char *s, const char *accept);
[[nodiscard]] size_t strcspn(const char *s, const char *reject);
[[nodiscard]] char *strpbrk(const char *s, const char *set);
// Cuts the next token off *sp at the first delimiter; *sp becomes null after the last one.
char *strsep(char **sp, const char *delimiters);
[[nodiscard]] char *strstr(const char *s, const char *sub);
// Only occurrences that lie wholly within the first n bytes of s count.
[[nodiscard]] char *strnstr(const char *s, const char *sub, size_t n);

[[nodiscard]] char *skip_spaces(const char *s);
// Cuts trailing white space in place and returns the text past the leading white space.
char *strim(char *s);
// Equal, where one newline right before either terminator is ignored (sysfs writes end in one).
[[nodiscard]] bool sysfs_streq(const char *a, const char *b);
// y/Y/1 and n/N/0 by the first character; anything else is -EINVAL with *result untouched.
[[nodiscard]] int strtobool(const char *s, bool *result);

} // namespace kernel
