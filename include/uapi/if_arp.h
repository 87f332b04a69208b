// Hardware types of network devices (ARP numbering), as sysfs "type" and link messages
// show them.
#pragma once

namespace kernel {

constexpr unsigned short ARPHRD_ETHER = 1;
constexpr unsigned short ARPHRD_LOOPBACK = 772;

} // namespace kernel
