// The memory routines the compiler may call for structure copies and clears.
#include <stddef.h>

extern "C" void *
memcpy(void *dst, const void *src, size_t n)
{
	char *d = static_cast<char *>(dst);
	const char *s = static_cast<const char *>(src);
	while (n--)
		*d++ = *s++;
	return dst;
}

extern "C" void *
memset(void *dst, int c, size_t n)
{
	char *d = static_cast<char *>(dst);
	while (n--)
		*d++ = char(c);
	return dst;
}
