// The control-file helpers of the test disks (see test_disk_control.h).
#include <kernel/errno.h>
#include <lib/text/kstrtox.h>

#include "test_disk_control.h"

namespace kernel {

ssize_t
test_disk_control_write(user_ptr<const char> buf, size_t count, size_t max,
			int (*apply)(char *line))
{
	char line[256];
	// The byte at count must still fit for the terminator, so 255 bytes is the longest command.
	if (!count || count >= max || count >= sizeof line)
		return -EINVAL;
	if (copy_from_user(line, buf, count))
		return -EFAULT;
	line[count] = '\0';
	const int err = apply(line);
	return err ? err : ssize_t(count);
}

char *
test_disk_setting_value(char *word)
{
	char *value = strchr(word, '=');
	// Cuts the caller's word in place: "lbs=4096" leaves "lbs" as the key and returns "4096".
	if (value)
		*value++ = '\0';
	return value;
}

int
test_disk_setting_number(const char *text, unsigned long long *v)
{
	// Base 0 also accepts hex; 0x100000000 parses but is refused.
	if (kstrtoull(text, 0, v) || *v > 0xffffffffull)
		return -EINVAL;
	return 0;
}

} // namespace kernel
