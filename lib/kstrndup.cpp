// A bounded copy of a string in a new kmalloc block, charged to the caller's call site.
// (The unbounded copies, kstrdup and kmemdup, are the memory utilities'.)
#include <lib/string.h>
#include <lib/text/kasprintf.h>

namespace kernel {

char *
kstrndup(const char *s, size_t max, gfp_t flags)
{
	if (!s)
		return nullptr;
	size_t len = strnlen(s, max);
	// len + 1 must not wrap.
	if (len == size_t(-1))
		return nullptr;
	auto *copy = static_cast<char *>(__kmalloc_track_caller(
		len + 1, flags, reinterpret_cast<unsigned long>(__builtin_return_address(0))));
	if (copy) {
		memcpy(copy, s, len);
		copy[len] = '\0';
	}
	return copy;
}

} // namespace kernel
