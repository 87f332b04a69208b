// Software segmentation: a large buffer (headers, then up to 64 KiB of payload in its
// linear part, its page fragments and its chain) becomes a list of wire-sized buffers,
// each with its own copy of the headers. With scatter-gather the segments share the large
// buffer's pages and only headers and linear payload are copied; without it every segment
// is linear and carries the sum of its payload for the protocols' checksums.
#include <kernel/checksum.h>
#include <kernel/errno.h>
#include <kernel/mm/mm_types.h>
#include <kernel/mm/reclaim/swap.h>
#include <kernel/net/core/net_utils.h>
#include <kernel/net/core/offload.h>
#include <kernel/printk/panic.h>
#include <kernel/printk/printk.h>
#include <lib/byteorder.h>
#include <lib/err.h>
#include <lib/string.h>
#include <uapi/net/if_ether.h>

namespace kernel {

namespace {

sk_buff *
seg_error(int err)
{
	return static_cast<sk_buff *>(ERR_PTR(err));
}

// The network protocol, looking through one VLAN tag in the frame.
u16
segment_protocol(const sk_buff *skb)
{
	u16 type = skb->protocol;
	if (type == cpu_to_be16(ETH_P_8021Q) || type == cpu_to_be16(ETH_P_8021AD)) {
		if (skb->link_header_len < ETH_HLEN + 4)
			return 0;
		memcpy(&type, skb->head + skb->l2_off + ETH_HLEN + 2, 2);
	}
	return type;
}

// Room for need bytes in front of data, with a header no other head shares.
int
segment_cow_head(sk_buff *skb, unsigned need)
{
	const unsigned room = skb_headroom(skb);
	if (room >= need && !skb_header_cloned(skb))
		return 0;
	const unsigned grow = room < need ? (need - room + 63) & ~63u : 0;
	return pskb_expand_head(skb, static_cast<int>(grow), 0, GFP_ATOMIC);
}

struct segment_cursor {
	sk_buff *frag_skb;	// whose fragments the cursor walks
	unsigned i;		// next fragment of frag_skb
	sk_buff *chain;		// next buffer of the chain
	unsigned pos;		// stream offset of fragment i
};

// Where a linear segment's copy resumes in the large buffer's own fragments, so that each
// segment does not walk the fragments before it again.
struct copy_cursor {
	unsigned i;		// fragment of the large buffer holding the next byte
	unsigned pos;		// stream offset of fragment i
	const u8 *bytes;	// fragment i's first byte, once looked up
};

// Copies [offset, offset + len) of skb to to and returns its sum, the same as
// skb_copy_and_csum_bits: the linear part and the fragments from the cursor on, the chain
// (if the range reaches it) the general way.
u32
segment_copy_sum(const sk_buff *skb, copy_cursor *cc, unsigned offset, u8 *to, unsigned len)
{
	u32 sum = 0;
	unsigned done = 0;
	const unsigned head = skb_headlen(skb);
	if (offset < head) {
		done = head - offset < len ? head - offset : len;
		sum = csum_partial_copy_nocheck(skb->data + offset, to, done, 0);
	}
	const skb_shared_block *shinfo = skb_shinfo(skb);
	while (done < len && cc->i < shinfo->frag_count) {
		const skb_page_frag *f = &shinfo->page_frags[cc->i];
		const unsigned at = offset + done;
		if (at >= cc->pos + f->size) {
			cc->pos += f->size;
			cc->i++;
			cc->bytes = nullptr;
			continue;
		}
		if (!cc->bytes)
			cc->bytes = skb_frag_address(f);
		const unsigned from = at - cc->pos;
		const unsigned n = f->size - from < len - done ? f->size - from : len - done;
		sum = csum_block_add(sum, csum_partial_copy_nocheck(cc->bytes + from,
								  to + done, n, 0),
				     static_cast<int>(done));
		done += n;
	}
	if (done < len)
		sum = csum_block_add(sum, skb_copy_and_csum_bits(skb, static_cast<int>(offset + done),
								 to + done,
								 static_cast<int>(len - done), 0),
				     static_cast<int>(done));
	return sum;
}

// A segment made from the chain buffer that holds exactly the bytes [offset, offset+seg).
sk_buff *
segment_from_chain(segment_cursor *c, unsigned offset, unsigned seg, unsigned doffset,
		   unsigned headroom)
{
	sk_buff *chain = c->chain;
	c->frag_skb = chain;
	c->i = 0;
	c->pos += skb_headlen(chain);
	const skb_shared_block *cs = skb_shinfo(chain);
	while (c->pos < offset + seg) {
		if (c->i >= cs->frag_count)
			panic("skb_segment: chain buffer shorter than its segment");
		const unsigned size = cs->page_frags[c->i].size;
		if (c->pos + size > offset + seg)
			break;
		c->pos += size;
		c->i++;
	}
	sk_buff *n = skb_clone(chain, GFP_ATOMIC);
	c->chain = chain->next;
	if (!n)
		return nullptr;
	const unsigned old_end = skb_end_offset(n);
	if (pskb_trim(n, seg) || segment_cow_head(n, doffset + headroom)) {
		kfree_skb(n);
		return nullptr;
	}
	n->mem_size += skb_end_offset(n) - old_end;
	skb_release_state(n);
	skb_push(n, doffset);
	return n;
}

// Adds the paged bytes [offset + hsize, offset + seg) to n: 0 or -ENOMEM.
int
segment_add_frags(sk_buff *n, segment_cursor *c, unsigned offset, unsigned seg, unsigned mss)
{
	skb_shared_block *ns = skb_shinfo(n);
	while (c->pos < offset + seg) {
		if (c->i >= skb_shinfo(c->frag_skb)->frag_count) {
			sk_buff *next = c->chain;
			if (!next || skb_headlen(next) || !skb_shinfo(next)->frag_count)
				panic("skb_segment: a chain buffer with linear data or no pages");
			c->frag_skb = next;
			c->i = 0;
			c->chain = next->next;
		}
		if (ns->frag_count >= SKB_MAX_FRAGS) {
			if (net_ratelimit())
				printk(KERN_WARNING "skbuff: skb_segment: too many frags: %u %u\n",
				       c->pos, mss);
			return -ENOMEM;
		}
		if ((skb_shinfo(c->frag_skb)->tx_marks & SKB_TX_ZEROCOPY) &&
		    skb_copy_ubufs(c->frag_skb, GFP_ATOMIC))
			return -ENOMEM;
		const skb_page_frag *src = &skb_shinfo(c->frag_skb)->page_frags[c->i];
		skb_page_frag *f = &ns->page_frags[ns->frag_count++];
		*f = *src;
		get_page(compound_head(f->pg));
		const unsigned size = f->size;
		if (c->pos < offset) {
			f->offset = static_cast<u16>(f->offset + (offset - c->pos));
			f->size = static_cast<u16>(f->size - (offset - c->pos));
		}
		if (c->pos + size > offset + seg) {
			f->size = static_cast<u16>(f->size - (c->pos + size - (offset + seg)));
			break;
		}
		c->i++;
		c->pos += size;
	}
	return 0;
}

// Moves the tail of a segment this file allocated, which has room for its linear bytes by
// construction: the general put's checks are for callers that do not know.
u8 *
segment_put(sk_buff *n, unsigned len)
{
	u8 *old_tail = n->tail;
	n->tail += len;
	n->len += len;
	return old_tail;
}

void
segment_sum_payload(sk_buff *n, unsigned doffset)
{
	n->csum = skb_checksum(n, static_cast<int>(doffset), static_cast<int>(n->len - doffset), 0);
	n->ip_summed = CSUM_NONE;
	skb_gso_cb_of(n)->csum_start = static_cast<u16>(skb_headroom(n) + doffset);
}

// What every segment of one large buffer shares.
struct segment_plan {
	sk_buff *skb;		// the large buffer, data at its link header
	unsigned mss;
	unsigned doffset;	// header bytes in front of the payload
	unsigned tnl_hlen;	// tunnel header bytes in front of those
	unsigned headroom;	// the large buffer's, which every segment gets
};

// A new segment with its headers' room put and room for hsize bytes behind them, or null.
sk_buff *
segment_alloc(const segment_plan *p, unsigned hsize)
{
	sk_buff *n = __alloc_skb(hsize + p->doffset + p->headroom, GFP_ATOMIC,
				 p->skb->from_reserves ? SKB_ALLOC_RECEIVE : 0, -1);
	if (n) {
		skb_reserve(n, p->headroom);
		(void)segment_put(n, p->doffset);
	}
	return n;
}

// The large buffer's header fields and header bytes, in the segment n.
void
segment_copy_headers(sk_buff *n, const segment_plan *p)
{
	skb_copy_header_fields(n, p->skb);
	// Only a segment made from a chain buffer can have another headroom.
	if (const int shift = static_cast<int>(skb_headroom(n)) - static_cast<int>(p->headroom))
		skb_header_offsets_shift(n, shift);
	n->link_header_len = static_cast<u16>(n->l3_off - n->l2_off);
	memcpy(n->data - p->tnl_hlen, p->skb->data - p->tnl_hlen, p->doffset + p->tnl_hlen);
}

// Appends n to the list whose last link is *link.
void
segment_link(sk_buff ***link, sk_buff *n)
{
	**link = n;
	*link = &n->next;
}

// Without scatter-gather every segment is linear and carries the sum of its payload. (Its
// linear part is never empty, so a chain buffer is never taken whole.)
sk_buff *
segment_linear(const segment_plan *p)
{
	sk_buff *skb = p->skb;
	copy_cursor cc = {0, skb_headlen(skb), nullptr};
	sk_buff *segs = nullptr, **link = &segs, *n;
	unsigned offset = p->doffset, seg;
	do {
		seg = skb->len - offset < p->mss ? skb->len - offset : p->mss;
		n = segment_alloc(p, seg);
		if (!n) {
			kfree_skb_list(segs);
			return seg_error(-ENOMEM);
		}
		segment_link(&link, n);
		segment_copy_headers(n, p);
		n->ip_summed = CSUM_NONE;
		n->csum = segment_copy_sum(skb, &cc, offset, segment_put(n, seg), seg);
		skb_gso_cb_of(n)->csum_start = static_cast<u16>(skb_headroom(n) + p->doffset);
	} while ((offset += seg) < skb->len);
	segs->prev = n;
	return segs;
}

// With scatter-gather the segments share the large buffer's pages, or take its chain
// buffers whole.
sk_buff *
segment_scattered(const segment_plan *p, bool csum)
{
	sk_buff *skb = p->skb;
	segment_cursor c = {skb, 0, skb_shinfo(skb)->frag_chain, skb_headlen(skb)};
	sk_buff *segs = nullptr, **link = &segs, *n;
	unsigned offset = p->doffset, seg;
	do {
		seg = skb->len - offset < p->mss ? skb->len - offset : p->mss;
		unsigned hsize = skb_headlen(skb) > offset ? skb_headlen(skb) - offset : 0;
		if (hsize > seg)
			hsize = seg;

		const bool frags_done = c.i >= skb_shinfo(c.frag_skb)->frag_count;
		if (!hsize && frags_done && c.chain && skb_headlen(c.chain))
			n = segment_from_chain(&c, offset, seg, p->doffset, p->headroom);
		else
			n = segment_alloc(p, hsize);
		if (!n)
			goto fail;
		segment_link(&link, n);
		segment_copy_headers(n, p);

		if (n->len != seg + p->doffset) {
			if (skb_copy_bits(skb, static_cast<int>(offset), segment_put(n, hsize),
					  static_cast<int>(hsize)))
				panic("skb_segment: linear bytes outside the buffer");
			skb_shinfo(n)->tx_marks = skb_shinfo(skb)->tx_marks & SKB_TX_SHARED_FRAG;
			if (segment_add_frags(n, &c, offset, seg, p->mss))
				goto fail;
			n->data_len = seg - hsize;
			n->len += n->data_len;
			n->mem_size += n->data_len;
		}
		if (!csum)
			segment_sum_payload(n, p->doffset);
	} while ((offset += seg) < skb->len);
	segs->prev = n;
	return segs;

fail:
	kfree_skb_list(segs);
	return seg_error(-ENOMEM);
}

} // namespace

bool
can_checksum_protocol(netdev_features_t features, u16 protocol)
{
	return (features & NETIF_F_HW_CSUM) ||
	       ((features & NETIF_F_IP_CSUM) && protocol == cpu_to_be16(ETH_P_IP)) ||
	       ((features & NETIF_F_IPV6_CSUM) && protocol == cpu_to_be16(ETH_P_IPV6)) ||
	       ((features & NETIF_F_FCOE_CRC) && protocol == cpu_to_be16(ETH_P_FCOE));
}

sk_buff *
skb_segment(sk_buff *skb, netdev_features_t features)
{
	const unsigned mss = skb_shinfo(skb)->gso_size;
	const unsigned doffset = static_cast<unsigned>(skb->data - (skb->head + skb->l2_off));
	const unsigned tnl_hlen = skb_tnl_header_len(skb);
	const u16 proto = segment_protocol(skb);
	if (!proto)
		return seg_error(-EINVAL);
	const bool csum = !skb->encap_header_csum && can_checksum_protocol(features, proto);

	skb_push(skb, doffset);
	const segment_plan plan = {skb, mss, doffset, tnl_hlen, skb_headroom(skb)};
	if (!(features & NETIF_F_SG))
		return segment_linear(&plan);
	return segment_scattered(&plan, csum);
}

unsigned
skb_gso_transport_seglen(const sk_buff *skb)
{
	const skb_shared_block *shinfo = skb_shinfo(skb);
	const bool tcp = shinfo->gso_type & (GSO_TCP4 | GSO_TCP6);
	const auto tcp_len = [](const u8 *th) { return (th[12] >> 4) * 4u; };
	unsigned hdr_len = 0;
	if (skb->encapsulated) {
		hdr_len = static_cast<unsigned>(skb->inner_l4_off - skb->l4_off);
		if (tcp)
			hdr_len += tcp_len(skb->head + skb->inner_l4_off);
	} else if (tcp) {
		hdr_len = tcp_len(skb->head + skb->l4_off);
	}
	return hdr_len + shinfo->gso_size;
}

bool
skb_gso_ok(const sk_buff *skb, netdev_features_t features)
{
	const netdev_features_t wanted = static_cast<netdev_features_t>(skb_shinfo(skb)->gso_type)
					 << 16;
	return (features & wanted) == wanted &&
	       (!skb_shinfo(skb)->frag_chain || (features & NETIF_F_FRAGLIST));
}

} // namespace kernel
