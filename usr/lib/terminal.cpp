// Names of the pseudo-terminals a test program opens.
#include <usr/terminal.h>
#include <usr/text.h>

namespace usr {

const char *
slave_path(char *buf, const char *pts, int n)
{
	text_append_number(text_append(text_append(buf, pts), "/"), n);
	return buf;
}

} // namespace usr
