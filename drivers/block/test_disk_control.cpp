// The debugfs command write of the test disks.
#include "test_disk_control.h"

#include <kernel/errno.h>
#include <kernel/uaccess.h>

namespace kernel {

ssize_t
test_disk_command_write(user_ptr<const char> buf, size_t count, char *line, size_t size,
			int (*apply)(char *line))
{
	if (!count || count >= size)
		return -EINVAL;
	if (copy_from_user(line, buf, count))
		return -EFAULT;
	line[count] = '\0';
	const int err = apply(line);
	return err ? err : ssize_t(count);
}

} // namespace kernel
