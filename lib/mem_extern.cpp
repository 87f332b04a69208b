// The four block functions under their C names, for the calls the compiler emits on its own
// (structure copies, large initialisers). Only the kernel image links this file; host test
// programs get these from their own C library.
#include <lib/string.h>

extern "C" {

void *
memcpy(void *dst, const void *src, kernel::size_t n)
{
	return kernel::memcpy(dst, src, n);
}

void *
memmove(void *dst, const void *src, kernel::size_t n)
{
	return kernel::memmove(dst, src, n);
}

void *
memset(void *dst, int c, kernel::size_t n)
{
	return kernel::memset(dst, c, n);
}

int
memcmp(const void *a, const void *b, kernel::size_t n)
{
	return kernel::memcmp(a, b, n);
}

} // extern "C"
