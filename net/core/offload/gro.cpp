// Generic receive offload: a polling context holds up to eight packets, one per flow, and
// each received buffer either merges into the held packet of its flow, is held as a new
// flow, or goes up unmerged. The protocols recognise flows and merge through the offload
// handlers; this core prepares the candidates, applies the results, evicts the oldest
// flow when a ninth arrives and completes what is held when the poll ends.
//
// Everything here runs in the NET_RX softirq inside the context's poll; the held list
// belongs to that context alone.
#include <kernel/checksum.h>
#include <kernel/errno.h>
#include <kernel/locking/rcupdate.h>
#include <kernel/mm/mm_types.h>
#include <kernel/mm/reclaim/swap.h>
#include <kernel/net/dev/dev_rx.h>
#include <kernel/net/dev/etherdevice.h>
#include <kernel/net/dev/napi.h>
#include <kernel/net/core/offload.h>
#include <kernel/printk/bug.h>
#include <kernel/printk/panic.h>
#include <kernel/time/jiffies.h>
#include <lib/string.h>
#include <uapi/net/if_ether.h>

namespace kernel {

namespace {

// Headers of a page-only buffer are read where they lie in its first fragment.
void
gro_reset_offset(sk_buff *skb)
{
	napi_gro_cb *cb = gro_cb(skb);
	cb->data_offset = 0;
	cb->frag0 = nullptr;
	cb->frag0_len = 0;
	const skb_shared_block *shinfo = skb_shinfo(skb);
	if (skb->head + skb->l2_off == skb->tail && shinfo->frag_count) {
		cb->frag0 = skb_frag_address(&shinfo->page_frags[0]);
		cb->frag0_len = shinfo->page_frags[0].size;
	}
}

// Moves n header bytes from the first fragment into the linear part.
void
gro_pull_from_first_fragment(sk_buff *skb, unsigned n)
{
	skb_shared_block *shinfo = skb_shinfo(skb);
	if (skb->end - skb->tail < static_cast<long>(n))
		panic("gro: no tailroom for %u header bytes", n);
	memcpy(skb->tail, gro_cb(skb)->frag0, n);
	skb->tail += n;
	skb->data_len -= n;
	skb_page_frag *f = &shinfo->page_frags[0];
	f->offset = static_cast<u16>(f->offset + n);
	f->size = static_cast<u16>(f->size - n);
	if (!f->size) {
		put_page(compound_head(f->pg));
		shinfo->frag_count--;
		memmove(shinfo->page_frags, shinfo->page_frags + 1,
			shinfo->frag_count * sizeof(skb_page_frag));
	}
}

// Hands a held packet up: merged packets get their headers fixed first.
void
gro_complete_held(sk_buff *skb)
{
	if (gro_cb(skb)->count == 1) {
		skb_shinfo(skb)->gso_size = 0;
		netif_receive_skb(skb);
		return;
	}
	int err = -ENOENT;
	rcu_read_lock();
	const offload_handler *h = gro_find_complete_by_type(skb->protocol);
	if (h)
		err = h->gro_complete(skb, 0);
	rcu_read_unlock();
	if (!h)
		warn_slowpath_null("net/core/offload/gro", __LINE__);
	if (err) {
		kfree_skb(skb);
		return;
	}
	netif_receive_skb(skb);
}

// Compares the two link headers as GRO does: 14-byte Ethernet headers by words.
bool
gro_link_headers_differ(const sk_buff *p, const sk_buff *skb, unsigned len)
{
	const u8 *a = p->head + p->l2_off;
	const u8 *b = skb->head + skb->l2_off;
	return memcmp(a, b, len) != 0;
}

void
gro_prepare_flows(napi *n, sk_buff *skb)
{
	const unsigned maclen = skb->dev->hard_header_len;
	for (sk_buff *p = n->gro_list; p; p = p->next) {
		gro_cb(p)->flush = 0;
		if (p->flow_hash != skb->flow_hash) {
			gro_cb(p)->same_flow = 0;
			continue;
		}
		bool diff = p->dev != skb->dev || p->vlan_tag != skb->vlan_tag;
		if (!diff)
			diff = gro_link_headers_differ(p, skb, maclen);
		gro_cb(p)->same_flow = !diff;
	}
}

void
gro_prepare_buffer(sk_buff *skb)
{
	napi_gro_cb *cb = gro_cb(skb);
	skb->l3_off = static_cast<u16>(skb->data - skb->head + cb->data_offset);
	skb->link_header_len = static_cast<u16>(skb->l3_off - skb->l2_off);
	cb->same_flow = 0;
	cb->flush = 0;
	cb->free = 0;
	cb->udp_mark = 0;
	cb->is_ipv6 = 0;
	switch (skb->ip_summed) {
	case CSUM_COMPLETE:
		cb->csum = skb->csum;
		cb->csum_valid = 1;
		cb->csum_cnt = 0;
		break;
	case CSUM_UNNECESSARY:
		cb->csum_cnt = skb->csum_depth + 1;
		cb->csum_valid = 0;
		break;
	default:
		cb->csum_cnt = 0;
		cb->csum_valid = 0;
		break;
	}
}

void
gro_hold(napi *n, sk_buff *skb)
{
	if (n->gro_count >= GRO_MAX_HELD) {
		sk_buff **pp = &n->gro_list;
		while ((*pp)->next)
			pp = &(*pp)->next;
		sk_buff *oldest = *pp;
		*pp = nullptr;
		gro_complete_held(oldest);
	} else {
		n->gro_count++;
	}
	napi_gro_cb *cb = gro_cb(skb);
	cb->count = 1;
	cb->age = jiffies;
	cb->last = skb;
	skb_shinfo(skb)->gso_size = static_cast<u16>(skb_gro_len(skb));
	skb->next = n->gro_list;
	n->gro_list = skb;
}

gro_result
gro_receive_core(napi *n, sk_buff *skb)
{
	const skb_shared_block *shinfo = skb_shinfo(skb);
	if (skb->gro_bypass || !(skb->dev->features & NETIF_F_GRO) || shinfo->gso_size ||
	    shinfo->frag_chain || skb->csum_failed)
		return GRO_NORMAL;

	gro_prepare_flows(n, skb);
	gro_result ret = GRO_NORMAL;
	rcu_read_lock();
	const offload_handler *h = gro_find_receive_by_type(skb->protocol);
	if (!h) {
		rcu_read_unlock();
		goto pull;
	}
	{
		gro_prepare_buffer(skb);
		sk_buff **pp = h->gro_receive(&n->gro_list, skb);
		rcu_read_unlock();
		ret = gro_cb(skb)->free ? GRO_MERGED_FREE : GRO_MERGED;
		if (pp) {
			sk_buff *done = *pp;
			*pp = done->next;
			done->next = nullptr;
			gro_complete_held(done);
			n->gro_count--;
		}
		if (gro_cb(skb)->same_flow)
			return ret;
		if (gro_cb(skb)->flush) {
			ret = GRO_NORMAL;
		} else {
			gro_hold(n, skb);
			ret = GRO_HELD;
		}
	}
pull:
	const int grow = gro_cb(skb)->data_offset - static_cast<int>(skb_headlen(skb));
	if (grow > 0)
		gro_pull_from_first_fragment(skb, static_cast<unsigned>(grow));
	return ret;
}

// The fragment buffer back to the context, empty. Its pages go too: a driver fills
// fragments from slot 0, and pages left over would be read as the next frame's.
void
gro_reuse_fragment_buffer(napi *n, sk_buff *skb)
{
	if (skb->from_reserves) {
		kfree_skb(skb);
		return;
	}
	skb_shared_block *shinfo = skb_shinfo(skb);
	for (unsigned i = 0; i < shinfo->frag_count; i++)
		put_page(compound_head(shinfo->page_frags[i].pg));
	shinfo->frag_count = 0;
	skb->data = skb->tail = skb->head + NET_SKB_PAD + NET_IP_ALIGN;
	skb->len = skb->data_len = 0;
	skb->vlan_tag = 0;
	skb->dev = n->dev;
	skb->arrival_ifindex = 0;
	skb->encapsulated = 0;
	shinfo->gso_type = 0;
	skb->mem_size = skb_end_offset(skb) + SKB_HEAD_CHARGE + SKB_SHARED_BLOCK_ROOM;
	n->skb = skb;
}

} // namespace

u8 *
skb_gro_header(sk_buff *skb, unsigned hlen, unsigned offset)
{
	napi_gro_cb *cb = gro_cb(skb);
	if (cb->frag0 && cb->frag0_len >= hlen)
		return cb->frag0 + offset;
	cb->frag0 = nullptr;
	cb->frag0_len = 0;
	if (!pskb_may_pull(skb, hlen))
		return nullptr;
	return skb->data + offset;
}

int
napi_gro_receive(napi *n, sk_buff *skb)
{
	gro_reset_offset(skb);
	gro_result ret = gro_receive_core(n, skb);
	switch (ret) {
	case GRO_NORMAL:
		if (netif_receive_skb(skb) == NET_RX_DROP)
			ret = GRO_DROP;
		break;
	case GRO_DROP:
		kfree_skb(skb);
		break;
	case GRO_MERGED_FREE:
		if (gro_cb(skb)->free == GRO_FREE_STOLEN_HEAD)
			kfree_skb_partial(skb, true);
		else
			__kfree_skb(skb);
		break;
	case GRO_HELD:
	case GRO_MERGED:
		break;
	}
	return ret;
}

sk_buff *
napi_get_frags(napi *n)
{
	if (!n->skb)
		n->skb = __netdev_alloc_skb_ip_align(n->dev, 304, GFP_ATOMIC);
	return n->skb;
}

int
napi_gro_frags(napi *n)
{
	sk_buff *skb = n->skb;
	n->skb = nullptr;
	skb_reset_mac_header(skb);
	gro_reset_offset(skb);
	napi_gro_cb *cb = gro_cb(skb);
	if (cb->frag0_len > ETH_HLEN - 1) {
		gro_pull_from_first_fragment(skb, ETH_HLEN);
		cb->frag0 += ETH_HLEN;
		cb->frag0_len -= ETH_HLEN;
	} else {
		if (skb->len < ETH_HLEN || !pskb_may_pull(skb, ETH_HLEN)) {
			gro_reuse_fragment_buffer(n, skb);
			return GRO_DROP;
		}
		cb->frag0 = nullptr;
		cb->frag0_len = 0;
	}
	u16 type;
	memcpy(&type, skb->data + 12, 2);
	skb_pull(skb, ETH_HLEN);
	skb->protocol = type;

	gro_result ret = gro_receive_core(n, skb);
	switch (ret) {
	case GRO_NORMAL:
	case GRO_HELD:
		skb_push(skb, ETH_HLEN);
		skb->protocol = eth_type_trans(skb, skb->dev);
		if (ret == GRO_NORMAL && netif_receive_skb(skb) == NET_RX_DROP)
			ret = GRO_DROP;
		break;
	case GRO_DROP:
	case GRO_MERGED_FREE:
		gro_reuse_fragment_buffer(n, skb);
		break;
	case GRO_MERGED:
		break;
	}
	return ret;
}

void
napi_gro_flush(napi *n, bool flush_old)
{
	// Oldest first: the list is newest first, so reverse it on the way.
	sk_buff *oldest_first = nullptr;
	for (sk_buff *p = n->gro_list; p;) {
		sk_buff *next = p->next;
		p->next = oldest_first;
		oldest_first = p;
		p = next;
	}
	n->gro_list = nullptr;
	sk_buff *p = oldest_first;
	while (p) {
		if (flush_old && gro_cb(p)->age == jiffies)
			break;
		sk_buff *next = p->next;
		p->next = nullptr;
		gro_complete_held(p);
		n->gro_count--;
		p = next;
	}
	// What stays goes back newest first.
	for (; p;) {
		sk_buff *next = p->next;
		p->next = n->gro_list;
		n->gro_list = p;
		p = next;
	}
}

u16
__skb_gro_checksum_complete(sk_buff *skb)
{
	napi_gro_cb *cb = gro_cb(skb);
	const u32 wsum = skb_checksum(skb, static_cast<int>(skb_gro_offset(skb)),
				      static_cast<int>(skb_gro_len(skb)), 0);
	u32 total = wsum + cb->csum;
	total += total < wsum;
	const u16 sum = csum_fold(total);
	if (!sum && skb->ip_summed == CSUM_COMPLETE && !skb->csum_by_software)
		netdev_rx_csum_fault(skb->dev);
	cb->csum = wsum;
	cb->csum_valid = 1;
	return sum;
}

bool
skb_gro_checksum_validate(sk_buff *skb, u32 pseudo)
{
	napi_gro_cb *cb = gro_cb(skb);
	if (skb->ip_summed == CSUM_PARTIAL)
		return true;
	if (cb->csum_cnt) {
		cb->csum_cnt--;
		return true;
	}
	if (cb->csum_valid) {
		u32 total = cb->csum + pseudo;
		total += total < pseudo;
		if (csum_fold(total) == 0)
			return true;
		// A device sum that does not verify is looked at again from the bytes.
	}
	cb->csum = pseudo;
	const bool good = __skb_gro_checksum_complete(skb) == 0;
	if (!good) {
		if (skb->ip_summed == CSUM_NONE || skb->ip_summed == CSUM_UNNECESSARY)
			skb->csum_failed = 1;
		return false;
	}
	// The buffer's data is known good one level deeper now.
	if (skb->ip_summed == CSUM_NONE) {
		skb->ip_summed = CSUM_UNNECESSARY;
		skb->csum_depth = 0;
	} else if (skb->ip_summed == CSUM_UNNECESSARY && skb->csum_depth < 3) {
		skb->csum_depth++;
	}
	return true;
}

void
skb_gro_postpull_rcsum(sk_buff *skb, const void *start, unsigned len)
{
	napi_gro_cb *cb = gro_cb(skb);
	if (cb->csum_valid)
		cb->csum = csum_block_sub(cb->csum, csum_partial(start, len, 0), 0);
}

} // namespace kernel
