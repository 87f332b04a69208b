// Frames for the ICMP cases and benchmark: IPv4 packets from the peer 192.0.2.1 to the
// test device, as its driver would hand them to the receive core.
#pragma once

#include <kernel/checksum.h>
#include <kernel/net/dev/etherdevice.h>
#include <kernel/net/ipv4/ip.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/core/skbuff.h>
#include <lib/byteorder.h>
#include <lib/string.h>
#include <uapi/net/icmp.h>
#include <uapi/net/if_ether.h>
#include <uapi/net/in.h>

namespace kernel {

inline constexpr u8 icmp_test_peer_mac[ETH_ALEN] = {0x02, 0x00, 0x5e, 0x30, 0x00, 0x01};
inline constexpr u8 test_protocol = 253;	// RFC 3692 experimentation

inline u32
test_v4(u8 a, u8 b, u8 c, u8 d)
{
	return cpu_to_be32(u32(a) << 24 | u32(b) << 16 | u32(c) << 8 | d);
}

// A received IPv4 packet from the peer.
struct ip_frame {
	u32 daddr = 0;
	u8 protocol = test_protocol;
	unsigned payload = 8;
	const u8 *head = nullptr;	// the first payload bytes, when given
	unsigned head_len = 0;
	u16 frag = 0;			// flags and offset, host order
	bool link_broadcast = false;
};

inline sk_buff *
ip_frame_build(net_device *dev, const ip_frame &f)
{
	const unsigned len = sizeof(iphdr) + f.payload;
	// Aligned as a driver's receive buffer is, so the IP header falls on a word.
	sk_buff *skb = alloc_skb(NET_SKB_PAD + NET_IP_ALIGN + ETH_HLEN + len, GFP_KERNEL);
	if (!skb)
		return nullptr;
	skb_reserve(skb, NET_SKB_PAD + NET_IP_ALIGN);
	auto *eth = reinterpret_cast<ethhdr *>(skb_put(skb, ETH_HLEN));
	memcpy(eth->h_dest, f.link_broadcast ? dev->broadcast : dev->dev_addr, ETH_ALEN);
	memcpy(eth->h_source, icmp_test_peer_mac, ETH_ALEN);
	eth->h_proto = cpu_to_be16(ETH_P_IP);
	auto *iph = reinterpret_cast<iphdr *>(skb_put(skb, len));
	memset(iph, 0, len);
	iph->version = 4;
	iph->ihl = 5;
	iph->tot_len = cpu_to_be16(static_cast<u16>(len));
	iph->frag_off = cpu_to_be16(f.frag);
	iph->ttl = 64;
	iph->protocol = f.protocol;
	iph->saddr = test_v4(192, 0, 2, 1);
	iph->daddr = f.daddr ? f.daddr : test_v4(192, 0, 2, 2);
	if (f.head)
		memcpy(iph + 1, f.head, f.head_len);
	if (f.protocol == IPPROTO_ICMP) {
		auto *icmph = reinterpret_cast<icmphdr *>(iph + 1);
		icmph->checksum = 0;
		icmph->checksum = csum_fold(csum_partial(icmph, f.payload, 0));
	}
	ip_send_check(iph);
	skb->dev = dev;
	skb->protocol = eth_type_trans(skb, dev);
	return skb;
}

} // namespace kernel
