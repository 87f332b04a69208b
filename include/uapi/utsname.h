// The record uname(2) fills: six NUL-terminated names.
#pragma once

namespace kernel {

constexpr unsigned UTS_NAME_LEN = 65;

struct new_utsname {
	char sysname[UTS_NAME_LEN];
	char nodename[UTS_NAME_LEN];
	char release[UTS_NAME_LEN];
	char version[UTS_NAME_LEN];
	char machine[UTS_NAME_LEN];
	char domainname[UTS_NAME_LEN];
};
static_assert(sizeof(new_utsname) == 390);

} // namespace kernel
