// What the test disks' control files share: the disks named on the command line, kept
// until the block layer is up, and the debugfs write of one command line.
#pragma once

#include <kernel/types.h>
#include <kernel/user_ptr.h>
#include <lib/string.h>

namespace kernel {

// Up to disks boot options of fewer than text bytes each, in their order.
template <int disks, size_t text>
struct test_disk_boot_list {
	char settings[disks][text];
	int count;

	// Keeps one option's settings (those past the last place are dropped): 1, the
	// answer of a handled boot option.
	int keep(const char *option)
	{
		if (count < disks)
			strlcpy(settings[count++], option, text);
		return 1;
	}
};

// A write of one command line of fewer than size bytes, copied into line (size bytes) and
// handed to apply: count, or apply's error, -EINVAL or -EFAULT.
[[nodiscard]] ssize_t test_disk_command_write(user_ptr<const char> buf, size_t count, char *line,
					      size_t size, int (*apply)(char *line));

} // namespace kernel
