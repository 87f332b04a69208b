// What the files of IPv4 routing share among themselves.
#pragma once

namespace kernel {

// Per-namespace blocks, registered by the routing start-up.
[[nodiscard]] int route_genid_register_pernet();
[[nodiscard]] int inet_peer_register_pernet();

} // namespace kernel
