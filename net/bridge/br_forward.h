// The way out of a port for a frame forwarded to one destination, in line in its callers:
// the may-send test, the forward and post-routing hook points and the hand-over to the
// port's queue. A hook's continuation gets its own copy of the steps after it.
//
// Softirq context (receive) or the sending task's, without the bridge lock; the ports
// are read under RCU.
#pragma once

#include <kernel/net/dev/dev_rx.h>
#include <kernel/net/dev/dev_tx.h>
#include <kernel/net/dev/etherdevice.h>
#include <kernel/net/core/skbuff.h>
#include <uapi/net/if.h>
#include <uapi/net/netfilter.h>

#include "br_private.h"

namespace kernel {

using bridge_send_fn = void (*)(const bridge_port *to, sk_buff *skb);

// A port may send a frame while forwarding, and never back out of the port the frame came
// in on unless that port is in hairpin mode.
[[gnu::always_inline]] inline bool
bridge_may_send(const bridge_port *p, const sk_buff *skb)
{
	return p->state == BR_STATE_FORWARDING &&
	       (skb->dev != p->dev || (p->flags & BR_HAIRPIN_MODE));
}

// Whether no bridge hook sits at the points a forwarded frame passes (pre-routing, forward,
// post-routing): the frame path then takes them "bare", without a hook call. Asked once a
// frame; a hook registered meanwhile sees the frames after.
[[gnu::always_inline]] inline bool
br_nf_forward_hooks_absent()
{
	const list_link *h = nf_hooks[NFPROTO_BRIDGE];
	const auto busy = [](const list_link &head) {
		return reinterpret_cast<uintptr_t>(head.next) ^ reinterpret_cast<uintptr_t>(&head);
	};
	return !(busy(h[0]) | busy(h[NF_BR_FORWARD]) | busy(h[NF_BR_POST_ROUTING]));
}

// is_skb_forwardable's usual answer without the call: a device that is up and a frame
// (its link header pulled) within the MTU; anything else asks it.
[[gnu::always_inline]] inline bool
bridge_skb_forwardable(const net_device *dev, const sk_buff *skb)
{
	if ((dev->flags & IFF_UP) && skb->len <= dev->mtu)
		return true;
	return is_skb_forwardable(dev, skb);
}

// The Ethernet header pulled on the way in is still in front of the data.
[[gnu::always_inline]] inline void
bridge_eth_header_push(sk_buff *skb)
{
	if (skb_headroom(skb) < ETH_HLEN) {
		skb_push(skb, ETH_HLEN);	// reports the underrun
		return;
	}
	skb->data -= ETH_HLEN;
	skb->len += ETH_HLEN;
}

[[gnu::always_inline]] inline int
br_dev_queue_push_xmit(sk_buff *skb)
{
	if (!bridge_skb_forwardable(skb->dev, skb)) {
		kfree_skb(skb);
		return 0;
	}
	bridge_eth_header_push(skb);
	(void)dev_queue_xmit(skb);
	return 0;
}

[[gnu::always_inline]] inline int
br_forward_finish(sk_buff *skb)
{
	return br_nf_hook(NF_BR_POST_ROUTING, skb, nullptr, skb->dev, br_dev_queue_push_xmit);
}

// Frames aggregated by large-receive offload cannot leave as they are. Bare: no forward or
// post-routing hook to run.
template <bool bare = false>
[[gnu::always_inline]] inline void
bridge_forward_one(const bridge_port *to, sk_buff *skb)
{
	const skb_shared_block *shinfo = skb_shinfo(skb);
	if (skb->data_len && shinfo->gso_size && !shinfo->gso_type) {
		__skb_warn_lro_forwarding(skb);
		kfree_skb(skb);
		return;
	}
	net_device *indev = skb->dev;
	skb->dev = to->dev;
	if (skb->ip_summed == CSUM_COMPLETE)
		skb->ip_summed = CSUM_NONE;
	if (bare)
		(void)br_dev_queue_push_xmit(skb);
	else
		(void)br_nf_hook(NF_BR_FORWARD, skb, indev, skb->dev, br_forward_finish);
}

// bridge_forward_one as a send operation.
void bridge_forward_one_send(const bridge_port *to, sk_buff *skb);

// Sends a clone of the frame; a failed clone counts a transmit drop on the bridge device
// of the frame's input record: -ENOMEM.
[[nodiscard]] int bridge_clone_and_send(const bridge_port *to, sk_buff *skb,
					bridge_send_fn send);

// Forwards to one port; with local set the caller keeps the frame for the host, so a
// clone is sent.
template <bool bare = false>
[[gnu::always_inline]] inline void
bridge_forward(const bridge_port *to, sk_buff *skb, sk_buff *local)
{
	if (bridge_may_send(to, skb) && !(to->flags & BR_ISOLATED)) {
		if (local)
			(void)bridge_clone_and_send(to, skb, bridge_forward_one_send);
		else
			bridge_forward_one<bare>(to, skb);
		return;
	}
	if (!local)
		kfree_skb(skb);
}

} // namespace kernel
