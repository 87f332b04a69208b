// Portable string and memory functions. The block functions move aligned words eight at a
// time (words from unaligned loads when the alignments differ) and bytes elsewhere, marked so that the compiler cannot turn their loops back into
// calls of themselves; everything else is built on them and on the character-class table.
#include <uapi/errno.h>
#include <lib/ctype.h>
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

// A typedef: clang ignores may_alias on an alias declaration.
typedef u32 word __attribute__((may_alias));
constexpr uintptr_t word_mask = sizeof(word) - 1;

// Copies upwards. When source and destination share their alignment the bulk moves in words,
// eight (then four) loads before as many stores: a destination below an overlapping source
// is then still safe, since it lies at least a word below and every load of a step runs
// ahead of its stores. Eight words a step halve the loop's overhead on the large copies
// (page-sized tables, records) that dominate the time spent here.
LIB_NO_BUILTIN void
copy_upwards(u8 *d, const u8 *s, size_t n)
{
	if (n >= 4 * sizeof(word) && !((uintptr_t(d) ^ uintptr_t(s)) & word_mask)) {
		for (; uintptr_t(d) & word_mask; n--)
			*d++ = *s++;
		auto *dw = reinterpret_cast<word *>(d);
		auto *sw = reinterpret_cast<const word *>(s);
		for (; n >= 8 * sizeof(word); n -= 8 * sizeof(word), dw += 8, sw += 8) {
			const u32 a = sw[0], b = sw[1], c = sw[2], e = sw[3];
			const u32 f = sw[4], g = sw[5], h = sw[6], k = sw[7];
			dw[0] = a, dw[1] = b, dw[2] = c, dw[3] = e;
			dw[4] = f, dw[5] = g, dw[6] = h, dw[7] = k;
		}
		for (; n >= 4 * sizeof(word); n -= 4 * sizeof(word), dw += 4, sw += 4) {
			const u32 a = sw[0], b = sw[1], c = sw[2], e = sw[3];
			dw[0] = a, dw[1] = b, dw[2] = c, dw[3] = e;
		}
		for (; n >= sizeof(word); n -= sizeof(word))
			*dw++ = *sw++;
		d = reinterpret_cast<u8 *>(dw);
		s = reinterpret_cast<const u8 *>(sw);
	} else if (n >= 2 * sizeof(word)) {
		// Alignments that differ: the destination's words, each from an unaligned load
		// (a pair of partial loads on this processor). Each load still runs ahead of its
		// store, and the next load starts above what that store wrote.
		for (; uintptr_t(d) & word_mask; n--)
			*d++ = *s++;
		auto *dw = reinterpret_cast<word *>(d);
		for (; n >= sizeof(word); n -= sizeof(word), s += sizeof(word)) {
			u32 v;
			__builtin_memcpy(&v, s, sizeof v);
			*dw++ = v;
		}
		d = reinterpret_cast<u8 *>(dw);
	}
	while (n--)
		*d++ = *s++;
}

} // namespace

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
	if (d <= s || d >= s + n) {
		copy_upwards(d, s, n);
	} else {
		// Overlap with the destination above the source: copy from the top down.
		d += n;
		s += n;
		while (n--)
			*--d = *--s;
	}
	return dst;
}

LIB_NO_BUILTIN void *
memset(void *dst, int c, size_t n)
{
	auto *d = static_cast<u8 *>(dst);
	const auto byte = static_cast<u8>(c);
	if (n >= 4 * sizeof(word)) {
		for (; uintptr_t(d) & word_mask; n--)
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

LIB_NO_BUILTIN int
memcmp(const void *a, const void *b, size_t n)
{
	auto *p = static_cast<const u8 *>(a);
	auto *q = static_cast<const u8 *>(b);
	for (; n; n--, p++, q++) {
		if (*p != *q)
			return *p - *q;
	}
	return 0;
}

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

u32
load_word(const u8 *p)
{
	u32 w;
	memcpy(&w, p, sizeof(w));
	return w;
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
		if (load_word(s) != pattern || load_word(s + 4) != pattern)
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
