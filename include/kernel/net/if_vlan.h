// What the receive and transmit paths ask of the VLAN layer.
#pragma once

namespace kernel {

struct sk_buff;

// True when the tagged buffer went to a VLAN device (its device changed); *pskb may become
// null when making it private failed.
[[nodiscard]] bool vlan_receive_deliver(sk_buff **pskb);

} // namespace kernel
