// What the bridge's and the ports' sysfs files share.
#pragma once

#include "../br_private.h"

namespace kernel {

constexpr size_t BR_SYSFS_PAGE = 4096;

// An unsigned number in C notation (0x hexadecimal, 0 octal, else decimal); text after it
// is ignored. -EINVAL without digits or when it does not fit.
[[nodiscard]] int br_sysfs_parse_number(const char *buf, unsigned long *value);
// An identifier as four hexadecimal digits of priority, a dot and twelve of address.
[[nodiscard]] ssize_t br_sysfs_show_id(char *buf, const bridge_id &id);

} // namespace kernel
