// Object counts of the kernel's caches from /proc/slabinfo.
#include <usr/slabinfo.h>
#include <usr/text.h>

namespace usr {

namespace {

char text[16384];

// The cache's line in the slabinfo file at path, just past its name, or null.
const char *
cache_line(const char *path, const char *cache)
{
	if (read_file(path, text, sizeof text) < 0)
		return nullptr;
	char key[64];
	if (text_length(cache) + 3 > sizeof key)
		return nullptr;
	*text_append(text_append(text_append(key, "\n"), cache), " ") = 0;
	const char *p = text_find(text, key);
	return p ? p + text_length(key) : nullptr;
}

const char *
skip_spaces(const char *p)
{
	while (*p == ' ')
		p++;
	return p;
}

const char *
skip_number(const char *p)
{
	while (*p >= '0' && *p <= '9')
		p++;
	return skip_spaces(p);
}

} // namespace

long
slab_active_objects(const char *path, const char *cache)
{
	// A line is the name, spaces, then the active count.
	const char *p = cache_line(path, cache);
	return p ? text_decimal(skip_spaces(p)) : -1;
}

long
slab_arrays_drain(const char *path, const char *cache)
{
	const char *p = cache_line(path, cache);
	if (!p)
		return -1;
	p = text_find(p, ": tunables ");
	if (!p)
		return -1;
	p = skip_spaces(p + text_length(": tunables "));
	// Writing the cache's own limit, batch count and shared factor back replaces its
	// arrays, which returns what they held to the slabs.
	char line[128];
	char *at = text_append(text_append(line, cache), " ");
	for (int field = 0; field < 3; field++) {
		const char *end = skip_number(p);
		while (p < end && *p != ' ')
			*at++ = *p++;
		*at++ = field < 2 ? ' ' : '\n';
		p = end;
	}
	*at = 0;
	return write_file(path, line);
}

} // namespace usr
