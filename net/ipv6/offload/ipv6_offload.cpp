// IPv6's layer of segmentation and receive merging, and the start-up that registers the
// IPv6 packet offload, the transport and extension-header entries of inet6_offloads and
// the IPv6-in-IPv4 entry of IPv4's table. Segmentation steps over the extension headers,
// hands the payload to the transport's callback and then gives every segment its Payload
// Length, or, for UDP fragmentation, the fragment offsets as well. Merging keeps packets
// apart whose headers differ in anything but the length and the traffic class; a traffic
// class that differs completes the held packet first.
#include <kernel/errno.h>
#include <kernel/init/initcall.h>
#include <kernel/locking/rcupdate.h>
#include <kernel/net/core/offload.h>
#include <kernel/net/ipv4/ip.h>
#include <kernel/net/ipv6/ipv6.h>
#include <kernel/net/ipv6/ipv6_protocol.h>
#include <kernel/printk/bug.h>
#include <kernel/printk/printk.h>
#include <lib/byteorder.h>
#include <lib/compiler.h>
#include <lib/err.h>
#include <lib/string.h>
#include <uapi/net/if_ether.h>
#include <uapi/net/in.h>
#include <uapi/net/ipv6.h>

#include "../frag/frag6_internal.h"
#include "ipv6_offload_internal.h"

