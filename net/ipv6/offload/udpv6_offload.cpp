// UDP over IPv6 in segmentation and receive merging. A large datagram the device cannot
// fragment is checksummed whole and cut into the pieces IPv6 turns into fragments of one
// datagram, behind a fragment header put in after the unfragmentable headers. A
// UDP-encapsulated buffer goes to UDP's tunnel segmentation. Receive merging checks the
// checksum and goes through the encapsulation registered for the destination port.
#include <kernel/checksum.h>
#include <kernel/errno.h>
#include <kernel/net/inet/inet_offload.h>
#include <lib/byteorder.h>
#include <lib/err.h>
#include <lib/string.h>
#include <uapi/net/in.h>
#include <uapi/net/udp.h>

#include "../frag/frag6_internal.h"
#include "ipv6_offload_internal.h"

namespace kernel {

namespace {

// The kinds a device that fragments UDP itself may be handed: UDP, and nothing of TCP,
// Fibre Channel or past MPLS.
constexpr u16 UDP6_DEVICE_REFUSED = GSO_TCP4 | GSO_TCP_ECN | GSO_TCP6 | GSO_FCOE | 0xe000;

sk_buff *
udp6_error(int err)
{
	return static_cast<sk_buff *>(ERR_PTR(err));
}

udphdr *
udp_hdr_of(const sk_buff *skb)
{
	return reinterpret_cast<udphdr *>(skb->head + skb->l4_off);
}

// The checksum of the whole datagram, which no device can add to fragments.
void
udp6_full_checksum(sk_buff *skb)
{
	udphdr *uh = udp_hdr_of(skb);
	uh->check = 0;
	const u32 sum = skb_checksum(skb, 0, int(skb->len), 0);
	const ipv6hdr *h = ipv6_hdr(skb);
	const u16 check = csum_ipv6_magic(&h->saddr, &h->daddr, skb->len, IPPROTO_UDP, sum);
	uh->check = check ? check : 0xffff;	// 0 would mean none
	skb->ip_summed = CSUM_NONE;
}

// Eight bytes in front of the outermost header, in a head the buffer has to itself.
bool
frag_header_room(sk_buff *skb)
{
	skb_gso_cb *gcb = skb_gso_cb_of(skb);
	if (gcb->mac_offset >= s32(sizeof(frag_hdr)) && !skb_header_cloned(skb))
		return true;
	const unsigned headroom = skb_headroom(skb);
	if (pskb_expand_head(skb, sizeof(frag_hdr), 0, GFP_ATOMIC))
		return false;
	gcb->mac_offset += s32(skb_headroom(skb) - headroom);
	return true;
}

// Moves the headers up to the fragmentable part down by eight bytes and writes the
// fragment header into the gap; IPv6 fills the offsets per segment.
void
insert_frag_header(sk_buff *skb)
{
	skb_gso_cb *gcb = skb_gso_cb_of(skb);
	const unsigned tnl_hlen = skb_tnl_header_len(skb);
	u8 *prevhdr;
	const unsigned unfrag = unsigned(ip6_find_1stfragopt(skb, &prevhdr));
	const u8 nexthdr = *prevhdr;
	*prevhdr = NEXTHDR_FRAGMENT;
	u8 *packet_start = skb->head + gcb->mac_offset;
	const unsigned unfrag_len = unsigned(skb->l3_off - skb->l2_off) + unfrag + tnl_hlen;
	memmove(packet_start - sizeof(frag_hdr), packet_start, unfrag_len);
	gcb->mac_offset -= s32(sizeof(frag_hdr));
	skb->l2_off = u16(skb->l2_off - sizeof(frag_hdr));
	skb->l3_off = u16(skb->l3_off - sizeof(frag_hdr));
	skb_shared_block *shinfo = skb_shinfo(skb);
	// A sender that chose no identification gets one for the datagram's addresses.
	if (!shinfo->ipv6_frag_id) {
		const ipv6hdr *h = ipv6_hdr(skb);
		shinfo->ipv6_frag_id = cpu_to_be32(ip6_ident_for(&h->daddr, &h->saddr));
	}
	auto *fh = reinterpret_cast<frag_hdr *>(skb->head + skb->l3_off + unfrag);
	fh->nexthdr = nexthdr;
	fh->reserved = 0;
	fh->frag_off = 0;
	fh->identification = shinfo->ipv6_frag_id;
}

sk_buff *
udp6_ufo_segment(sk_buff *skb, u64 features)
{
	const unsigned mss = skb_shinfo(skb)->gso_size;
	if (skb->len <= mss)
		return udp6_error(-EINVAL);
	if (skb_gso_ok(skb, features | NETIF_F_GSO_ROBUST)) {
		const u16 type = skb_shinfo(skb)->gso_type;
		if ((type & UDP6_DEVICE_REFUSED) || !(type & GSO_UDP))
			return udp6_error(-EINVAL);
		skb_shinfo(skb)->gso_segment_count = u16((skb->len + mss - 1) / mss);
		return nullptr;
	}
	if (skb->encapsulated &&
	    (skb_shinfo(skb)->gso_type & (GSO_UDP_TUNNEL | GSO_UDP_TUNNEL_CSUM)))
		return udp_tunnel_gso_segment(skb, features, true);
	if (!pskb_may_pull(skb, sizeof(udphdr)))
		return udp6_error(-EINVAL);
	udp6_full_checksum(skb);
	if (!frag_header_room(skb))
		return udp6_error(-ENOMEM);
	insert_frag_header(skb);
	return skb_segment(skb, features);
}

u32
udp6_gro_pseudo(sk_buff *skb)
{
	return ipv6_gro_pseudo_sum(skb, IPPROTO_UDP);
}

sk_buff **
udp6_gro_receive(sk_buff **head, sk_buff *skb)
{
	return udp_gro_receive_checked(head, skb, udp6_gro_pseudo, true);
}

int
udp6_gro_complete(sk_buff *skb, int nhoff)
{
	udphdr *uh = reinterpret_cast<udphdr *>(skb->data + nhoff);
	if (uh->check)
		uh->check = u16(~csum_fold(ipv6_offload_pseudo_sum(skb, skb->len - unsigned(nhoff),
								   IPPROTO_UDP)));
	return udp_offload_gro_complete(skb, nhoff);
}

} // namespace

const inet_offload udpv6_offload = {
	.gso_segment = udp6_ufo_segment,
	.gro_receive = udp6_gro_receive,
	.gro_complete = udp6_gro_complete,
	.flags = 0,
};

} // namespace kernel
