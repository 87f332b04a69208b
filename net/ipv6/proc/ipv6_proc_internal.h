// The parts of the IPv6 statistics files that start and stop together.
#pragma once

namespace kernel {

[[nodiscard]] int ipv6_snmp_proc_init();
void ipv6_snmp_proc_exit();

} // namespace kernel
