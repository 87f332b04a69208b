// The input path: each IPsec header of a received packet is matched to its state by SPI,
// checked against replay and lifetime, undone by the state's type and mode and recorded
// in the packet's security path; nested transport headers loop here, a decapsulated
// tunnel packet is received anew.
#include <kernel/errno.h>
#include <kernel/irq/hardirq.h>
#include <kernel/net/dev/dev_rx.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/core/skb_hooks.h>
#include <lib/byteorder.h>
#include <lib/string.h>
#include <uapi/net/in.h>
#include <kernel/net/xfrm/xfrm_family.h>
#include <kernel/net/xfrm/xfrm_input.h>
#include <kernel/net/xfrm/xfrm_lifetime.h>

#include "xfrm_bundle.h"
#include "../xfrm_private.h"

namespace kernel {

namespace {

int
input_callback(sk_buff *skb, u8 proto, int err, u16 family)
{
	xfrm_input_afinfo *a = xfrm_input_ops_for_family(family);
	return a && a->callback ? a->callback(skb, proto, err) : 0;
}

xfrm_mode *
inner_mode_for(xfrm_state *x, u8 proto)
{
	if (x->sel.family)
		return x->inner_mode;
	const bool same = (x->family == 2 && proto == IPPROTO_IPIP) ||
			  (x->family == 10 && proto == IPPROTO_IPV6);
	return same ? x->inner_mode : x->inner_mode_iaf;
}

// A type that may finish later needs the packet's route and receiving device to outlive
// the receive path's read section. A synchronous one runs inside that section, where the
// route lent to the packet and the device stay; whatever keeps the packet longer (a
// queue, a socket) takes its own references.
bool
may_wait(const xfrm_state *x)
{
	return x->type->flags & XFRM_TYPE_ASYNC_INPUT;
}

// Out of line: the synchronous types' packets pass it by.
[[gnu::noinline]] void
hold_for_wait(sk_buff *skb, net_device *dev)
{
	skb_dst_force(skb);
	if (dev)
		dev_ref_get(dev);
}

void
drop_conntrack(sk_buff *skb)
{
	if (skb->conntrack_ref && atomic_dec_and_test(&skb->conntrack_ref->refs))
		nf_conntrack_destroy(skb->conntrack_ref);
	skb->conntrack_ref = nullptr;
}

} // namespace

int
xfrm_read_spi_seq(sk_buff *skb, u8 nexthdr, u32 *spi, u32 *seq)
{
	unsigned need;
	switch (nexthdr) {
	case IPPROTO_ESP:
		need = 8;
		break;
	case IPPROTO_AH:
		need = 12;
		break;
	case IPPROTO_COMP:
		need = 4;
		break;
	default:
		return 1;
	}
	if (!pskb_may_pull(skb, need))
		return -EINVAL;
	// Fixed sizes: the compiler's copies are a few loads, the library's a call per field.
	const u8 *h = skb->data;
	switch (nexthdr) {
	case IPPROTO_ESP:
		memcpy(spi, h, 4);
		memcpy(seq, h + 4, 4);
		break;
	case IPPROTO_AH:
		memcpy(spi, h + 4, 4);
		memcpy(seq, h + 8, 4);
		break;
	default: {
		u16 cpi;
		memcpy(&cpi, h + 2, 2);
		*spi = cpu_to_be32(be16_to_cpu(cpi));
		*seq = 0;
	}
	}
	return 0;
}

int
xfrm_prepare_input(xfrm_state *x, sk_buff *skb)
{
	xfrm_state_afinfo *outer = x->outer_mode ? x->outer_mode->afinfo : nullptr;
	if (outer && outer->extract_input) {
		const int err = outer->extract_input(x, skb);
		if (err)
			return err;
	}
	xfrm_mode *inner = inner_mode_for(x, XFRM_CB(skb)->protocol);
	if (!inner)
		return -EAFNOSUPPORT;
	skb->protocol = inner->afinfo ? inner->afinfo->eth_proto : skb->protocol;
	return inner->input2 ? inner->input2(x, skb) : 0;
}

namespace {

// One packet's way through its IPsec headers: the header at hand (its protocol, SPI and
// sequence number, and the destination and family it was sent to) and the state of the
// last one matched.
struct input_walk {
	xfrm_net *net;
	sk_buff *skb;
	net_device *dev;	// the receiving device
	xfrm_state *x;
	xfrm_mode *inner;	// the inner mode of the last header undone
	xfrm_ip_address *daddr;	// an IPv4 lookup reads the first word only
	u32 spi;
	u32 seq;
	int nexthdr;
	int encap_type;
	u16 family;
	bool async;		// resumed after the type finished later
};

enum class walk_step { next, done, drop };

u16
outer_family(const xfrm_state *x)
{
	return x->outer_mode ? static_cast<u16>(x->outer_mode->afinfo->family) : x->family;
}

// The first header: the destination from the receive path's record, the SPI and sequence
// number from the header when not given. False (counted) when the packet cannot go on.
bool
start_walk(input_walk *w)
{
	sk_buff *skb = w->skb;
	w->family = XFRM_CB(skb)->spi.family;
	const u8 *daddr = skb->head + skb->l3_off + XFRM_CB(skb)->spi.daddroff;
	if (w->family == 2)
		memcpy(w->daddr->bytes, daddr, 4);
	else
		memcpy(w->daddr->bytes, daddr, 16);
	if (!skb_secpath_private(skb)) {
		w->net->stats.in_errors++;
		return false;
	}
	if (!w->spi && xfrm_read_spi_seq(skb, static_cast<u8>(w->nexthdr), &w->spi, &w->seq)) {
		w->net->stats.in_hdr_errors++;
		return false;
	}
	return true;
}

// The header's state, found and checked (valid, encapsulation, replay, lifetime) and put
// on the security path, then its type undoing the header: true with the type's result in
// *result, or false (counted) when the packet is dropped.
bool
apply_state(input_walk *w, int *result)
{
	xfrm_net *net = w->net;
	sk_buff *skb = w->skb;
	secpath *sp = skb_secpath(skb);
	if (sp->len == XFRM_MAX_DEPTH) {
		net->stats.in_buffer_errors++;
		return false;
	}
	const u8 proto = static_cast<u8>(w->nexthdr);
	const bool bh_off = preempt_count() & SOFTIRQ_COUNT_MASK;
	w->x = bh_off ? xfrm_state_lookup_bh_off(net, skb->mark, w->daddr, w->spi, proto, w->family)
		      : xfrm_state_lookup(net, skb->mark, w->daddr, w->spi, proto, w->family);
	xfrm_state *x = w->x;
	if (!x) {
		net->stats.in_no_states++;
		return false;
	}
	sp->xvec[sp->len++] = x;
	if (XFRM_CB(skb)->spi.tunnel && (w->family == 2 || w->family == 10) &&
	    !(x->outer_mode && (x->outer_mode->flags & XFRM_MODE_FLAG_TUNNEL)))
		return false;
	{
		spin_guard guard(&x->lock);
		if (x->km_state != XFRM_STATE_VALID || x->encap_type != w->encap_type) {
			net->stats.in_state_invalid++;
			return false;
		}
		if (x->repl && x->repl->check(x, skb, w->seq)) {
			net->stats.in_replays++;
			return false;
		}
		if (xfrm_state_check_expire(x)) {
			net->stats.in_state_expired++;
			return false;
		}
	}
	XFRM_CB(skb)->seq.low = w->seq;
	XFRM_CB(skb)->seq.hi =
		(x->flags & XFRM_STATE_ESN) ? cpu_to_be32(xfrm_replay_high_bits(x, w->seq)) : 0;
	if (may_wait(x))
		hold_for_wait(skb, w->dev);
	*result = x->type->input(x, skb);
	return true;
}

// What follows the type's result (the next header's protocol, or an error): the replay
// window and lifetime take the packet, its inner mode undoes the rest, and the next
// header, if any, is read.
walk_step
after_transform(input_walk *w, int result)
{
	xfrm_net *net = w->net;
	sk_buff *skb = w->skb;
	xfrm_state *x = w->x;
	if (w->dev && may_wait(x))
		dev_ref_put(w->dev);
	{
		spin_guard guard(&x->lock);
		if (result <= 0) {
			if (result == -EBADMSG)
				x->stats.integrity_failed++;
			net->stats.in_state_proto_errors++;
			return walk_step::drop;
		}
		w->encap_type = 0;
		if (w->async && x->repl && x->repl->recheck(x, skb, w->seq)) {
			net->stats.in_replays++;
			return walk_step::drop;
		}
		if (x->repl)
			x->repl->advance(x, w->seq);
		x->curlft.bytes += skb->len;
		x->curlft.packets++;
	}
	XFRM_CB(skb)->protocol = static_cast<u8>(result);
	w->inner = inner_mode_for(x, static_cast<u8>(result));
	if (!w->inner || !w->inner->input || w->inner->input(x, skb)) {
		net->stats.in_state_mode_errors++;
		return walk_step::drop;
	}
	if (x->outer_mode && (x->outer_mode->flags & XFRM_MODE_FLAG_TUNNEL))
		return walk_step::done;
	w->family = outer_family(x);
	w->nexthdr = result;
	const int more = xfrm_read_spi_seq(skb, static_cast<u8>(result), &w->spi, &w->seq);
	if (more < 0) {
		net->stats.in_hdr_errors++;
		return walk_step::drop;
	}
	if (more == 1)
		return walk_step::done;
	*w->daddr = x->daddr;
	w->async = false;
	return walk_step::next;
}

// Every header undone: a tunnel's inner packet is received anew, a transport packet goes
// on through its inner mode's family. 0.
int
deliver(input_walk *w)
{
	sk_buff *skb = w->skb;
	xfrm_state *x = w->x;
	if (input_callback(skb, x->type->proto, 0, w->family)) {
		w->net->stats.in_errors++;
		kfree_skb(skb);
		return 0;
	}
	drop_conntrack(skb);
	if (x->outer_mode && (x->outer_mode->flags & XFRM_MODE_FLAG_TUNNEL)) {
		skb_dst_drop(skb);
		netif_rx(skb);
		return 0;
	}
	xfrm_state_afinfo *a = w->inner->afinfo;
	if (a && a->transport_finish)
		return a->transport_finish(skb, w->async);
	kfree_skb(skb);
	return 0;
}

} // namespace

int
xfrm_input(xfrm_net *net, sk_buff *skb, int nexthdr, u32 spi, int encap_type)
{
	// Kept apart from the walk, whose other fields then stay in registers.
	xfrm_ip_address daddr;
	input_walk w;
	w.daddr = &daddr;
	w.net = net;
	w.skb = skb;
	w.dev = skb->dev;
	w.x = nullptr;
	w.inner = nullptr;
	w.spi = spi;
	w.seq = 0;
	w.nexthdr = nexthdr;
	w.encap_type = encap_type;
	w.async = false;
	int result = nexthdr;
	bool resumed = encap_type < 0;
	bool go_on = true;
	if (resumed) {
		// A type that finished later: nexthdr is its result for the last state.
		const secpath *sp = skb_secpath(skb);
		w.x = sp->xvec[sp->len - 1];
		w.family = outer_family(w.x);
		w.seq = XFRM_CB(skb)->seq.low;
		w.async = true;
	} else {
		go_on = start_walk(&w);
	}
	walk_step step = walk_step::drop;
	while (go_on) {
		if (!resumed) {
			if (!apply_state(&w, &result))
				break;
			if (result == -EINPROGRESS)
				return 0;
		}
		resumed = false;
		step = after_transform(&w, result);
		go_on = step == walk_step::next;
	}
	// A loop left early (a state refused) drops the packet like a refusing step.
	if (step == walk_step::done)
		return deliver(&w);
	(void)input_callback(skb, w.x ? w.x->type->proto : static_cast<u8>(w.nexthdr), -1,
			     w.family);
	kfree_skb(skb);
	return 0;
}

int
xfrm_input_resume(xfrm_net *net, sk_buff *skb, int nexthdr)
{
	return xfrm_input(net, skb, nexthdr, 0, -1);
}

} // namespace kernel
