// Portable string and memory functions. The block routines move words wherever both ends
// allow it, and unaligned words (one access in two halves) where only one does, marked so
// that the compiler cannot turn their loops back into calls of themselves; everything else
// is built on them and on the character-class table.
#include <uapi/errno.h>
#include <lib/text/ctype.h>
#include <lib/string.h>

// A loop that the optimiser recognises as a block copy would otherwise become a call to the
// very function it implements.
#if defined(__clang__)
#define LIB_NO_BUILTIN __attribute__((no_builtin))
#else
#define LIB_NO_BUILTIN __attribute__((optimize("no-tree-loop-distribute-patterns")))
#endif

namespace kernel {

namespace {

using block_inline::first_byte_difference;
using block_inline::load_word;

// A typedef: clang ignores may_alias on an alias declaration.
typedef u32 word __attribute__((may_alias));
constexpr uintptr_t word_mask = sizeof(word) - 1;

bool
word_aligned(const void *p)
{
	return !(uintptr_t(p) & word_mask);
}

const word *
as_words(const u8 *p)
{
	return reinterpret_cast<const word *>(p);
}

u32
load_aligned_word(const u8 *p)
{
	return *as_words(p);
}

// The bulk of an upward copy once the destination is aligned: words taken by Load, whole
// from a source of the same alignment and in halves from any other, until less than a word
// is left. Every step loads all its words before it stores any, so a destination below an
// overlapping source is safe: it lies at least a byte below, and a step's stores never reach
// what a later step loads. Eight words a step halve the loop's overhead on the large copies
// (page-sized tables, records) that dominate the time spent here.
template <u32 Load(const u8 *)>
LIB_NO_BUILTIN void
copy_words_upwards(u8 *&d, const u8 *&s, size_t &n)
{
	auto *dw = reinterpret_cast<word *>(d);
	for (; n >= 8 * sizeof(word); n -= 8 * sizeof(word), dw += 8, s += 8 * sizeof(word)) {
		const u32 a = Load(s), b = Load(s + 4), c = Load(s + 8), e = Load(s + 12);
		const u32 f = Load(s + 16), g = Load(s + 20), h = Load(s + 24), k = Load(s + 28);
		dw[0] = a, dw[1] = b, dw[2] = c, dw[3] = e;
		dw[4] = f, dw[5] = g, dw[6] = h, dw[7] = k;
	}
	for (; n >= sizeof(word); n -= sizeof(word), s += sizeof(word))
		*dw++ = Load(s);
	d = reinterpret_cast<u8 *>(dw);
}

// The mirror for a downward copy from the ends d and s, for a destination above an
// overlapping source; safe for the same reason.
template <u32 Load(const u8 *)>
LIB_NO_BUILTIN void
copy_words_downwards(u8 *&d, const u8 *&s, size_t &n)
{
	auto *dw = reinterpret_cast<word *>(d);
	for (; n >= 4 * sizeof(word); n -= 4 * sizeof(word)) {
		s -= 4 * sizeof(word);
		dw -= 4;
		const u32 a = Load(s + 12), b = Load(s + 8), c = Load(s + 4), e = Load(s);
		dw[3] = a, dw[2] = b, dw[1] = c, dw[0] = e;
	}
	for (; n >= sizeof(word); n -= sizeof(word)) {
		s -= sizeof(word);
		*--dw = Load(s);
	}
	d = reinterpret_cast<u8 *>(dw);
}

// Blocks shorter than this move byte by byte: aligning would cost more than it saves.
constexpr size_t word_copy_min = 4 * sizeof(word);

LIB_NO_BUILTIN void
copy_upwards(u8 *d, const u8 *s, size_t n)
{
	if (n >= word_copy_min) {
		for (; !word_aligned(d); n--)
			*d++ = *s++;
		if (word_aligned(s))
			copy_words_upwards<load_aligned_word>(d, s, n);
		else
			copy_words_upwards<load_word>(d, s, n);
	}
	while (n--)
		*d++ = *s++;
}

LIB_NO_BUILTIN void
copy_downwards(u8 *d, const u8 *s, size_t n)
{
	if (n >= word_copy_min) {
		for (; !word_aligned(d); n--)
			*--d = *--s;
		if (word_aligned(s))
			copy_words_downwards<load_aligned_word>(d, s, n);
		else
			copy_words_downwards<load_word>(d, s, n);
	}
	while (n--)
		*--d = *--s;
}

} // namespace

namespace out_of_line {

LIB_NO_BUILTIN void *
memcpy(void *dst, const void *src, size_t n)
{
	copy_upwards(static_cast<u8 *>(dst), static_cast<const u8 *>(src), n);
	return dst;
}

LIB_NO_BUILTIN void *
memmove(void *dst, const void *src, size_t n)
{
	auto *d = static_cast<u8 *>(dst);
	auto *s = static_cast<const u8 *>(src);
	if (d <= s || d >= s + n)
		copy_upwards(d, s, n);
	else
		copy_downwards(d + n, s + n, n);
	return dst;
}

LIB_NO_BUILTIN void *
memset(void *dst, int c, size_t n)
{
	auto *d = static_cast<u8 *>(dst);
	const auto byte = static_cast<u8>(c);
	if (n >= 4 * sizeof(word)) {
		for (; !word_aligned(d); n--)
			*d++ = byte;
		const u32 pattern = byte * 0x01010101u;
		auto *dw = reinterpret_cast<word *>(d);
		// Eight words a step: zero-filled objects and buffers are most of the work here.
		for (; n >= 8 * sizeof(word); n -= 8 * sizeof(word), dw += 8) {
			dw[0] = pattern, dw[1] = pattern, dw[2] = pattern, dw[3] = pattern;
			dw[4] = pattern, dw[5] = pattern, dw[6] = pattern, dw[7] = pattern;
		}
		for (; n >= sizeof(word); n -= sizeof(word))
			*dw++ = pattern;
		d = reinterpret_cast<u8 *>(dw);
	}
	while (n--)
		*d++ = byte;
	return dst;
}

// Word by word once a is aligned, b's words whole or in halves; the result is still the
// difference of the first differing bytes.
LIB_NO_BUILTIN int
memcmp(const void *a, const void *b, size_t n)
{
	auto *p = static_cast<const u8 *>(a);
	auto *q = static_cast<const u8 *>(b);
	if (n >= 2 * sizeof(word)) {
		for (; !word_aligned(p); n--, p++, q++) {
			if (*p != *q)
				return *p - *q;
		}
		if (word_aligned(q)) {
			for (; n >= sizeof(word); n -= sizeof(word), p += sizeof(word), q += sizeof(word)) {
				const u32 x = *as_words(p), y = *as_words(q);
				if (x != y)
					return first_byte_difference(x, y);
			}
		} else {
			for (; n >= sizeof(word); n -= sizeof(word), p += sizeof(word), q += sizeof(word)) {
				const u32 x = *as_words(p), y = load_word(q);
				if (x != y)
					return first_byte_difference(x, y);
			}
		}
	}
	for (; n; n--, p++, q++) {
		if (*p != *q)
			return *p - *q;
	}
	return 0;
}

} // namespace out_of_line

void *
memchr(const void *p, int c, size_t n)
{
	auto *s = static_cast<const u8 *>(p);
	for (; n; n--, s++) {
		if (*s == static_cast<u8>(c))
			return const_cast<u8 *>(s);
	}
	return nullptr;
}

void *
memscan(void *p, int c, size_t n)
{
	auto *s = static_cast<u8 *>(p);
	for (; n; n--, s++) {
		if (*s == static_cast<u8>(c))
			break;
	}
	return s;
}

namespace {

const u8 *
find_other_byte(const u8 *s, u8 c, size_t n)
{
	for (; n; n--, s++) {
		if (*s != c)
			return s;
	}
	return nullptr;
}

} // namespace

// Long areas are compared eight bytes (two words) at a time once aligned, which is what makes
// checking large zeroed regions cheap.
void *
memchr_inv(const void *p, int c, size_t n)
{
	auto *s = static_cast<const u8 *>(p);
	auto byte = static_cast<u8>(c);
	if (n <= 16)
		return const_cast<u8 *>(find_other_byte(s, byte, n));

	size_t head = (8 - (reinterpret_cast<uintptr_t>(s) & 7)) & 7;
	if (const u8 *hit = find_other_byte(s, byte, head))
		return const_cast<u8 *>(hit);
	s += head;
	n -= head;

	u32 pattern = byte * 0x01010101u;
	for (; n >= 8; n -= 8, s += 8) {
		if (as_words(s)[0] != pattern || as_words(s)[1] != pattern)
			return const_cast<u8 *>(find_other_byte(s, byte, 8));
	}
	return const_cast<u8 *>(find_other_byte(s, byte, n));
}

void
memzero_explicit(void *p, size_t n)
{
	memset(p, 0, n);
	// The barrier makes the memory look used afterwards, so the stores cannot be dropped.
	asm volatile("" : : "r"(p) : "memory");
}

size_t
strlen(const char *s)
{
	const char *e = s;
	while (*e)
		e++;
	return e - s;
}

size_t
strnlen(const char *s, size_t n)
{
	size_t len = 0;
	while (len < n && s[len])
		len++;
	return len;
}

char *
strcpy(char *dst, const char *src)
{
	char *d = dst;
	while ((*d++ = *src++))
		;
	return dst;
}

// Pads with NULs up to n, and leaves dst unterminated when src is n long or longer.
char *
strncpy(char *dst, const char *src, size_t n)
{
	size_t i = 0;
	for (; i < n && src[i]; i++)
		dst[i] = src[i];
	for (; i < n; i++)
		dst[i] = '\0';
	return dst;
}

char *
strcat(char *dst, const char *src)
{
	strcpy(dst + strlen(dst), src);
	return dst;
}

char *
strncat(char *dst, const char *src, size_t n)
{
	if (n == 0)
		return dst;
	char *d = dst + strlen(dst);
	while (n-- && *src)
		*d++ = *src++;
	*d = '\0';
	return dst;
}

size_t
strlcpy(char *dst, const char *src, size_t size)
{
	size_t len = strlen(src);
	if (size) {
		size_t copy = len < size ? len : size - 1;
		memcpy(dst, src, copy);
		dst[copy] = '\0';
	}
	return len;
}

size_t
strlcat(char *dst, const char *src, size_t size)
{
	size_t dlen = strlen(dst);
	size_t slen = strlen(src);
	// An unterminated or overlong destination means the caller already overran it.
	if (dlen >= size)
		__builtin_trap();
	size_t copy = slen < size - dlen ? slen : size - dlen - 1;
	memcpy(dst + dlen, src, copy);
	dst[dlen + copy] = '\0';
	return dlen + slen;
}

int
strcmp(const char *a, const char *b)
{
	for (;; a++, b++) {
		auto x = static_cast<u8>(*a), y = static_cast<u8>(*b);
		if (x != y)
			return x - y;
		if (!x)
			return 0;
	}
}

int
strncmp(const char *a, const char *b, size_t n)
{
	for (; n; n--, a++, b++) {
		auto x = static_cast<u8>(*a), y = static_cast<u8>(*b);
		if (x != y)
			return x - y;
		if (!x)
			break;
	}
	return 0;
}

int
strcasecmp(const char *a, const char *b)
{
	for (;; a++, b++) {
		int x = tolower(static_cast<u8>(*a));
		int y = tolower(static_cast<u8>(*b));
		if (x != y || !x)
			return x - y;
	}
}

int
strncasecmp(const char *a, const char *b, size_t n)
{
	int x = 0, y = 0;
	for (; n; n--, a++, b++) {
		x = static_cast<u8>(*a);
		y = static_cast<u8>(*b);
		if (!x || !y)
			break;
		if (x == y)
			continue;
		x = tolower(x);
		y = tolower(y);
		if (x != y)
			break;
	}
	return x - y;
}

int
strnicmp(const char *a, const char *b, size_t n)
{
	return strncasecmp(a, b, n);
}

char *
strchr(const char *s, int c)
{
	for (;; s++) {
		if (*s == static_cast<char>(c))
			return const_cast<char *>(s);
		if (!*s)
			return nullptr;
	}
}

char *
strchrnul(const char *s, int c)
{
	while (*s && *s != static_cast<char>(c))
		s++;
	return const_cast<char *>(s);
}

char *
strrchr(const char *s, int c)
{
	const char *last = nullptr;
	for (;; s++) {
		if (*s == static_cast<char>(c))
			last = s;
		if (!*s)
			return const_cast<char *>(last);
	}
}

char *
strnchr(const char *s, size_t n, int c)
{
	for (; n && *s; n--, s++) {
		if (*s == static_cast<char>(c))
			return const_cast<char *>(s);
	}
	return nullptr;
}

size_t
strspn(const char *s, const char *accept)
{
	size_t n = 0;
	while (s[n] && strchr(accept, s[n]))
		n++;
	return n;
}

size_t
strcspn(const char *s, const char *reject)
{
	size_t n = 0;
	while (s[n] && !strchr(reject, s[n]))
		n++;
	return n;
}

char *
strpbrk(const char *s, const char *set)
{
	for (; *s; s++) {
		if (strchr(set, *s))
			return const_cast<char *>(s);
	}
	return nullptr;
}

char *
strsep(char **sp, const char *delimiters)
{
	char *start = *sp;
	if (!start)
		return nullptr;
	char *end = strpbrk(start, delimiters);
	if (end)
		*end++ = '\0';
	*sp = end;
	return start;
}

char *
strstr(const char *s, const char *sub)
{
	size_t sub_len = strlen(sub);
	if (!sub_len)
		return const_cast<char *>(s);
	for (size_t left = strlen(s); left >= sub_len; left--, s++) {
		if (!memcmp(s, sub, sub_len))
			return const_cast<char *>(s);
	}
	return nullptr;
}

char *
strnstr(const char *s, const char *sub, size_t n)
{
	size_t sub_len = strlen(sub);
	if (!sub_len)
		return const_cast<char *>(s);
	// A NUL in s ends it too: never compare past the end of a shorter string.
	for (size_t left = strnlen(s, n); left >= sub_len; left--, s++) {
		if (!memcmp(s, sub, sub_len))
			return const_cast<char *>(s);
	}
	return nullptr;
}

char *
skip_spaces(const char *s)
{
	while (isspace(static_cast<u8>(*s)))
		s++;
	return const_cast<char *>(s);
}

char *
strim(char *s)
{
	size_t len = strlen(s);
	if (!len)
		return s;
	while (len && isspace(static_cast<u8>(s[len - 1])))
		len--;
	s[len] = '\0';
	return skip_spaces(s);
}

bool
sysfs_streq(const char *a, const char *b)
{
	while (*a && *a == *b) {
		a++;
		b++;
	}
	if (*a == *b)
		return true;
	if (*a == '\n' && a[1] == '\0' && *b == '\0')
		return true;
	if (*b == '\n' && b[1] == '\0' && *a == '\0')
		return true;
	return false;
}

int
strtobool(const char *s, bool *result)
{
	switch (*s) {
	case 'y':
	case 'Y':
	case '1':
		*result = true;
		return 0;
	case 'n':
	case 'N':
	case '0':
		*result = false;
		return 0;
	default:
		return -EINVAL;
	}
}

} // namespace kernel
