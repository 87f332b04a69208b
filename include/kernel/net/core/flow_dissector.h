// The flow dissector reads a packet's headers far enough to name its flow (addresses,
// ports, protocols, the transport header's offset); the flow hash derived from that picks
// transmit queues and fq_codel flows and is the same for both directions of a flow.
#pragma once

#include <kernel/types.h>

namespace kernel {

struct net_device;
struct netdev_tx_queue;
struct sk_buff;

// The dissector's result, zeroed before every walk.
struct dissected_flow {
	u32 src_word;		// IPv4 source as found; IPv6: the XOR of its four words
	u32 dst_word;
	u32 port_word;		// ports in network order (AH: the SPI; IPv6: the flow label)
	u16 transport_offset;	// from the start of the data
	u16 net_proto;		// network order
	u8 transport_proto;	// 0 for an IPv4 fragment
};

// True when a flow was recognised. With skb and data null the packet's own data, protocol,
// network offset and linear length are used. Without a packet (flat-buffer mode) headers
// must lie inside data and no addresses or ports are recorded.
bool __skb_flow_dissect(const sk_buff *skb, dissected_flow *flow, const void *data, u16 proto,
			int nhoff, int hlen);
// The ports word at the transport offset, or 0.
[[nodiscard]] u32 __skb_flow_get_ports(const sk_buff *skb, int thoff, u8 ip_proto,
				       const void *data, int hlen);
// The flow's hash, never 0; puts the flow in canonical order first (written back).
[[nodiscard]] u32 flow_hash_from_keys(dissected_flow *flow);
// Dissects and stores the hash in flow_hash with its two bits; unchanged on failure.
void __skb_get_hash(sk_buff *skb);
[[nodiscard]] u32 skb_flow_hash(sk_buff *skb);
// The offset of the payload behind the transport header.
[[nodiscard]] u32 flow_payload_offset(const sk_buff *skb, const void *data,
				      const dissected_flow *flow, int hlen);
[[nodiscard]] u32 skb_payload_offset(const sk_buff *skb);

// Transmit-queue choice: an index in [0, count) by flow hash (and traffic class); the
// fallback offered to drivers' select_queue; the queue record (index kept in the packet).
[[nodiscard]] u16 __skb_tx_hash(const net_device *dev, sk_buff *skb, unsigned count);
[[nodiscard]] u16 netdev_default_tx_queue(net_device *dev, sk_buff *skb);
[[nodiscard]] netdev_tx_queue *netdev_choose_tx_queue(net_device *dev, sk_buff *skb,
						      void *accel_priv);

} // namespace kernel
