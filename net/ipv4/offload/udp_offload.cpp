// UDP's layer of segmentation and receive merging. A large datagram the device cannot
// fragment is checksummed whole and cut into pieces that IPv4 turns into fragments of one
// datagram. A UDP-encapsulated buffer has its inner packet segmented and the outer headers
// put back on each segment. Receive merging goes through the encapsulation registered
// for the destination port; datagrams of other ports are never merged.
#include <kernel/errno.h>
#include <kernel/locking/rcupdate.h>
#include <kernel/net/dev/dev_tx.h>
#include <kernel/net/inet/inet_offload.h>
#include <kernel/net/ipv4/ip.h>
#include <kernel/net/ipv6/ipv6_protocol.h>
#include <kernel/net/udp/udp_offload.h>
#include <lib/byteorder.h>
#include <lib/err.h>
#include <uapi/net/udp.h>

#include "inet_offload_internal.h"

namespace kernel {

namespace {

constexpr u16 UDP_GSO_TYPES = GSO_UDP | GSO_UNTRUSTED | GSO_UDP_TUNNEL | GSO_UDP_TUNNEL_CSUM |
			      GSO_IPIP | GSO_GRE | GSO_GRE_CSUM | GSO_MPLS;

sk_buff *
udp_error(int err)
{
	return static_cast<sk_buff *>(ERR_PTR(err));
}

udphdr *
udp_hdr_of(const sk_buff *skb)
{
	return reinterpret_cast<udphdr *>(skb->head + skb->l4_off);
}

// A computed checksum of 0 goes on the wire as all ones: 0 means "none" for UDP.
u16
udp_wire_check(u16 check)
{
	return check ? check : 0xffff;
}

struct tunnel_saved {
	u16 protocol;
	u16 l2_off;
	u16 link_header_len;
	unsigned tnl_hlen;
};

void
tunnel_unwind(sk_buff *skb, const tunnel_saved &saved)
{
	skb->protocol = saved.protocol;
	skb->encapsulated = 1;
	skb_push(skb, saved.tnl_hlen);
	skb_reset_transport_header(skb);
	skb->l2_off = saved.l2_off;
	skb->l3_off = static_cast<u16>(saved.l2_off + saved.link_header_len);
	skb->link_header_len = saved.link_header_len;
}

using inner_segmenter = sk_buff *(*)(sk_buff *, netdev_features_t);

sk_buff *
udp_tunnel_segment_with(sk_buff *skb, netdev_features_t features, inner_segmenter inner,
			u16 new_protocol)
{
	const tunnel_saved saved = {skb->protocol, skb->l2_off, skb->link_header_len,
				    static_cast<unsigned>(skb->inner_l2_off - skb->l4_off)};
	const bool need_csum = skb_shinfo(skb)->gso_type & GSO_UDP_TUNNEL_CSUM;
	if (!pskb_may_pull(skb, saved.tnl_hlen))
		return udp_error(-EINVAL);
	skb->encapsulated = 0;
	skb_pull(skb, saved.tnl_hlen);
	skb_reset_mac_header(skb);
	skb->l3_off = skb->inner_l3_off;
	skb->link_header_len = static_cast<u16>(skb->inner_l3_off - skb->inner_l2_off);
	skb->protocol = new_protocol;
	skb->encap_header_csum = need_csum;

	sk_buff *segs = inner(skb, skb->dev->hw_enc_features & features);
	if (IS_ERR_OR_NULL(segs)) {
		tunnel_unwind(skb, saved);
		return segs;
	}
	const unsigned outer_hlen = skb_tnl_header_len(skb);
	const unsigned udp_offset = outer_hlen - saved.tnl_hlen;
	for (sk_buff *s = segs; s; s = s->next) {
		s->inner_l2_off = s->l2_off;
		s->inner_l3_off = s->l3_off;
		s->inner_l4_off = s->l4_off;
		s->encapsulated = 1;
		s->link_header_len = saved.link_header_len;
		skb_push(s, outer_hlen);
		skb_reset_mac_header(s);
		s->l3_off = static_cast<u16>(s->l2_off + saved.link_header_len);
		s->l4_off = static_cast<u16>(s->l2_off + udp_offset);
		udphdr *uh = udp_hdr_of(s);
		const unsigned ulen = s->len - udp_offset;
		uh->len = cpu_to_be16(static_cast<u16>(ulen));
		if (need_csum && saved.protocol == cpu_to_be16(0x0800)) {
			const iphdr *iph = ip_hdr(s);
			uh->check = 0;
			const u32 sum = skb_checksum(s, static_cast<int>(udp_offset),
						     static_cast<int>(ulen), 0);
			uh->check = udp_wire_check(csum_fold(inet_offload_pseudo_sum(
				iph->saddr, iph->daddr, ulen, IPPROTO_UDP, sum)));
		}
		s->protocol = saved.protocol;
	}
	return segs;
}

} // namespace

sk_buff *
udp_tunnel_gso_segment(sk_buff *skb, netdev_features_t features, bool is_ipv6)
{
	sk_buff *segs = udp_error(-EINVAL);
	rcu_read_lock();
	if (!skb->inner_proto_is_ipproto) {
		segs = udp_tunnel_segment_with(skb, features, skb_mac_gso_segment, skb->inner_proto);
	} else if (skb->inner_proto < 256) {
		const inet_offload *ops = __atomic_load_n(is_ipv6 ? &inet6_offloads[skb->inner_proto] :
							  &inet_offload_table[skb->inner_proto],
							  __ATOMIC_ACQUIRE);
		if (ops && ops->gso_segment)
			segs = udp_tunnel_segment_with(skb, features, ops->gso_segment,
						       skb->protocol);
	}
	rcu_read_unlock();
	return segs;
}

sk_buff **
udp_offload_gro_receive(sk_buff **head, sk_buff *skb)
{
	sk_buff **pp = nullptr;
	u16 flush = 1;
	napi_gro_cb *cb = gro_cb(skb);
	const unsigned off = skb_gro_offset(skb);
	const udp_port_offload *uo = nullptr;
	const auto *uh = reinterpret_cast<const udphdr *>(skb_gro_header(skb, off + sizeof(udphdr), off));
	if (!uh || cb->udp_mark ||
	    (skb->ip_summed != CSUM_PARTIAL && !cb->csum_cnt && !cb->csum_valid))
		goto out;
	cb->udp_mark = 1;
	uo = udp_offload_find(uh->dest);
	if (!uo)
		goto out;
	flush = 0;
	for (sk_buff *p = *head; p; p = p->next) {
		if (!gro_cb(p)->same_flow)
			continue;
		const auto *uh2 = reinterpret_cast<const udphdr *>(p->data + off);
		if (uh->source != uh2->source || uh->dest != uh2->dest ||
		    (!uh->check != !uh2->check))
			gro_cb(p)->same_flow = 0;
	}
	skb_gro_pull(skb, sizeof(udphdr));
	skb_gro_postpull_rcsum(skb, uh, sizeof(udphdr));
	cb->proto = uo->ipproto;
	pp = uo->gro_receive(head, skb);
out:
	cb->flush |= flush;
	return pp;
}

int
udp_offload_gro_complete(sk_buff *skb, int nhoff)
{
	udphdr *uh = reinterpret_cast<udphdr *>(skb->data + nhoff);
	uh->len = cpu_to_be16(static_cast<u16>(skb->len - static_cast<unsigned>(nhoff)));
	int err = -ENOSYS;
	rcu_read_lock();
	const udp_port_offload *uo = udp_offload_find(uh->dest);
	if (uo && uo->gro_complete) {
		gro_cb(skb)->proto = uo->ipproto;
		err = uo->gro_complete(skb, nhoff + static_cast<int>(sizeof(udphdr)));
	}
	rcu_read_unlock();
	skb->encapsulated = 1;
	skb->inner_l2_off = static_cast<u16>(skb->data - skb->head + nhoff + sizeof(udphdr));
	return err;
}

sk_buff **
udp_gro_receive_checked(sk_buff **head, sk_buff *skb, u32 (*pseudo_sum)(sk_buff *skb),
			bool is_ipv6)
{
	napi_gro_cb *cb = gro_cb(skb);
	const unsigned off = skb_gro_offset(skb);
	const auto *uh = reinterpret_cast<const udphdr *>(skb_gro_header(skb, off + sizeof(udphdr), off));
	if (!uh) {
		cb->flush = 1;
		return nullptr;
	}
	// A packet to be flushed anyway is not worth the sum.
	if (!cb->flush && uh->check) {
		const u32 pseudo = pseudo_sum(skb);
		if (!skb_gro_checksum_validate(skb, pseudo)) {
			cb->flush = 1;
			return nullptr;
		}
		if (!cb->csum_cnt && !cb->csum_valid) {
			cb->csum = ~pseudo;
			cb->csum_valid = 1;
		}
	}
	cb->is_ipv6 = is_ipv6;
	return udp_offload_gro_receive(head, skb);
}

namespace {

sk_buff *
udp_ipv4_ufo_segment(sk_buff *skb, u64 features)
{
	if (skb->encapsulated &&
	    (skb_shinfo(skb)->gso_type & (GSO_UDP_TUNNEL | GSO_UDP_TUNNEL_CSUM)))
		return udp_tunnel_gso_segment(skb, features, false);
	if (!pskb_may_pull(skb, sizeof(udphdr)))
		return udp_error(-EINVAL);
	const unsigned mss = skb_shinfo(skb)->gso_size;
	if (skb->len <= mss)
		return udp_error(-EINVAL);
	if (skb_gso_ok(skb, features | NETIF_F_GSO_ROBUST)) {
		const u16 type = skb_shinfo(skb)->gso_type;
		if ((type & ~UDP_GSO_TYPES) || !(type & GSO_UDP))
			return udp_error(-EINVAL);
		skb_shinfo(skb)->gso_segment_count = static_cast<u16>((skb->len + mss - 1) / mss);
		return nullptr;
	}
	// Fragments cannot be checksummed by the device: the whole datagram is summed here.
	udphdr *uh = udp_hdr_of(skb);
	const iphdr *iph = ip_hdr(skb);
	uh->check = 0;
	const u32 sum = skb_checksum(skb, 0, static_cast<int>(skb->len), 0);
	uh->check = udp_wire_check(csum_fold(
		inet_offload_pseudo_sum(iph->saddr, iph->daddr, skb->len, IPPROTO_UDP, sum)));
	skb->ip_summed = CSUM_NONE;
	return skb_segment(skb, features);
}

u32
udp_ipv4_gro_pseudo(sk_buff *skb)
{
	const auto *iph = reinterpret_cast<const iphdr *>(skb_gro_network_header(skb));
	return inet_offload_pseudo_sum(iph->saddr, iph->daddr, skb_gro_len(skb), IPPROTO_UDP, 0);
}

sk_buff **
udp_ipv4_gro_receive(sk_buff **head, sk_buff *skb)
{
	return udp_gro_receive_checked(head, skb, udp_ipv4_gro_pseudo, false);
}

int
udp_ipv4_gro_complete(sk_buff *skb, int nhoff)
{
	const iphdr *iph = ip_hdr(skb);
	udphdr *uh = reinterpret_cast<udphdr *>(skb->data + nhoff);
	if (uh->check)
		uh->check = static_cast<u16>(~csum_fold(inet_offload_pseudo_sum(
			iph->saddr, iph->daddr, skb->len - static_cast<unsigned>(nhoff), IPPROTO_UDP,
			0)));
	return udp_offload_gro_complete(skb, nhoff);
}

} // namespace

const inet_offload udpv4_offload = {
	.gso_segment = udp_ipv4_ufo_segment,
	.gro_receive = udp_ipv4_gro_receive,
	.gro_complete = udp_ipv4_gro_complete,
	.flags = 0,
};

} // namespace kernel
