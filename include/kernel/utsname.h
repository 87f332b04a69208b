// The system name of the initial namespace set, as uname(2) shows it.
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

new_utsname *init_utsname();
// Guards the names: readers hold it shared, a change holds it exclusive.
struct rw_semaphore;
extern rw_semaphore uts_sem;

} // namespace kernel
