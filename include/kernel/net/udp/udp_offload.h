// The ports UDP encapsulations claim for receive merging: each owner registers the port with
// the callbacks of its inner protocol, and UDP's receive merge looks the port up.
#pragma once

#include <kernel/types.h>

namespace kernel {

struct sk_buff;

struct udp_port_offload {
	u16 port;			// network order
	u8 ipproto;			// the inner protocol
	sk_buff *(*gso_segment)(sk_buff *skb, u64 features);
	sk_buff **(*gro_receive)(sk_buff **head, sk_buff *skb);
	int (*gro_complete)(sk_buff *skb, int nhoff);
};

// 0, or -ENOMEM.
[[nodiscard]] int udp_add_offload(udp_port_offload *uo);
void udp_del_offload(udp_port_offload *uo);
// The newest registration of port (network order) with a receive-merge callback, or null;
// an RCU reader.
[[nodiscard]] const udp_port_offload *udp_offload_find(u16 port);

} // namespace kernel
