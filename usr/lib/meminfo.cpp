// Values of /proc/meminfo.
#include <usr/meminfo.h>
#include <usr/text.h>

namespace usr {

long
meminfo_kib(const char *path, const char *label)
{
	static char text[4096];
	if (read_file(path, text, sizeof text) <= 0)
		return -1;
	const char *at = text_find(text, label);
	if (!at)
		return -1;
	at += text_length(label);
	while (*at == ' ')
		at++;
	return text_decimal(at);
}

} // namespace usr
