// Object counts of the kernel's caches from /proc/slabinfo.
#include <usr/slabinfo.h>
#include <usr/text.h>

namespace usr {

long
slab_active_objects(const char *path, const char *cache)
{
	static char text[16384];
	if (read_file(path, text, sizeof text) < 0)
		return -1;
	// A line is the name, spaces, then the active count.
	char key[64];
	if (text_length(cache) + 3 > sizeof key)
		return -1;
	*text_append(text_append(text_append(key, "\n"), cache), " ") = 0;
	const char *p = text_find(text, key);
	if (!p)
		return -1;
	p += text_length(key);
	while (*p == ' ')
		p++;
	return text_decimal(p);
}

} // namespace usr
