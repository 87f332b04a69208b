// What every IPv4 tunnel driver shares: sending an inner packet under a new IPv4 header,
// taking a tunnel header off a received one, and readying a buffer for segmentation or
// checksum offload under encapsulation. The callers keep the state; nothing is kept here.
#include <kernel/errno.h>
#include <kernel/net/dev/dev_tx.h>
#include <kernel/net/core/dst.h>
#include <kernel/net/ipv4/ip.h>
#include <kernel/net/ipv4/ip_tunnels.h>
#include <kernel/net/ipv4/route.h>
#include <kernel/net/core/skb_hooks.h>
#include <kernel/net/core/skbuff.h>
#include <lib/byteorder.h>
#include <lib/err.h>
#include <lib/string.h>
#include <uapi/net/if_ether.h>
#include <uapi/net/if_packet.h>
#include <uapi/net/ip.h>

namespace kernel {

namespace {

// Puts a tunnel's outer IPv4 header on a packet, takes one off, and marks buffers for offload
// under encapsulation. When sending, iptunnel_handle_offloads has to run while the layer offsets
// still describe the inner packet, so before iptunnel_xmit resets the network header. On receipt,
// iptunnel_pull_header clears what the buffer still carries from the outer packet. Ownership on
// error differs: the offload step frees the buffer, the pull leaves it to the caller.
constexpr int NET_XMIT_CN = 2;

void
drop_route(sk_buff *skb)
{
	skb_dst_drop(skb);
}

} // namespace

int
iptunnel_xmit(sock *sk, ipv4_route *rt, sk_buff *skb, u32 src, u32 dst, u8 protocol, u8 tos,
	      u8 ttl, u16 df, bool cross_namespace)
{
	// Taken before the push, so the result counts inner bytes only: a 36-byte packet returns 36
	// though 56 bytes leave.
	const int len = static_cast<int>(skb->len);
	skb_scrub_packet(skb, cross_namespace);
	skb->flow_hash = 0;
	skb->hash_is_l4 = 0;
	skb_dst_drop(skb);
	// The caller's route reference passes to the buffer; none is taken here.
	skb->dst_ref = reinterpret_cast<uintptr_t>(&rt->entry);
	memset(IPCB(skb), 0, sizeof(ipv4_skb_cb));
	skb_push(skb, sizeof(iphdr));
	skb_reset_network_header(skb);
	iphdr *iph = ip_hdr(skb);
	iph->version = IPVERSION;
	iph->ihl = sizeof(iphdr) / 4;
	iph->frag_off = df;
	iph->protocol = protocol;
	iph->tos = tos;
	iph->daddr = dst;
	iph->saddr = src;
	iph->ttl = ttl;
	const unsigned segs = skb_shinfo(skb)->gso_segment_count;
	__ip_select_ident(iph, segs ? int(segs) : 1);
	const int err = ip_local_out_sk(sk, skb);
	// Congestion still counts as sent; any other nonzero result returns 0.
	return err == 0 || err == NET_XMIT_CN ? len : 0;
}

int
iptunnel_pull_header(sk_buff *skb, unsigned hdr_len, u16 inner_proto)
{
	if (!pskb_may_pull(skb, hdr_len))
		return -ENOMEM;
	(void)skb_pull_rcsum(skb, hdr_len);
	if (inner_proto == cpu_to_be16(ETH_P_TEB)) {
		if (!pskb_may_pull(skb, ETH_HLEN))
			return -ENOMEM;
		u16 type;
		memcpy(&type, skb->data + 12, 2);
		// Values below ETH_P_802_3_MIN are 802.3 lengths, not types: 0x05dc (1500) yields
		// ETH_P_802_2.
		skb->protocol = be16_to_cpu(type) >= ETH_P_802_3_MIN ? type
								      : cpu_to_be16(ETH_P_802_2);
	} else {
		skb->protocol = inner_proto;
	}
	ipv4_release_netfilter_refs(skb);
	skb_secpath_drop(skb);
	if (!skb->hash_is_l4)
		skb->flow_hash = 0;
	drop_route(skb);
	skb->vlan_tag = 0;
	skb->vlan_tpid = 0;
	skb->tx_queue_index = 0;
	skb->packet_type = PACKET_HOST;
	return 0;
}

sk_buff *
iptunnel_handle_offloads(sk_buff *skb, bool csum_help, u16 gso_type_mask)
{
	if (!skb->encapsulated) {
		skb->inner_l2_off = skb->l2_off;
		skb->inner_l3_off = skb->l3_off;
		skb->inner_l4_off = skb->l4_off;
		skb->encapsulated = 1;
	}
	if (skb_shinfo(skb)->gso_size) {
		// Clones have their shared info in common, so gso_type may change only on a private copy.
		if (int err = skb_unclone(skb, GFP_ATOMIC)) {
			kfree_skb(skb);
			return static_cast<sk_buff *>(ERR_PTR(err));
		}
		skb_shinfo(skb)->gso_type |= gso_type_mask;
		return skb;
	}
	if (csum_help) {
		// With the inner checksum settled in software, no inner offload remains to be described to
		// the device.
		skb->encapsulated = 0;
		if (skb->ip_summed == CSUM_PARTIAL)
			if (int err = skb_checksum_help(skb)) {
				kfree_skb(skb);
				return static_cast<sk_buff *>(ERR_PTR(err));
			}
	} else if (skb->ip_summed != CSUM_PARTIAL) {
		skb->ip_summed = CSUM_NONE;
	}
	return skb;
}

} // namespace kernel
