// The service the sysctl tables use that comes in a later issue: the /proc/sys registry.
// Referenced weakly; without it nothing is registered (the tables stay reachable through
// sysctl_base_table and uts_sysctl_table).
#pragma once

#include <kernel/sysctl.h>

namespace kernel {

[[gnu::weak]] sysctl_registration *register_sysctl_table(const sysctl_table *table);

namespace sysctl_services {

// Null (nothing registered) until /proc/sys exists.
inline sysctl_registration *
register_table(const sysctl_table *table)
{
	return register_sysctl_table ? register_sysctl_table(table) : nullptr;
}

} // namespace sysctl_services

} // namespace kernel
