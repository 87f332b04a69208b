// Appending a received segment to the held packet of its flow. Page fragments are
// preferred: the segment's fragments, or the page holding its linear data, move behind
// the last buffer's fragments. When the 17 slots are full the segment is chained whole;
// the first time that happens a new head is made, so that the chain hangs off a buffer
// whose own data is just the headers.
#include <kernel/errno.h>
#include <kernel/mm/mm_types.h>
#include <kernel/mm/page.h>
#include <kernel/mm/reclaim/swap.h>
#include <kernel/net/core/offload.h>
#include <lib/string.h>

namespace kernel {

namespace {

constexpr u32 GRO_MAX_LEN = 65536;

// The segment's fragments (payload all paged) move behind last's.
bool
merge_frags(sk_buff *last, sk_buff *skb, unsigned offset, unsigned headlen, u32 *delta)
{
	skb_shared_block *to = skb_shinfo(last);
	skb_shared_block *from = skb_shinfo(skb);
	if (to->frag_count + from->frag_count > SKB_MAX_FRAGS)
		return false;
	skb_page_frag *first = &to->page_frags[to->frag_count];
	memcpy(first, from->page_frags, from->frag_count * sizeof(skb_page_frag));
	to->frag_count = static_cast<u8>(to->frag_count + from->frag_count);
	from->frag_count = 0;
	first->offset = static_cast<u16>(first->offset + (offset - headlen));
	first->size = static_cast<u16>(first->size - (offset - headlen));
	*delta = skb->mem_size - (skb_end_offset(skb) + SKB_HEAD_CHARGE + SKB_SHARED_BLOCK_ROOM);
	skb->mem_size -= skb->data_len;
	skb->len -= skb->data_len;
	skb->data_len = 0;
	gro_cb(skb)->free = GRO_FREE;
	return true;
}

// The page of the segment's linear data, then its fragments, move behind last's.
bool
merge_head_page(sk_buff *last, sk_buff *skb, unsigned offset, unsigned headlen, u32 *delta)
{
	skb_shared_block *to = skb_shinfo(last);
	skb_shared_block *from = skb_shinfo(skb);
	if (to->frag_count + 1 + from->frag_count > SKB_MAX_FRAGS)
		return false;
	page *pg = compound_head(virt_to_page(skb->head));
	skb_page_frag *f = &to->page_frags[to->frag_count];
	f->pg = pg;
	f->offset = static_cast<u16>(skb->data + offset - static_cast<u8 *>(page_address(pg)));
	f->size = static_cast<u16>(headlen - offset);
	memcpy(f + 1, from->page_frags, from->frag_count * sizeof(skb_page_frag));
	to->frag_count = static_cast<u8>(to->frag_count + 1 + from->frag_count);
	from->frag_count = 0;
	*delta = skb->mem_size - SKB_HEAD_CHARGE;
	gro_cb(skb)->free = GRO_FREE_STOLEN_HEAD;
	return true;
}

// Puts a head of headers only in front of the held packet p, which becomes the first
// buffer of the new head's chain. 0, -E2BIG or -ENOMEM.
int
merge_new_head(sk_buff **held)
{
	sk_buff *p = *held;
	const unsigned hdr = skb_gro_offset(p);
	if (p->len - hdr != skb_shinfo(p)->gso_size)
		return -E2BIG;
	const unsigned headroom = skb_headroom(p);
	sk_buff *nskb = __alloc_skb(headroom + hdr, GFP_ATOMIC, 0, -1);
	if (!nskb)
		return -ENOMEM;
	skb_copy_header_fields(nskb, p);
	nskb->link_header_len = p->link_header_len;
	skb_reserve(nskb, headroom);
	skb_put(nskb, hdr);
	const int shift = static_cast<int>(nskb->data - nskb->head) -
			  static_cast<int>(p->data - p->head);
	nskb->l2_off = static_cast<u16>(p->l2_off + shift);
	nskb->l3_off = static_cast<u16>(p->l3_off + shift);
	nskb->l4_off = static_cast<u16>(p->l4_off + shift);
	skb_pull(p, hdr);
	memcpy(nskb->head + nskb->l2_off, p->head + p->l2_off,
	       static_cast<size_t>(p->data - (p->head + p->l2_off)));
	*gro_cb(nskb) = *gro_cb(p);
	skb_shinfo(nskb)->frag_chain = p;
	skb_shinfo(nskb)->gso_size = skb_shinfo(p)->gso_size;
	skb_shinfo(p)->gso_size = 0;
	p->payload_only = 1;
	p->data_shared = 1;
	atomic_set(&skb_shinfo(p)->data_refs, 0x10001);
	gro_cb(nskb)->last = p;
	nskb->data_len += p->len;
	nskb->mem_size += p->mem_size;
	nskb->len += p->len;
	nskb->next = p->next;
	p->next = nullptr;
	*held = nskb;
	return 0;
}

} // namespace

int
skb_gro_merge(sk_buff **held, sk_buff *skb)
{
	sk_buff *p = *held;
	unsigned offset = skb_gro_offset(skb);
	const unsigned headlen = skb_headlen(skb);
	const unsigned seg = skb->len - offset;
	if (p->len + seg >= GRO_MAX_LEN)
		return -E2BIG;
	sk_buff *last = gro_cb(p)->last;
	u32 delta = 0;
	if (headlen <= offset) {
		if (merge_frags(last, skb, offset, headlen, &delta))
			goto done;
	} else if (skb->head_in_page) {
		if (merge_head_page(last, skb, offset, headlen, &delta))
			goto done;
	}
	// Chain the segment whole.
	if (!skb_shinfo(p)->frag_chain) {
		const int err = merge_new_head(held);
		if (err)
			return err;
		p = *held;
	}
	delta = skb->mem_size;
	if (offset > headlen) {
		// The headers reach into the first fragment: eat them there.
		const unsigned eat = offset - headlen;
		skb_page_frag *f = &skb_shinfo(skb)->page_frags[0];
		f->offset = static_cast<u16>(f->offset + eat);
		f->size = static_cast<u16>(f->size - eat);
		skb->data_len -= eat;
		skb->len -= eat;
		offset = headlen;
	}
	skb_pull(skb, offset);
	if (gro_cb(p)->last == p)
		skb_shinfo(p)->frag_chain = skb;
	else
		gro_cb(p)->last->next = skb;
	gro_cb(p)->last = skb;
	skb->payload_only = 1;
	skb->data_shared = 1;
	atomic_set(&skb_shinfo(skb)->data_refs, 0x10001);
	last = p;

done:
	gro_cb(p)->count++;
	p->data_len += seg;
	p->mem_size += delta;
	p->len += seg;
	if (last != p) {
		last->data_len += seg;
		last->mem_size += delta;
		last->len += seg;
	}
	gro_cb(skb)->same_flow = 1;
	return 0;
}

} // namespace kernel