namespace kernel {

namespace {

// Fibre Channel and the kinds past MPLS are nothing IPv6 can carry.
constexpr u16 IPV6_GSO_REFUSED = GSO_FCOE | 0xe000;

sk_buff *
ipv6_error(int err)
{
	return static_cast<sk_buff *>(ERR_PTR(err));
}

const inet_offload *
offload_of(u8 nexthdr)
{
	return __atomic_load_n(&inet6_offloads[nexthdr], __ATOMIC_ACQUIRE);
}

// Pulls the extension headers offloads skip, from data on: the header that follows them.
u8
pull_exthdrs(sk_buff *skb, u8 nexthdr)
{
	while (ipv6_offload_skips(nexthdr)) {
		if (!pskb_may_pull(skb, 8))
			break;
		const unsigned len = ipv6_optlen(reinterpret_cast<const ipv6_opt_hdr *>(skb->data));
		if (!pskb_may_pull(skb, len))
			break;
		nexthdr = skb->data[0];
		skb_pull(skb, len);
	}
	return nexthdr;
}

// The fragment header of each UDP segment: one identification (set when the datagram was
// cut) and the running offset of the fragment's data.
void
fragment_offsets(sk_buff *segs)
{
	unsigned offset = 0;
	for (sk_buff *s = segs; s; s = s->next) {
		u8 *prevhdr;
		const unsigned unfrag = unsigned(ip6_find_1stfragopt(s, &prevhdr));
		auto *fh = reinterpret_cast<frag_hdr *>(s->head + s->l3_off + unfrag);
		fh->frag_off = cpu_to_be16(u16(offset | (s->next ? IP6_MF : 0)));
		// The data behind the fragment header; the headers in front of it are every
		// fragment's own.
		offset += s->len - (s->l3_off - s->l2_off) - unfrag - sizeof(frag_hdr);
	}
}

void
segment_headers(sk_buff *segs, unsigned nhoff, bool udpfrag, bool encap)
{
	for (sk_buff *s = segs; s; s = s->next) {
		auto *h = reinterpret_cast<ipv6hdr *>(s->head + s->l2_off + nhoff);
		h->payload_len = cpu_to_be16(u16(s->len - nhoff - sizeof(ipv6hdr)));
		if (encap) {
			s->inner_l2_off = s->l2_off;
			s->inner_l3_off = s->l3_off;
			s->inner_l4_off = s->l4_off;
		}
		s->l3_off = u16(reinterpret_cast<u8 *>(h) - s->head);
	}
	if (udpfrag)
		fragment_offsets(segs);
}

sk_buff *
ipv6_offload_segment(sk_buff *skb, netdev_features_t features)
{
	if (skb_shinfo(skb)->gso_type & IPV6_GSO_REFUSED)
		return ipv6_error(-EINVAL);
	skb_reset_network_header(skb);
	const unsigned nhoff = unsigned(skb->l3_off - skb->l2_off);
	if (!pskb_may_pull(skb, sizeof(ipv6hdr)))
		return ipv6_error(-EINVAL);
	skb_gso_cb *gcb = skb_gso_cb_of(skb);
	const bool encap = gcb->encap_level > 0;
	if (encap)
		features &= skb->dev->hw_enc_features;
	gcb->encap_level += s32(sizeof(ipv6hdr));
	const u8 first = ipv6_hdr(skb)->nexthdr;
	skb_pull(skb, sizeof(ipv6hdr));
	const u8 proto = pull_exthdrs(skb, first);
	bool udpfrag;
	if (skb->encapsulated && (skb_shinfo(skb)->gso_type & (GSO_SIT | GSO_IPIP)))
		udpfrag = proto == IPPROTO_UDP && encap;
	else
		udpfrag = proto == IPPROTO_UDP && !skb->encapsulated;
	const inet_offload *ops = offload_of(proto);
	if (!ops || !ops->gso_segment)
		return ipv6_error(-EPROTONOSUPPORT);
	skb_reset_transport_header(skb);
	sk_buff *segs = ops->gso_segment(skb, features);
	if (IS_ERR_OR_NULL(segs))
		return segs;
	segment_headers(segs, nhoff, udpfrag, encap);
	return segs;
}

// Steps the merge position over the extension headers offloads skip: the header that
// follows them, or 0xff (no protocol registers it) when one cannot be read.
u8
gro_skip_exthdrs(sk_buff *skb, u8 nexthdr)
{
	while (ipv6_offload_skips(nexthdr)) {
		const unsigned off = skb_gro_offset(skb);
		const u8 *h = skb_gro_header(skb, off + 8, off);
		if (!h)
			return 0xff;
		const unsigned len = ipv6_optlen(reinterpret_cast<const ipv6_opt_hdr *>(h));
		h = skb_gro_header(skb, off + len, off);
		if (!h)
			return 0xff;
		nexthdr = h[0];
		skb_gro_pull(skb, len);
	}
	return nexthdr;
}

// Marks the held packets of another flow, and those of this one with another traffic class
// for completion.
void
gro_match_flows(sk_buff **head, const ipv6hdr *iph, unsigned off, unsigned nlen, u32 flush)
{
	for (sk_buff *p = *head; p; p = p->next) {
		if (!gro_cb(p)->same_flow)
			continue;
		const auto *iph2 = reinterpret_cast<const ipv6hdr *>(p->data + off);
		u32 a, b;
		memcpy(&a, iph, 4);
		memcpy(&b, iph2, 4);
		const u32 first_word = be32_to_cpu(a ^ b);	// version, class, flow label
		if ((first_word & 0xf00fffff) ||
		    memcmp(&iph->nexthdr, &iph2->nexthdr,
			   nlen - __builtin_offsetof(ipv6hdr, nexthdr))) {
			gro_cb(p)->same_flow = 0;
			continue;
		}
		gro_cb(p)->flush |= u16((first_word & 0x0ff00000) != 0) | u16(flush);
	}
}

sk_buff **
ipv6_offload_gro_receive(sk_buff **head, sk_buff *skb)
{
	sk_buff **pp = nullptr;
	u32 flush = 1;
	const unsigned off = skb_gro_offset(skb);
	const auto *iph = reinterpret_cast<const ipv6hdr *>(
		skb_gro_header(skb, off + sizeof(ipv6hdr), off));
	if (!iph)
		goto out;
	{
		skb->l3_off = u16(skb->data - skb->head + off);
		skb_gro_pull(skb, sizeof(ipv6hdr));
		flush = be16_to_cpu(iph->payload_len) != skb_gro_len(skb);
		u8 proto = iph->nexthdr;
		const inet_offload *ops = offload_of(proto);
		if (!ops || !ops->gro_receive) {
			proto = gro_skip_exthdrs(skb, proto);
			ops = offload_of(proto);
			if (!ops || !ops->gro_receive) {
				flush = 1;
				goto out;
			}
		}
		const unsigned nlen = skb_gro_offset(skb) - off;
		// The whole network header in one place, for comparing it with the held ones.
		iph = reinterpret_cast<const ipv6hdr *>(skb_gro_header(skb, off + nlen, off));
		if (!iph) {
			flush = 1;
			goto out;
		}
		skb->l4_off = u16(skb->l3_off + nlen);
		gro_cb(skb)->proto = proto;
		gro_match_flows(head, iph, off, nlen, flush);
		gro_cb(skb)->flush |= u16(flush);
		skb_gro_postpull_rcsum(skb, iph, nlen);
		pp = ops->gro_receive(head, skb);
	}
out:
	gro_cb(skb)->flush |= u16(flush);
	return pp;
}

int
ipv6_offload_gro_complete(sk_buff *skb, int nhoff)
{
	auto *iph = reinterpret_cast<ipv6hdr *>(skb->data + nhoff);
	if (skb->encapsulated)
		skb->inner_l3_off = u16(skb->data - skb->head + nhoff);
	iph->payload_len = cpu_to_be16(u16(skb->len - unsigned(nhoff) - sizeof(ipv6hdr)));
	int at = nhoff + int(sizeof(ipv6hdr));
	u8 proto = iph->nexthdr;
	while (ipv6_offload_skips(proto)) {
		const u8 *h = skb->data + at;
		at += int(ipv6_optlen(reinterpret_cast<const ipv6_opt_hdr *>(h)));
		proto = h[0];
	}
	const inet_offload *ops = offload_of(proto);
	if (!ops || !ops->gro_complete) {
		warn_slowpath_null("net/ipv6/ip6_offload", __LINE__);
		return -ENOSYS;
	}
	return ops->gro_complete(skb, at);
}

offload_handler ipv6_packet_offload = {
	.type = cpu_to_be16(ETH_P_IPV6),
	.priority = 0,
	.gso_segment = ipv6_offload_segment,
	.gro_receive = ipv6_offload_gro_receive,
	.gro_complete = ipv6_offload_gro_complete,
	.list = {},
};

// IPv6 inside IPv4: the inner packet is segmented and merged by this layer.
const inet_offload sit_offload = {
	.gso_segment = ipv6_offload_segment,
	.gro_receive = ipv6_offload_gro_receive,
	.gro_complete = ipv6_offload_gro_complete,
	.flags = 0,
};

// Routing and destination options: stepped over, never segmented themselves.
const inet_offload exthdr_offload = {
	.gso_segment = nullptr,
	.gro_receive = nullptr,
	.gro_complete = nullptr,
	.flags = INET6_OFFLOAD_EXTHDR,
};

__init int
ipv6_offload_init()
{
	if (inet6_add_offload(&tcpv6_offload, IPPROTO_TCP) < 0)
		printk(KERN_CRIT "IPv6: %s: Cannot add TCP protocol offload\n", __func__);
	if (inet6_add_offload(&udpv6_offload, IPPROTO_UDP) < 0)
		printk(KERN_CRIT "IPv6: %s: Cannot add UDP protocol offload\n", __func__);
	bool exthdrs = inet6_add_offload(&exthdr_offload, NEXTHDR_ROUTING) == 0;
	if (exthdrs && inet6_add_offload(&exthdr_offload, NEXTHDR_DEST) < 0) {
		(void)inet6_del_offload(&exthdr_offload, NEXTHDR_ROUTING);
		exthdrs = false;
	}
	if (!exthdrs)
		printk(KERN_CRIT "IPv6: %s: Cannot add EXTHDRS protocol offload\n", __func__);
	dev_add_offload(&ipv6_packet_offload);
	(void)inet_add_offload(&sit_offload, IPPROTO_IPV6);
	return 0;
}

} // namespace

bool
ipv6_offload_skips(u8 nexthdr)
{
	if (nexthdr == NEXTHDR_HOP)
		return true;
	const inet_offload *ops = offload_of(nexthdr);
	return ops && (ops->flags & INET6_OFFLOAD_EXTHDR);
}

fs_initcall(ipv6_offload_init);

} // namespace kernel
