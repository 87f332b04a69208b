// IPv4's layer of segmentation and receive merging, and the start-up that registers the
// IPv4 packet offload and the transport entries of the offload table. Segmentation hands
// the payload to the transport's callback and then gives every segment its own header:
// increasing identifications, or, for UDP fragmentation, one identification and fragment
// offsets. Merging accepts only option-less, unfragmented headers that verify, and keeps
// packets apart whose addresses, protocol, TTL, TOS or DF differ.
#include <kernel/errno.h>
#include <kernel/init/initcall.h>
#include <kernel/locking/rcupdate.h>
#include <kernel/net/ipv4/ip.h>
#include <kernel/net/core/offload.h>
#include <kernel/printk/bug.h>
#include <kernel/printk/printk.h>
#include <lib/byteorder.h>
#include <lib/compiler.h>
#include <lib/err.h>
#include <lib/string.h>
#include <uapi/net/if_ether.h>

#include "inet_offload_internal.h"

namespace kernel {

namespace {

constexpr u16 IPV4_GSO_TYPES = GSO_TCP4 | GSO_UDP | GSO_UNTRUSTED | GSO_TCP_ECN | GSO_TCP6 |
			       GSO_GRE | GSO_GRE_CSUM | GSO_IPIP | GSO_SIT | GSO_UDP_TUNNEL |
			       GSO_UDP_TUNNEL_CSUM | GSO_MPLS;

sk_buff *
ipv4_error(int err)
{
	return static_cast<sk_buff *>(ERR_PTR(err));
}

void
ipv4_segment_headers(sk_buff *segs, unsigned nhoff, unsigned ihl, u16 id, bool udpfrag,
		     bool encap)
{
	unsigned offset = 0;
	for (sk_buff *s = segs; s; s = s->next) {
		iphdr *iph = reinterpret_cast<iphdr *>(s->head + s->l2_off + nhoff);
		if (udpfrag) {
			iph->id = cpu_to_be16(id);
			u16 frag = static_cast<u16>(offset >> 3);
			if (s->next)
				frag |= IP_MF;
			iph->frag_off = cpu_to_be16(frag);
			offset += s->len - nhoff - ihl;
		} else {
			iph->id = cpu_to_be16(id++);
		}
		iph->tot_len = cpu_to_be16(static_cast<u16>(s->len - nhoff));
		ip_send_check(iph);
		if (encap) {
			s->inner_l2_off = s->l2_off;
			s->inner_l3_off = s->l3_off;
			s->inner_l4_off = s->l4_off;
		}
		s->l3_off = static_cast<u16>(reinterpret_cast<u8 *>(iph) - s->head);
	}
}

sk_buff *
ipv4_gso_segment(sk_buff *skb, netdev_features_t features)
{
	if (skb_shinfo(skb)->gso_type & ~IPV4_GSO_TYPES)
		return ipv4_error(-EINVAL);
	skb_reset_network_header(skb);
	const unsigned nhoff = static_cast<unsigned>(skb->l3_off - skb->l2_off);
	if (!pskb_may_pull(skb, sizeof(iphdr)))
		return ipv4_error(-EINVAL);
	const unsigned ihl = ip_hdrlen(skb);
	if (ihl < sizeof(iphdr))
		return ipv4_error(-EINVAL);
	const u16 id = be16_to_cpu(ip_hdr(skb)->id);
	const u8 proto = ip_hdr(skb)->protocol;
	if (!pskb_may_pull(skb, ihl))
		return ipv4_error(-EINVAL);
	skb_pull(skb, ihl);
	skb_gso_cb *gcb = skb_gso_cb_of(skb);
	const bool encap = gcb->encap_level > 0;
	if (encap)
		features &= skb->dev->hw_enc_features;
	gcb->encap_level += static_cast<s32>(ihl);
	skb_reset_transport_header(skb);

	bool udpfrag;
	if (skb->encapsulated && (skb_shinfo(skb)->gso_type & (GSO_SIT | GSO_IPIP)))
		udpfrag = proto == IPPROTO_UDP && encap;
	else
		udpfrag = proto == IPPROTO_UDP && !skb->encapsulated;

	sk_buff *segs = ipv4_error(-EPROTONOSUPPORT);
	const inet_offload *ops = __atomic_load_n(&inet_offload_table[proto], __ATOMIC_ACQUIRE);
	if (ops && ops->gso_segment)
		segs = ops->gso_segment(skb, features);
	if (IS_ERR_OR_NULL(segs))
		return segs;
	ipv4_segment_headers(segs, nhoff, ihl, id, udpfrag, encap);
	return segs;
}

sk_buff **
ipv4_gro_receive(sk_buff **head, sk_buff *skb)
{
	sk_buff **pp = nullptr;
	u32 flush = 1;
	const unsigned off = skb_gro_offset(skb);
	const auto *iph = reinterpret_cast<const iphdr *>(skb_gro_header(skb, off + sizeof(iphdr), off));
	if (!iph)
		goto out;
	{
		const inet_offload *ops = __atomic_load_n(&inet_offload_table[iph->protocol],
							  __ATOMIC_ACQUIRE);
		if (!ops || !ops->gro_receive)
			goto out;
		if (*reinterpret_cast<const u8 *>(iph) != 0x45 || ip_fast_csum(iph, 5))
			goto out;
		const u16 id = be16_to_cpu(iph->id);
		flush = (be16_to_cpu(iph->tot_len) ^ skb_gro_len(skb)) |
			(be16_to_cpu(iph->frag_off) & ~IP_DF);
		for (sk_buff *p = *head; p; p = p->next) {
			if (!gro_cb(p)->same_flow)
				continue;
			const auto *iph2 = reinterpret_cast<const iphdr *>(p->data + off);
			if (iph->protocol != iph2->protocol || iph->saddr != iph2->saddr ||
			    iph->daddr != iph2->daddr) {
				gro_cb(p)->same_flow = 0;
				continue;
			}
			gro_cb(p)->flush |= static_cast<u16>(
				(iph->ttl ^ iph2->ttl) | (iph->tos ^ iph2->tos) |
				((iph->frag_off ^ iph2->frag_off) & cpu_to_be16(IP_DF)) | flush);
			gro_cb(p)->flush_id = static_cast<u16>(
				static_cast<u16>(be16_to_cpu(iph2->id) + gro_cb(p)->count) ^ id);
		}
		gro_cb(skb)->flush |= static_cast<u16>(flush != 0);
		skb->l3_off = static_cast<u16>(skb->data - skb->head + off);
		skb_gro_pull(skb, sizeof(iphdr));
		skb->l4_off = static_cast<u16>(skb->data - skb->head + skb_gro_offset(skb));
		pp = ops->gro_receive(head, skb);
	}
out:
	gro_cb(skb)->flush |= static_cast<u16>(flush != 0);
	return pp;
}

} // namespace

int
inet_offload_complete(sk_buff *skb, int nhoff)
{
	iphdr *iph = reinterpret_cast<iphdr *>(skb->data + nhoff);
	const u16 newlen = cpu_to_be16(static_cast<u16>(skb->len - static_cast<unsigned>(nhoff)));
	if (skb->encapsulated)
		skb->inner_l3_off = static_cast<u16>(skb->data - skb->head + nhoff);
	iph->check = csum_replace_word(iph->check, iph->tot_len, newlen);
	iph->tot_len = newlen;
	const inet_offload *ops = __atomic_load_n(&inet_offload_table[iph->protocol],
						  __ATOMIC_ACQUIRE);
	if (!ops || !ops->gro_complete) {
		warn_slowpath_null("net/ipv4/offload/ipv4_offload", __LINE__);
		return -ENOSYS;
	}
	return ops->gro_complete(skb, nhoff + static_cast<int>(sizeof(iphdr)));
}

namespace {

offload_handler ipv4_packet_offload = {
	.type = cpu_to_be16(ETH_P_IP),
	.priority = 0,
	.gso_segment = ipv4_gso_segment,
	.gro_receive = ipv4_gro_receive,
	.gro_complete = inet_offload_complete,
	.list = {},
};

const inet_offload ipip_offload = {
	.gso_segment = ipv4_gso_segment,
	.gro_receive = ipv4_gro_receive,
	.gro_complete = inet_offload_complete,
	.flags = 0,
};

__init int
ipv4_offload_init()
{
	if (inet_add_offload(&udpv4_offload, IPPROTO_UDP) < 0)
		printk(KERN_CRIT "IPv4: %s: Cannot add UDP protocol offload\n", __func__);
	if (inet_add_offload(&tcpv4_offload, IPPROTO_TCP) < 0)
		printk(KERN_CRIT "IPv4: %s: Cannot add TCP protocol offload\n", __func__);
	dev_add_offload(&ipv4_packet_offload);
	(void)inet_add_offload(&ipip_offload, IPPROTO_IPIP);
	return 0;
}

} // namespace

fs_initcall(ipv4_offload_init);

} // namespace kernel
