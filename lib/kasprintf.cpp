// Formatting into a fresh allocation of the text's exact size. A short text (most are
// names) is formatted once on the stack and copied; a longer one is measured, then
// formatted again into its allocation.
#include <lib/string.h>
#include <lib/text/kasprintf.h>
#include <lib/text/vsprintf.h>

namespace kernel {

namespace {

constexpr int SHORT_TEXT = 64;

char *
format_allocated(gfp_t gfp, unsigned long caller, const char *fmt, va_list args)
{
	char short_text[SHORT_TEXT];
	va_list measure;
	va_copy(measure, args);
	int len = vsnprintf(short_text, sizeof short_text, fmt, measure);
	va_end(measure);

	auto *p = static_cast<char *>(__kmalloc_track_caller(len + 1, gfp, caller));
	if (!p)
		return nullptr;
	if (len < SHORT_TEXT)
		memcpy(p, short_text, size_t(len) + 1);
	else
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
