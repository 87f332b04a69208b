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

int
xfrm_input(xfrm_net *net, sk_buff *skb, int nexthdr, u32 spi, int encap_type)
{
	xfrm_state *x = nullptr;
	u32 seq = 0;
	u16 family;
	// An IPv4 lookup reads the first word only: the rest is left as it is.
	xfrm_ip_address daddr;
	int err = 0;
	bool async = false;
	net_device *dev = skb->dev;
	secpath *sp;
	xfrm_mode *inner = nullptr;

	if (encap_type < 0) {
		sp = skb_secpath(skb);
		x = sp->xvec[sp->len - 1];
		family = x->outer_mode ? static_cast<u16>(x->outer_mode->afinfo->family) : x->family;
		seq = XFRM_CB(skb)->seq.low;
		async = true;
		err = nexthdr;
		goto resume;
	}
	family = XFRM_CB(skb)->spi.family;
	if (family == 2)
		memcpy(daddr.bytes, skb->head + skb->l3_off + XFRM_CB(skb)->spi.daddroff, 4);
	else
		memcpy(daddr.bytes, skb->head + skb->l3_off + XFRM_CB(skb)->spi.daddroff, 16);
	if (!skb_secpath_private(skb)) {
		net->stats.in_errors++;
		goto drop;
	}
	if (!spi && xfrm_read_spi_seq(skb, static_cast<u8>(nexthdr), &spi, &seq) != 0) {
		net->stats.in_hdr_errors++;
		goto drop;
	}
	for (;;) {
		sp = skb_secpath(skb);
		if (sp->len == XFRM_MAX_DEPTH) {
			net->stats.in_buffer_errors++;
			goto drop;
		}
		x = preempt_count() & SOFTIRQ_COUNT_MASK
			    ? xfrm_state_lookup_bh_off(net, skb->mark, &daddr, spi,
						       static_cast<u8>(nexthdr), family)
			    : xfrm_state_lookup(net, skb->mark, &daddr, spi, static_cast<u8>(nexthdr),
						family);
		if (!x) {
			net->stats.in_no_states++;
			goto drop;
		}
		sp->xvec[sp->len++] = x;
		if (XFRM_CB(skb)->spi.tunnel && (family == 2 || family == 10) &&
		    !(x->outer_mode && (x->outer_mode->flags & XFRM_MODE_FLAG_TUNNEL)))
			goto drop;
		{
			spin_guard guard(&x->lock);
			if (x->km_state != XFRM_STATE_VALID || x->encap_type != encap_type) {
				net->stats.in_state_invalid++;
				goto drop;
			}
			if (x->repl && x->repl->check(x, skb, seq)) {
				net->stats.in_replays++;
				goto drop;
			}
			if (xfrm_state_check_expire(x)) {
				net->stats.in_state_expired++;
				goto drop;
			}
		}
		XFRM_CB(skb)->seq.low = seq;
		XFRM_CB(skb)->seq.hi = (x->flags & XFRM_STATE_ESN)
					       ? cpu_to_be32(xfrm_replay_high_bits(x, seq))
					       : 0;
		if (may_wait(x))
			hold_for_wait(skb, dev);
		err = x->type->input(x, skb);
		if (err == -EINPROGRESS)
			return 0;
	resume:
		if (dev && may_wait(x))
			dev_ref_put(dev);
		{
			spin_guard guard(&x->lock);
			if (err <= 0) {
				if (err == -EBADMSG)
					x->stats.integrity_failed++;
				net->stats.in_state_proto_errors++;
				goto drop;
			}
			encap_type = 0;
			if (async && x->repl && x->repl->recheck(x, skb, seq)) {
				net->stats.in_replays++;
				goto drop;
			}
			if (x->repl)
				x->repl->advance(x, seq);
			x->curlft.bytes += skb->len;
			x->curlft.packets++;
		}
		XFRM_CB(skb)->protocol = static_cast<u8>(err);
		inner = inner_mode_for(x, static_cast<u8>(err));
		if (!inner || !inner->input || inner->input(x, skb)) {
			net->stats.in_state_mode_errors++;
			goto drop;
		}
		if (x->outer_mode && (x->outer_mode->flags & XFRM_MODE_FLAG_TUNNEL))
			break;
		family = x->outer_mode ? static_cast<u16>(x->outer_mode->afinfo->family) : x->family;
		nexthdr = err;
		err = xfrm_read_spi_seq(skb, static_cast<u8>(nexthdr), &spi, &seq);
		if (err < 0) {
			net->stats.in_hdr_errors++;
			goto drop;
		}
		if (err == 1)
			break;
		daddr = x->daddr;
		async = false;
	}
	if (input_callback(skb, x->type->proto, 0, family)) {
		net->stats.in_errors++;
		goto drop_noreport;
	}
	drop_conntrack(skb);
	if (x->outer_mode && (x->outer_mode->flags & XFRM_MODE_FLAG_TUNNEL)) {
		skb_dst_drop(skb);
		netif_rx(skb);
		return 0;
	}
	{
		// The inner mode of the last header's protocol, found above.
		xfrm_state_afinfo *a = inner->afinfo;
		if (a && a->transport_finish)
			return a->transport_finish(skb, async);
	}
	kfree_skb(skb);
	return 0;
drop:
	(void)input_callback(skb, x ? x->type->proto : static_cast<u8>(nexthdr), -1, family);
drop_noreport:
	kfree_skb(skb);
	return 0;
}

int
xfrm_input_resume(xfrm_net *net, sk_buff *skb, int nexthdr)
{
	return xfrm_input(net, skb, nexthdr, 0, -1);
}

} // namespace kernel
