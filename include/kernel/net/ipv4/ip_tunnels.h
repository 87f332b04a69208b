// The IPv4 tunnel core that tunnel drivers share, and the IPv4 glue of the netfilter core:
// the family record it looks up and the re-routing after a filter changed a packet.
#pragma once

#include <kernel/locking/seqcount.h>
#include <kernel/types.h>

namespace kernel {

struct link_stats64;
struct net_device;
struct ipv4_route;
struct sk_buff;
struct sock;

// A tunnel device's own counts of what it took in and sent, one per processor: 64 bits
// each, so a reader on this 32-bit processor retries while sync shows a change under way.
struct pcpu_sw_netstats {
	u64 rx_packets;
	u64 rx_bytes;
	u64 tx_packets;
	u64 tx_bytes;
	seqcount sync;
};

// A tunnel device's statistics (its get_stats64): the per-processor counts summed, the
// error counts of its legacy block. Returns storage.
link_stats64 *ip_tunnel_get_stats64(net_device *dev, link_stats64 *storage);

// Sends skb inside a new IPv4 header on rt (the caller's reference moves to the buffer):
// the length before sending, or 0 when the send failed.
int iptunnel_xmit(sock *sk, ipv4_route *rt, sk_buff *skb, u32 src, u32 dst, u8 protocol,
		  u8 tos, u8 ttl, u16 df, bool cross_namespace);
// Takes hdr_len bytes of tunnel header off a received buffer: 0 or -ENOMEM.
[[nodiscard]] int iptunnel_pull_header(sk_buff *skb, unsigned hdr_len, u16 inner_proto);
// Readies skb for offloads under encapsulation: skb, or an error pointer with skb freed.
[[nodiscard]] sk_buff *iptunnel_handle_offloads(sk_buff *skb, bool csum_help, u16 gso_type_mask);

// Routes a locally made packet again after a filter changed it: 0 or a negative error.
[[nodiscard]] int ip_route_me_harder(sk_buff *skb, unsigned addr_type);
// The transport checksum of a received packet: 0 when good or not checked.
[[nodiscard]] u16 nf_ip_checksum(sk_buff *skb, unsigned hook, unsigned dataoff, u8 protocol);
[[nodiscard]] u16 nf_ipv4_checksum_range(sk_buff *skb, unsigned hook, unsigned dataoff,
					 unsigned len, u8 protocol);
// Registers the IPv4 family record with the netfilter core (start-up).
int ipv4_nf_afinfo_register();

} // namespace kernel
