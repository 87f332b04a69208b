// Formatting into a fresh allocation: measure with vsnprintf, allocate, format again.
#include <lib/text/kasprintf.h>
#include <lib/vsprintf.h>

namespace kernel {

namespace {

char *
format_allocated(gfp_t gfp, unsigned long caller, const char *fmt, va_list args)
{
	va_list measure;
	va_copy(measure, args);
	int len = vsnprintf(nullptr, 0, fmt, measure);
	va_end(measure);

	auto *p = static_cast<char *>(__kmalloc_track_caller(len + 1, gfp, caller));
	if (!p)
		return nullptr;
	vsnprintf(p, len + 1, fmt, args);
	return p;
}

} // namespace

char *
kvasprintf(gfp_t gfp, const char *fmt, va_list args)
{
	auto caller = reinterpret_cast<unsigned long>(__builtin_return_address(0));
	return format_allocated(gfp, caller, fmt, args);
}

char *
kasprintf(gfp_t gfp, const char *fmt, ...)
{
	auto caller = reinterpret_cast<unsigned long>(__builtin_return_address(0));
	va_list args;
	va_start(args, fmt);
	char *p = format_allocated(gfp, caller, fmt, args);
	va_end(args);
	return p;
}

} // namespace kernel
