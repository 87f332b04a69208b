// Byte strings and memory blocks: copy, fill, compare, search and split, with comparisons on
// unsigned bytes and case folding through the character-class table. The compiler's own
// memcpy/memset/memmove/memcmp calls are served by these under their C names in the kernel
// image (the linker script names them).
#pragma once

#include <lib/types.h>

namespace kernel {

void *memcpy(void *dst, const void *src, size_t n);
void *memmove(void *dst, const void *src, size_t n);
void *memset(void *dst, int c, size_t n);
[[nodiscard]] int memcmp(const void *a, const void *b, size_t n);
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
