// The output path: the first entry of a bundle hands the packet here, and each state of the
// bundle is applied in turn through its mode and type, with the family's local output and
// the post-routing hook between a state and a following tunnel-mode one.
#include <kernel/errno.h>
#include <kernel/net/dev/dev_tx.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/netfilter/netfilter.h>
#include <kernel/net/core/skb_hooks.h>
#include <lib/byteorder.h>
#include <lib/err.h>
#include <uapi/net/netfilter.h>
#include <kernel/net/xfrm/xfrm_input.h>
#include <kernel/net/xfrm/xfrm_lifetime.h>

#include "xfrm_bundle.h"

namespace kernel {

namespace {

bool
is_tunnel(const xfrm_state *x)
{
	return x->outer_mode && (x->outer_mode->flags & XFRM_MODE_FLAG_TUNNEL);
}

int
make_room(sk_buff *skb, const dst *d)
{
	const net_device *dev = d->dev;
	const int head = static_cast<int>(d->header_room + (dev ? dev_link_reserve(dev) : 0)) -
			 static_cast<int>(skb_headroom(skb));
	const int tail = (dev ? dev->needed_tailroom : 0) - skb_tailroom(skb);
	if (head <= 0 && tail <= 0)
		return 0;
	return pskb_expand_head(skb, head > 0 ? head : 0, tail > 0 ? tail : 0, GFP_ATOMIC);
}

// Applies the states of the packet's route while they are not tunnel-mode after the first:
// 0 with the packet on the next route, or an error with the packet freed.
int
apply_states(sk_buff *skb, int err)
{
	dst *d = skb_dst(skb);
	xfrm_state *x = dst_xfrm(d);
	if (err <= 0)
		goto resume;
	do {
		x = dst_xfrm(d);
		err = make_room(skb, d);
		if (err) {
			x->net->stats.out_errors++;
			goto error;
		}
		err = x->outer_mode && x->outer_mode->output ? x->outer_mode->output(x, skb) : 0;
		if (err) {
			x->net->stats.out_state_proto_errors++;
			goto error;
		}
		{
			spin_bh_guard guard(&x->lock);
			if (x->km_state != XFRM_STATE_VALID) {
				x->net->stats.out_state_invalid++;
				err = -EINVAL;
				goto error;
			}
			err = xfrm_state_check_expire(x);
			if (err) {
				x->net->stats.out_state_expired++;
				goto error;
			}
			if (x->repl) {
				err = x->repl->overflow(x, skb);
				if (err) {
					x->net->stats.out_state_proto_errors++;
					goto error;
				}
			}
			x->curlft.bytes += skb->len;
			x->curlft.packets++;
		}
		skb_dst_force(skb);
		err = x->type->output(x, skb);
		if (err == -EINPROGRESS)
			return err;
	resume:
		if (err) {
			x->net->stats.out_state_proto_errors++;
			goto error;
		}
		d = skb_dst(skb)->child;
		if (!d) {
			x->net->stats.out_errors++;
			err = -EHOSTUNREACH;
			goto error;
		}
		dst_hold(d);
		skb_dst_drop(skb);
		skb->dst_ref = reinterpret_cast<uintptr_t>(d);
		x = dst_xfrm(d);
	} while (x && !is_tunnel(x));
	return 0;
error:
	kfree_skb(skb);
	return err;
}

void
drop_conntrack(sk_buff *skb)
{
	if (skb->conntrack_ref && atomic_dec_and_test(&skb->conntrack_ref->refs))
		nf_conntrack_destroy(skb->conntrack_ref);
	skb->conntrack_ref = nullptr;
}

int
after_hook(sk_buff *skb)
{
	return xfrm_output_resume(skb, 1);
}

// The post-routing hook between a state and a following tunnel-mode one (1: go on).
// Out of line: a transport state alone never gets here, and the walk's registers would
// be saved for it on every packet.
[[gnu::noinline]] int
post_routing_between_states(sk_buff *skb, dst *d)
{
	return nf_hook_thresh(static_cast<u8>(d->ops->family), NF_INET_POST_ROUTING, skb, nullptr,
			      d->dev, after_hook, NF_IP_PRI_FIRST);
}

} // namespace

int
xfrm_output_resume(sk_buff *skb, int err)
{
	while ((err = apply_states(skb, err)) == 0) {
		drop_conntrack(skb);
		dst *d = skb_dst(skb);
		if (d->ops->local_out) {
			err = d->ops->local_out(skb);
			if (err != 1)
				goto out;
			d = skb_dst(skb);
		}
		if (!d->xfrm_state)
			return d->output(skb->sock, skb);
		err = post_routing_between_states(skb, d);
		if (err != 1)
			goto out;
	}
out:
	return err == -EINPROGRESS ? 0 : err;
}

namespace {

// Segments a segmentation-offload packet in software and sends each segment on; out of
// line, so that the usual single packet saves no registers for the walk.
[[gnu::noinline]] int
output_segments(sk_buff *skb)
{
	sk_buff *segs = __skb_gso_segment(skb, 0, true);
	if (IS_ERR(segs)) {
		kfree_skb(skb);
		return static_cast<int>(PTR_ERR(segs));
	}
	if (!segs) {
		kfree_skb(skb);
		return -EINVAL;
	}
	kfree_skb(skb);
	while (segs) {
		sk_buff *next = segs->next;
		segs->next = nullptr;
		const int err = after_hook(segs);
		if (err) {
			while (next) {
				sk_buff *n = next->next;
				kfree_skb(next);
				next = n;
			}
			return err;
		}
		segs = next;
	}
	return 0;
}

// A checksum still to be completed is computed in software before the states apply.
[[gnu::noinline]] int
output_after_checksum(sk_buff *skb)
{
	const int err = skb_checksum_help(skb);
	if (err) {
		kfree_skb(skb);
		return err;
	}
	return xfrm_output_resume(skb, 1);
}

} // namespace

int
xfrm_output(sock *, sk_buff *skb)
{
	if (skb_shinfo(skb)->gso_size)
		return output_segments(skb);
	if (skb->ip_summed == CSUM_PARTIAL)
		return output_after_checksum(skb);
	return xfrm_output_resume(skb, 1);
}

int
xfrm_inner_extract_output(xfrm_state *x, sk_buff *skb)
{
	const dst *d = skb_dst(skb);
	const u16 rf = d ? d->ops->family : 0;
	xfrm_mode *inner = (x->sel.family || ((rf == 2 || rf == 10) && rf == x->family))
				   ? x->inner_mode
				   : x->inner_mode_iaf;
	if (!inner || !inner->afinfo)
		return -EAFNOSUPPORT;
	return inner->afinfo->extract_output ? inner->afinfo->extract_output(x, skb) : 0;
}

void
xfrm_local_error(sk_buff *skb, int mtu)
{
	u16 family;
	if (skb->protocol == cpu_to_be16(0x0800))
		family = 2;
	else if (skb->protocol == cpu_to_be16(0x86DD))
		family = 10;
	else
		return;
	xfrm_state_afinfo *a = xfrm_state_ops_for_family(family);
	if (a && a->local_error)
		a->local_error(skb, static_cast<u32>(mtu));
}

} // namespace kernel
