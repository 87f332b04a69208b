// The system name of the initial namespace set, as uname(2) shows it.
#pragma once

#include <uapi/utsname.h>

namespace kernel {

new_utsname *init_utsname();
// Guards the names: readers hold it shared, a change holds it exclusive.
struct rw_semaphore;
extern rw_semaphore uts_sem;

} // namespace kernel
