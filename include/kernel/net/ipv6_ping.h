// Ping sockets over IPv6 (SOCK_DGRAM, protocol 58) on the shared ping code.
#pragma once

namespace kernel {

// Registers the protocol and installs the IPv6 operations of the shared code: 0 or the
// registration's error.
[[nodiscard]] int pingv6_start();
void pingv6_stop();

} // namespace kernel
