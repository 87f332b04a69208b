// TCP over IPv6: the TCPv6 proto, its handler of next header 6 and its stream sockets.
#pragma once

namespace kernel {

// Registers the proto, the protocol handler, the switch entry and /proc/net/tcp6: 0 or an
// error.
[[nodiscard]] int tcpv6_start();

} // namespace kernel
