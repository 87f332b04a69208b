// Copies of strings that skip the image's own read-only strings (see
// lib/text/string_const.h). The image's bounds come from the linker script, so this file is
// built into the kernel only.
#include <lib/string.h>
#include <lib/text/kasprintf.h>
#include <lib/text/string_const.h>
#include <kernel/mm/slab.h>

extern "C" const char __start_rodata[], __end_rodata[];

namespace kernel {

bool
in_image_rodata(const void *p)
{
	const auto a = reinterpret_cast<uintptr_t>(p);
	return a >= reinterpret_cast<uintptr_t>(__start_rodata) &&
	       a < reinterpret_cast<uintptr_t>(__end_rodata);
}

const char *
kstrdup_const(const char *s, gfp_t flags)
{
	if (in_image_rodata(s))
		return s;
	return kstrdup(s, flags);
}

const char *
kvasprintf_const(gfp_t flags, const char *fmt, va_list args)
{
	if (!strchr(fmt, '%'))
		return kstrdup_const(fmt, flags);
	if (!strcmp(fmt, "%s")) {
		va_list first;
		va_copy(first, args);
		const char *s = va_arg(first, const char *);
		va_end(first);
		if (in_image_rodata(s))
			return s;
	}
	return kvasprintf(flags, fmt, args);
}

void
kfree_const(const void *p)
{
	if (!in_image_rodata(p))
		kfree(p);
}

} // namespace kernel
