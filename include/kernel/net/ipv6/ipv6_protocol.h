// How IPv6 reaches its upper layers and extension headers: the 256-slot handler and
// offload tables by next-header value, and the receive and local-delivery entry points
// with their netfilter continuations. Paths run in the receive softirq under RCU; handlers
// and offload records are constant and owned by their registrants.
#pragma once

#include <kernel/net/ipv4/ip.h>
#include <kernel/net/core/skbuff.h>
#include <kernel/types.h>

namespace kernel {

struct net_device;
struct packet_handler;

constexpr u8 INET6_PROTO_NOPOLICY = 0x1;	// no inbound IPsec policy check
constexpr u8 INET6_PROTO_FINAL = 0x2;		// an upper layer, not an extension header

// One handler. The handler's result: positive when another header follows (it has moved
// the transport position and the next-header offset), 0 when it consumed the packet,
// negative when it dropped it.
struct inet6_protocol {
	void (*early_demux)(sk_buff *skb);
	int (*handler)(sk_buff *skb);
	void (*err_handler)(sk_buff *skb, void *opt, u8 type, u8 code, int offset, u32 info);
	u8 flags;
};

// Offload flag: an extension header that segmentation and aggregation skip over.
constexpr u8 INET6_OFFLOAD_EXTHDR = 0x1;

extern const inet6_protocol *inet6_protos[256];
extern const inet_offload *inet6_offloads[256];

// 0, or -1 when the slot is taken.
[[nodiscard]] int inet6_add_protocol(const inet6_protocol *prot, u8 protocol);
// 0, or -1 when the slot holds another handler; waits for readers either way. Sleeps.
int inet6_del_protocol(const inet6_protocol *prot, u8 protocol);
[[nodiscard]] int inet6_add_offload(const inet_offload *prot, u8 protocol);
int inet6_del_offload(const inet_offload *prot, u8 protocol);

// ---- Receive and local delivery ----

extern packet_handler ipv6_ethertype_handler;

// The handler of Ethernet type 0x86DD: 0 when the packet was passed on, 1 when dropped.
int ipv6_receive(sk_buff *skb, net_device *dev, packet_handler *handler, net_device *orig_dev);
// Pre-routing continuation: early demultiplex, the input route, the route's input.
int ip6_rcv_post_hook(sk_buff *skb);
// The input of local routes: the local-input hook, then ip6_deliver_upper. 0.
int ip6_deliver_local(sk_buff *skb);
// Raw sockets and the handler chain of the next headers. 0.
int ip6_deliver_upper(sk_buff *skb);
// The input of multicast routes. 0.
int ip6_multicast_receive(sk_buff *skb);

} // namespace kernel
