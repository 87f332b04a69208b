// Ping sockets over IPv6 (SOCK_DGRAM, protocol 58) on the shared ping code.
#pragma once

namespace kernel {

// Registers the protocol and installs the IPv6 operations of the shared code: 0 or the
// registration's error.
[[nodiscard]] int pingv6_start();
void pingv6_stop();
// /proc/net/icmp6 for every namespace: 0 or the registration's error.
[[nodiscard]] int ping6_listing_init();
void ping6_listing_exit();

} // namespace kernel
