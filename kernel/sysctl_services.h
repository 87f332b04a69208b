// The /proc/sys registry that the base tables and the system-name entries join at start-up.
#pragma once

#include <kernel/sysctl_registry.h>

namespace kernel {

namespace sysctl_services {

inline sysctl_registration *
register_table(const sysctl_table *table)
{
	return register_sysctl_table(table);
}

} // namespace sysctl_services

} // namespace kernel
