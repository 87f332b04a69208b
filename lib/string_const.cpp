// Copies of strings that skip the image's own read-only strings (see
// lib/text/string_const.h). The image's bounds come from the linker script, so this file is
// built into the kernel only.
//
// The copies are names of objects (sysfs nodes, kobjects, caches), hundreds of them and
// nearly all under 32 bytes, while the smallest kmalloc block is 128: a copy that fits takes
// a block of the "short_names" cache instead. kfree finds either kind of block's cache, so
// whoever frees a copy need not know which it got.
#include <kernel/init/initcall.h>
#include <kernel/mm/slab/slab.h>
#include <lib/compiler.h>
#include <lib/string.h>
#include <lib/text/string_const.h>
#include <lib/text/vsprintf.h>

extern "C" const char __start_rodata[], __end_rodata[];

namespace kernel {

namespace {

constexpr size_t short_name_bytes = 32;

// Null until start-up makes it; copies made before then come from kmalloc.
kmem_cache *short_name_cache;

char *
name_block_alloc(size_t bytes, gfp_t flags)
{
	if (bytes <= short_name_bytes && short_name_cache)
		return static_cast<char *>(kmem_cache_alloc(short_name_cache, flags));
	return static_cast<char *>(kmalloc(bytes, flags));
}

__init int
short_name_cache_init()
{
	short_name_cache = kmem_cache_create("short_names", short_name_bytes, 0, 0, nullptr);
	return 0;
}
early_initcall(short_name_cache_init);

} // namespace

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
	if (!s || in_image_rodata(s))
		return s;
	const size_t bytes = strlen(s) + 1;
	char *copy = name_block_alloc(bytes, flags);
	if (copy)
		memcpy(copy, s, bytes);
	return copy;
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
	va_list measure;
	va_copy(measure, args);
	const int len = vsnprintf(nullptr, 0, fmt, measure);
	va_end(measure);
	char *text = name_block_alloc(size_t(len) + 1, flags);
	if (text)
		vsnprintf(text, size_t(len) + 1, fmt, args);
	return text;
}

void
kfree_const(const void *p)
{
	if (!in_image_rodata(p))
		kfree(p);
}

} // namespace kernel
