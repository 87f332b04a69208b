// Private copies of socket buffers: the full linear copy, the copy of the linear part that
// shares the pages and the chain, the copy with new head and tail room, the headroom
// reallocation, the replacement of user-space (zero-copy) pages by kernel pages, and the
// clean-up of per-packet state before a buffer re-enters the stack.
#include <kernel/errno.h>
#include <kernel/mm/mm_types.h>
#include <kernel/mm/page.h>
#include <kernel/mm/page_alloc.h>
#include <kernel/mm/reclaim/swap.h>
#include <kernel/net/dev/etherdevice.h>
#include <kernel/net/core/skb_hooks.h>
#include <kernel/net/core/skbuff.h>
#include <kernel/printk/panic.h>
#include <lib/string.h>

namespace kernel {

namespace {

int
receive_flag(const sk_buff *skb)
{
	return skb->from_reserves ? SKB_ALLOC_RECEIVE : 0;
}

} // namespace

sk_buff *
skb_copy(const sk_buff *skb, gfp_t gfp)
{
	const unsigned headroom = skb_headroom(skb);
	sk_buff *n = __alloc_skb(skb_end_offset(skb) + skb->data_len, gfp, receive_flag(skb), -1);
	if (!n)
		return nullptr;
	skb_reserve(n, headroom);
	skb_put(n, skb->len);
	if (skb_copy_bits(skb, -static_cast<int>(headroom), n->head,
			  static_cast<int>(headroom + skb->len)))
		panic("skbuff: copy found fewer bytes than the buffer holds");
	skb_copy_header_gso(n, skb);
	return n;
}

sk_buff *
__pskb_copy_fclone(sk_buff *skb, int headroom, gfp_t gfp, bool fast_clone)
{
	if (headroom < 0)
		return nullptr;
	const int flags = receive_flag(skb) | (fast_clone ? SKB_ALLOC_FAST_CLONE : 0);
	sk_buff *n = __alloc_skb(skb_headlen(skb) + static_cast<unsigned>(headroom), gfp, flags, -1);
	if (!n)
		return nullptr;
	skb_reserve(n, static_cast<unsigned>(headroom));
	memcpy(skb_put(n, skb_headlen(skb)), skb->data, skb_headlen(skb));
	n->mem_size += skb->data_len;
	n->data_len = skb->data_len;
	n->len = skb->len;

	skb_shared_block *from = skb_shinfo(skb);
	skb_shared_block *to = skb_shinfo(n);
	if (from->frag_count) {
		if ((from->tx_marks & SKB_TX_ZEROCOPY) && skb_copy_ubufs(skb, gfp)) {
			kfree_skb(n);
			return nullptr;
		}
		for (unsigned i = 0; i < from->frag_count; i++) {
			to->page_frags[i] = from->page_frags[i];
			get_page(compound_head(from->page_frags[i].pg));
		}
		to->frag_count = from->frag_count;
	}
	if (from->frag_chain) {
		to->frag_chain = from->frag_chain;
		for (sk_buff *c = from->frag_chain; c; c = c->next)
			skb_get(c);
	}
	skb_copy_header_gso(n, skb);
	return n;
}

sk_buff *
skb_copy_expand(const sk_buff *skb, int new_headroom, int new_tailroom, gfp_t gfp)
{
	if (new_headroom < 0 || new_tailroom < 0)
		return nullptr;
	const unsigned long size = static_cast<unsigned long>(new_headroom) + skb->len +
				   static_cast<unsigned long>(new_tailroom);
	if (size > 0xffffffffu)
		return nullptr;
	sk_buff *n = __alloc_skb(static_cast<unsigned>(size), gfp, receive_flag(skb), -1);
	if (!n)
		return nullptr;
	skb_reserve(n, static_cast<unsigned>(new_headroom));
	skb_put(n, skb->len);
	const int old_headroom = static_cast<int>(skb_headroom(skb));
	const int head_copy = old_headroom < new_headroom ? old_headroom : new_headroom;
	if (skb_copy_bits(skb, -head_copy, n->data - head_copy,
			  static_cast<int>(skb->len) + head_copy))
		panic("skbuff: copy found fewer bytes than the buffer holds");
	skb_copy_header_gso(n, skb);
	skb_header_offsets_shift(n, new_headroom - old_headroom);
	return n;
}

sk_buff *
skb_realloc_headroom(sk_buff *skb, unsigned int headroom)
{
	const unsigned have = skb_headroom(skb);
	if (headroom <= have)
		return __pskb_copy_fclone(skb, static_cast<int>(have), GFP_ATOMIC, false);
	sk_buff *n = skb_clone(skb, GFP_ATOMIC);
	if (n && pskb_expand_head(n, static_cast<int>(skb_line_align(headroom - have)), 0, GFP_ATOMIC)) {
		kfree_skb(n);
		n = nullptr;
	}
	return n;
}

int
skb_copy_ubufs(sk_buff *skb, gfp_t gfp)
{
	skb_shared_block *shinfo = skb_shinfo(skb);
	const unsigned count = shinfo->frag_count;
	page *pages[SKB_MAX_FRAGS];
	// Each fragment goes to one new page; a larger one would overrun it.
	for (unsigned i = 0; i < count; i++)
		if (shinfo->page_frags[i].size > PAGE_SIZE)
			return -ENOMEM;
	for (unsigned i = 0; i < count; i++) {
		pages[i] = kernel_pages_alloc(gfp, 0);
		if (!pages[i]) {
			while (i--)
				put_page(pages[i]);
			return -ENOMEM;
		}
		const skb_page_frag *f = &shinfo->page_frags[i];
		memcpy(page_address(pages[i]), skb_frag_address(f), f->size);
	}
	for (unsigned i = 0; i < count; i++)
		put_page(compound_head(shinfo->page_frags[i].pg));
	if (shinfo->zerocopy_record) {
		auto callback = *static_cast<void (**)(void *, bool)>(shinfo->zerocopy_record);
		if (callback)
			callback(shinfo->zerocopy_record, false);
	}
	for (unsigned i = 0; i < count; i++) {
		shinfo->page_frags[i].pg = pages[i];
		shinfo->page_frags[i].offset = 0;
		if (*reinterpret_cast<const u8 *>(&pages[i]->index))
			skb->from_reserves = 1;
	}
	shinfo->tx_marks &= static_cast<u8>(~SKB_TX_ZEROCOPY);
	return 0;
}

void
skb_orphan_owned(sk_buff *skb)
{
	if (skb->owner_release) {
		skb->owner_release(skb);
		skb->owner_release = nullptr;
	} else {
		panic("skbuff: a buffer owned by a sock has no release");
	}
	skb->sock = nullptr;
}

void
skb_scrub_packet(sk_buff *skb, bool cross_namespace)
{
	skb->stamp = 0;
	skb->packet_type = PACKET_HOST;
	skb->ignore_dont_fragment = 0;
	skb->arrival_ifindex = 0;
	// The state a later layer holds goes; the traffic-control fields do not.
	const u16 tc_class = skb->tc_class_index;
	const u16 tc_verdict = skb->tc_verdict;
	void (*owner_release)(sk_buff *) = skb->owner_release;
	skb->owner_release = nullptr;
	skb_release_state(skb);
	skb->owner_release = owner_release;
	skb->tc_class_index = tc_class;
	skb->tc_verdict = tc_verdict;
	if (cross_namespace) {
		skb_orphan(skb);
		skb->mark = 0;
	}
}

int
skb_cow_data(sk_buff *skb, int tailbits, sk_buff **trailer)
{
	if (tailbits < 0)
		return -EINVAL;
	if (skb_cloned(skb) || skb_shinfo(skb)->frag_count) {
		int paged = 0;
		const skb_shared_block *shinfo = skb_shinfo(skb);
		for (unsigned i = 0; i < shinfo->frag_count; i++)
			paged += shinfo->page_frags[i].size;
		if (!__pskb_pull_tail(skb, paged))
			return -ENOMEM;
	}
	skb_shared_block *shinfo = skb_shinfo(skb);
	if (!shinfo->frag_chain) {
		const int room = skb_tailroom(skb);
		if (room < tailbits &&
		    pskb_expand_head(skb, 0, tailbits - room + SKB_EXTRA_TAILROOM, GFP_ATOMIC))
			return -ENOMEM;
		*trailer = skb;
		return 1;
	}
	int count = 1;
	bool copy_all = false;
	for (sk_buff **link = &shinfo->frag_chain; *link; link = &(*link)->next) {
		sk_buff *c = *link;
		const skb_shared_block *cs = skb_shinfo(c);
		if (skb_shared(c))
			copy_all = true;
		int ntail = 0;
		if (!c->next && tailbits > 0 &&
		    (cs->frag_count || cs->frag_chain || skb_tailroom(c) < tailbits))
			ntail = tailbits + SKB_EXTRA_TAILROOM;
		if (copy_all || skb_cloned(c) || ntail || cs->frag_count || cs->frag_chain) {
			sk_buff *n = ntail ? skb_copy_expand(c, static_cast<int>(skb_headroom(c)), ntail,
							     GFP_ATOMIC)
					   : skb_copy(c, GFP_ATOMIC);
			if (!n)
				return -ENOMEM;
			if (c->sock)
				skb_set_owner_w(n, c->sock);
			n->next = c->next;
			c->next = nullptr;
			*link = n;
			kfree_skb(c);
			c = n;
		}
		count++;
		*trailer = c;
	}
	return count;
}

namespace {

constexpr u16 eth_p_802_3 = 0x0001;
constexpr u16 eth_p_802_2 = 0x0004;
constexpr u16 eth_p_802_3_min = 0x0600;
constexpr unsigned vlan_hlen = 4;
constexpr unsigned eth_alen_pair = 12;	// the two link addresses

u16
host_to_net16(u16 v)
{
	return static_cast<u16>(v >> 8 | v << 8);
}

} // namespace

sk_buff *
skb_vlan_untag(sk_buff *skb)
{
	if (skb_vlan_untag_in_place(skb))	// also the frame already untagged
		return skb;
	if (skb_shared(skb)) {
		sk_buff *n = skb_clone(skb, GFP_ATOMIC);
		if (!n) {
			kfree_skb(skb);
			return nullptr;
		}
		consume_skb(skb);
		skb = n;
	}
	if (skb->len < vlan_hlen || !pskb_may_pull(skb, vlan_hlen))
		goto drop;
	{
		u16 tci, encapsulated;
		memcpy(&tci, skb->data, 2);
		memcpy(&encapsulated, skb->data + 2, 2);
		tci = host_to_net16(tci);
		encapsulated = host_to_net16(encapsulated);
		skb->vlan_tpid = skb->protocol;
		skb->vlan_tag = tci | VLAN_TAG_PRESENT;
		if (skb->ip_summed == CSUM_COMPLETE || skb->ip_summed == CSUM_PARTIAL) {
			skb_pull_rcsum(skb, vlan_hlen);
		} else {
			skb->data += vlan_hlen;	// linear: pulled above
			skb->len -= vlan_hlen;
		}
		if (encapsulated >= eth_p_802_3_min)
			skb->protocol = host_to_net16(encapsulated);
		else if (pskb_may_pull(skb, 2) && skb->data[0] == 0xff && skb->data[1] == 0xff)
			skb->protocol = host_to_net16(eth_p_802_3);
		else
			skb->protocol = host_to_net16(eth_p_802_2);
	}
	// The headroom is as it was: only a shared head needs a private copy.
	if (skb_unclone(skb, GFP_ATOMIC))
		goto drop;
	// The addresses move next to the data, over the tag; only when they lie in the area.
	if (skb->l2_off != SKB_OFFSET_UNSET && skb->link_header_len >= eth_alen_pair &&
	    skb_headroom(skb) >= skb->link_header_len + vlan_hlen) {
		ether_addr_pair_move(skb->data - 14, skb->data - skb->link_header_len - vlan_hlen);
		skb->l2_off = static_cast<u16>(skb->l2_off + vlan_hlen);
	}
	skb_reset_network_header(skb);
	skb_reset_transport_header(skb);
	if (skb->l2_off != SKB_OFFSET_UNSET)
		skb->link_header_len = static_cast<u16>(skb->l3_off - skb->l2_off);
	return skb;
drop:
	kfree_skb(skb);
	return nullptr;
}

} // namespace kernel
