// What the two test disks' control files share: a debugfs "control" file that takes one
// command a write, and disk settings given as KEY=VALUE words read through a table.
#pragma once

#include <kernel/uaccess/uaccess.h>
#include <lib/string.h>

namespace kernel {

// One write of fewer than max bytes (at most 256), as a string, to apply: count, or an error.
[[nodiscard]] ssize_t test_disk_control_write(user_ptr<const char> buf, size_t count, size_t max,
					      int (*apply)(char *line));

// Splits "KEY=VALUE" at its '=': the value's text, or null for a word without one.
[[nodiscard]] char *test_disk_setting_value(char *word);
// A setting's number: 0 and *v, or -EINVAL for text or more than 32 bits.
[[nodiscard]] int test_disk_setting_number(const char *text, unsigned long long *v);

template <class Config>
struct test_disk_setting {
	const char *name;
	void (*set)(Config *c, unsigned long long v);
};

// Applies KEY (the word before its '=') with the number in value: 0 or -EINVAL.
template <class Config, size_t N>
[[nodiscard]] int
test_disk_setting_apply(Config *c, const char *key, const char *value,
			const test_disk_setting<Config> (&table)[N])
{
	unsigned long long v;
	if (test_disk_setting_number(value, &v))
		return -EINVAL;
	for (const test_disk_setting<Config> &setting : table) {
		if (!strcmp(setting.name, key)) {
			setting.set(c, v);
			return 0;
		}
	}
	return -EINVAL;
}

} // namespace kernel
