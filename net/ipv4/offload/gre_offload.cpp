// GRE's layer of segmentation and receive merging (version 0 with the optional checksum
// and key words). Segmentation takes the GRE header off, segments the inner frame with
// the inner link type's handler, and puts the header back on each segment, with its own
// checksum when the header carries one. Merging keeps packets with different flags,
// protocols or keys apart and hands the inner frame to the inner type's handler.
#include <kernel/errno.h>
#include <kernel/init/initcall.h>
#include <kernel/locking/rcupdate.h>
#include <kernel/net/dev/dev_tx.h>
#include <kernel/net/ipv4/ip.h>
#include <kernel/net/core/offload.h>
#include <lib/byteorder.h>
#include <lib/compiler.h>
#include <lib/err.h>
#include <lib/string.h>

#include "inet_offload_internal.h"

namespace kernel {

namespace {

// Splits and merges GRE packets through callbacks registered for IPPROTO_GRE. Segmentation makes
// the packet look like its inner frame, lets the inner handlers split it, then rebuilds the outer
// offsets on the resulting segments; if that split fails, the packet's own view is restored. On
// receive, held packets that differ lose their same_flow mark before the inner handler chooses a
// merge partner. Completion steps over the header with the same length function as receive, so
// both find the inner frame at the same place.
struct gre_base_hdr {
	u16 flags;	// network order
	u16 protocol;	// network order
};
static_assert(sizeof(gre_base_hdr) == 4);

// Host-order values; the flags field is in network order, so tests against it convert them first.
constexpr u16 GRE_CSUM = 0x8000, GRE_KEY = 0x2000;
constexpr unsigned GRE_HEADER_SECTION = 4;
constexpr u16 GRE_GSO_TYPES = GSO_TCP4 | GSO_TCP6 | GSO_UDP | GSO_UNTRUSTED | GSO_TCP_ECN |
			      GSO_GRE | GSO_GRE_CSUM | GSO_IPIP | GSO_SIT;

sk_buff *
gre_error(int err)
{
	return static_cast<sk_buff *>(ERR_PTR(err));
}

// Takes flags in network order. The base alone is 4 bytes, and checksum and key add 4 each: flags
// 0xA000 give 12.
unsigned
gre_header_len(u16 flags)
{
	unsigned len = GRE_HEADER_SECTION;
	if (flags & cpu_to_be16(GRE_KEY))
		len += GRE_HEADER_SECTION;
	if (flags & cpu_to_be16(GRE_CSUM))
		len += GRE_HEADER_SECTION;
	return len;
}

// Puts the GRE header back and fills its checksum: 0 or -ENOMEM.
int
gre_segment_fix(sk_buff *s, unsigned ghl, bool csum)
{
	skb_push(s, ghl);
	if (!csum)
		return 0;
	// Shared pages could change after they are summed, so their bytes are first copied into the
	// packet's linear area.
	if ((skb_shinfo(s)->tx_marks & SKB_TX_SHARED_FRAG) && s->data_len &&
	    !__pskb_pull_tail(s, static_cast<int>(s->data_len)))
		return -ENOMEM;
	skb_reset_transport_header(s);
	u8 *word = s->data + sizeof(gre_base_hdr);
	// The sum covers its own field, which must be zero while summing. The other half of the word
	// stays zero.
	memset(word, 0, 4);
	const u16 check = csum_fold(skb_checksum(s, 0, static_cast<int>(s->len), 0));
	memcpy(word, &check, 2);
	return 0;
}

sk_buff *
gre_offload_gso_segment(sk_buff *skb, u64 features)
{
	if ((skb_shinfo(skb)->gso_type & ~GRE_GSO_TYPES) || !skb->encapsulated)
		return gre_error(-EINVAL);
	if (!pskb_may_pull(skb, sizeof(gre_base_hdr)))
		return gre_error(-EINVAL);
	// Saved because the inner view overwrites them; both the error path and the finished segments
	// need them back.
	const u16 l2_off = skb->l2_off;
	const u16 mac_len = skb->link_header_len;
	const u16 protocol = skb->protocol;
	// The length comes from the offsets, not from the flags, and must cover at least the base
	// header.
	const unsigned ghl = static_cast<unsigned>(skb->inner_l2_off - skb->l4_off);
	if (ghl < sizeof(gre_base_hdr))
		return gre_error(-EINVAL);
	const auto *greh = reinterpret_cast<const gre_base_hdr *>(skb->head + skb->l4_off);
	const bool csum = greh->flags & cpu_to_be16(GRE_CSUM);
	// Set before the inner split, so the handlers can see that an outer checksum will cover their
	// bytes.
	if (csum)
		skb->encap_header_csum = 1;
	skb->protocol = greh->protocol;
	skb->encapsulated = 0;
	// This pull may move the buffer, so greh is not used after it; the checksum flag and protocol
	// were read before.
	if (!pskb_may_pull(skb, ghl)) {
		skb->protocol = protocol;
		skb->encapsulated = 1;
		return gre_error(-EINVAL);
	}
	skb_pull(skb, ghl);
	skb_reset_mac_header(skb);
	skb->l3_off = skb->inner_l3_off;
	// Zero when an IP packet follows GRE directly, since both inner offsets are then equal.
	skb->link_header_len = static_cast<u16>(skb->inner_l3_off - skb->inner_l2_off);

	sk_buff *segs = skb_mac_gso_segment(skb, skb->dev->hw_enc_features & features);
	// The caller still holds the original packet, so its outer view is put back. The push must
	// come before the transport reset, which takes its offset from data. A null result is passed
	// on as it is.
	if (IS_ERR_OR_NULL(segs)) {
		skb->protocol = protocol;
		skb->encapsulated = 1;
		skb_push(skb, ghl);
		skb_reset_transport_header(skb);
		skb->l2_off = l2_off;
		skb->l3_off = static_cast<u16>(l2_off + mac_len);
		skb->link_header_len = mac_len;
		return segs;
	}
	const unsigned tnl_hlen = skb_tnl_header_len(segs);
	for (sk_buff *s = segs; s; s = s->next) {
		if (gre_segment_fix(s, ghl, csum)) {
			// Frees the whole list, including segments already finished.
			kfree_skb_list(segs);
			return gre_error(-ENOMEM);
		}
		// With Ethernet, a 20-byte IPv4 header and 12 bytes of GRE, tnl_hlen is 46: the fix pushed
		// 12 and this pushes the other 34.
		skb_push(s, tnl_hlen - ghl);
		// The current offsets still describe the inner frame, so they are copied before the outer
		// ones replace them.
		s->inner_l2_off = s->l2_off;
		s->inner_l3_off = s->l3_off;
		s->inner_l4_off = s->l4_off;
		s->encapsulated = 1;
		skb_reset_mac_header(s);
		s->l3_off = static_cast<u16>(s->l2_off + mac_len);
		s->l4_off = static_cast<u16>(s->l3_off + (tnl_hlen - ghl - mac_len));
		s->link_header_len = mac_len;
		s->protocol = protocol;
	}
	return segs;
}

sk_buff **
gre_offload_gro_receive(sk_buff **head, sk_buff *skb)
{
	sk_buff **pp = nullptr;
	// Starts set, so each early exit keeps the packet from being merged; it is cleared once the
	// header has passed the checks.
	u16 flush = 1;
	const unsigned off = skb_gro_offset(skb);
	const auto *greh = reinterpret_cast<const gre_base_hdr *>(
		skb_gro_header(skb, off + sizeof(gre_base_hdr), off));
	// Any other bit disqualifies the packet, including the sequence flag 0x1000 and the version
	// bits.
	if (!greh || (greh->flags & ~cpu_to_be16(GRE_KEY | GRE_CSUM)))
		goto out;
	{
		const offload_handler *inner = gro_find_receive_by_type(greh->protocol);
		if (!inner)
			goto out;
		const u16 flags = greh->flags;
		const unsigned grehlen = gre_header_len(flags);
		// Fetched again at full length, because the first call only ensured the base header.
		greh = reinterpret_cast<const gre_base_hdr *>(skb_gro_header(skb, off + grehlen, off));
		if (!greh)
			goto out;
		if ((flags & cpu_to_be16(GRE_CSUM)) && !gro_cb(skb)->flush) {
			if (!skb_gro_checksum_validate(skb, 0))
				goto out;
			if (!gro_cb(skb)->csum_cnt && !gro_cb(skb)->csum_valid) {
				// All ones is zero in one's-complement arithmetic, the sum of a packet whose
				// checksum is good, so the inner layers can go on from it.
				gro_cb(skb)->csum = ~0u;
				gro_cb(skb)->csum_valid = 1;
			}
		}
		flush = 0;
		// The key is the word after the checksum word when there is one.
		const unsigned key_at = sizeof(gre_base_hdr) +
					((flags & cpu_to_be16(GRE_CSUM)) ? GRE_HEADER_SECTION : 0);
		for (sk_buff *p = *head; p; p = p->next) {
			if (!gro_cb(p)->same_flow)
				continue;
			const auto *greh2 = reinterpret_cast<const gre_base_hdr *>(p->data + off);
			// The checksum words are not compared: they differ with the payload even within one
			// flow.
			if (greh2->flags != greh->flags || greh2->protocol != greh->protocol) {
				gro_cb(p)->same_flow = 0;
				continue;
			}
			// The key sits at byte 8 when a checksum word precedes it, otherwise at byte 4.
			if ((flags & cpu_to_be16(GRE_KEY)) &&
			    memcmp(reinterpret_cast<const u8 *>(greh) + key_at,
				   reinterpret_cast<const u8 *>(greh2) + key_at, 4))
				gro_cb(p)->same_flow = 0;
		}
		skb_gro_pull(skb, grehlen);
		// Takes the GRE header out of the running sum, which must match the data that remains.
		skb_gro_postpull_rcsum(skb, greh, grehlen);
		pp = inner->gro_receive(head, skb);
	}
out:
	// ORed in, so a flush already requested, for instance by the inner handler, is kept.
	gro_cb(skb)->flush |= flush;
	return pp;
}

int
gre_offload_gro_complete(sk_buff *skb, int nhoff)
{
	const auto *greh = reinterpret_cast<const gre_base_hdr *>(skb->data + nhoff);
	skb->encapsulated = 1;
	// Assigned before the inner completion runs, so type bits added there are not overwritten.
	skb_shinfo(skb)->gso_type = GSO_GRE;
	const unsigned grehlen = gre_header_len(greh->flags);
	// Returned when no handler completes the inner protocol.
	int err = -ENOENT;
	rcu_read_lock();
	const offload_handler *inner = gro_find_complete_by_type(greh->protocol);
	if (inner)
		err = inner->gro_complete(skb, nhoff + static_cast<int>(grehlen));
	rcu_read_unlock();
	// Offsets count from head while nhoff counts from data, hence the difference is added.
	skb->inner_l2_off = static_cast<u16>(skb->data - skb->head + nhoff + grehlen);
	return err;
}

} // namespace

const inet_offload gre_offload = {
	.gso_segment = gre_offload_gso_segment,
	.gro_receive = gre_offload_gro_receive,
	.gro_complete = gre_offload_gro_complete,
	.flags = 0,
};

namespace {

__init int
gre_offload_init()
{
	return inet_add_offload(&gre_offload, IPPROTO_GRE);
}

} // namespace

device_initcall(gre_offload_init);

} // namespace kernel
