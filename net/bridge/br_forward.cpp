// Sending frames out of bridge ports: delivery of the host's frames to one port,
// forwarding of received frames, flooding (clones to all but the last port, the frame
// itself to the last), and the last steps through the bridge hooks to the port's queue.
#include <kernel/errno.h>
#include <kernel/net/dev_rx.h>
#include <kernel/net/dev_tx.h>
#include <kernel/net/etherdevice.h>
#include <kernel/net/netfilter.h>
#include <kernel/net/skbuff.h>
#include <uapi/netfilter.h>

#include "br_private.h"

namespace kernel {

namespace {

constexpr unsigned NF_BR_FORWARD = 2;
constexpr unsigned NF_BR_LOCAL_OUT = 3;
constexpr unsigned NF_BR_POST_ROUTING = 4;

using send_fn = void (*)(const bridge_port *to, sk_buff *skb);

bool
may_send(const bridge_port *p, const sk_buff *skb)
{
	return p->state == BR_STATE_FORWARDING &&
	       ((p->flags & BR_HAIRPIN_MODE) || skb->dev != p->dev);
}

// The last steps are inline in their callers (a hook's continuation gets its own copy): a
// forwarded frame goes through them all.
// is_skb_forwardable's usual answer without the call: a device that is up and a frame
// (its link header pulled) within the MTU; anything else asks it.
[[gnu::always_inline]] inline bool
forwardable(const net_device *dev, const sk_buff *skb)
{
	if ((dev->flags & IFF_UP) && skb->len <= dev->mtu)
		return true;
	return is_skb_forwardable(dev, skb);
}

// The Ethernet header pulled on the way in is still in front of the data.
[[gnu::always_inline]] inline void
eth_header_push(sk_buff *skb)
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
	if (!forwardable(skb->dev, skb)) {
		kfree_skb(skb);
		return 0;
	}
	eth_header_push(skb);
	(void)dev_queue_xmit(skb);
	return 0;
}

[[gnu::always_inline]] inline int
br_forward_finish(sk_buff *skb)
{
	return br_nf_hook(NF_BR_POST_ROUTING, skb, nullptr, skb->dev, br_dev_queue_push_xmit);
}

void
deliver_one(const bridge_port *to, sk_buff *skb)
{
	skb->dev = to->dev;
	(void)br_nf_hook(NF_BR_LOCAL_OUT, skb, nullptr, skb->dev, br_forward_finish);
}

[[gnu::always_inline]] inline void
forward_one(const bridge_port *to, sk_buff *skb)
{
	const skb_shared_block *shinfo = skb_shinfo(skb);
	if (skb->data_len && shinfo->gso_size && !shinfo->gso_type) {
		__skb_warn_lro_forwarding(skb);
		kfree_skb(skb);
		return;
	}
	net_device *indev = skb->dev;
	skb->dev = to->dev;
	if (skb->ip_summed == 2)
		skb->ip_summed = 0;
	(void)br_nf_hook(NF_BR_FORWARD, skb, indev, skb->dev, br_forward_finish);
}

int
clone_and_send(const bridge_port *to, sk_buff *skb, send_fn send)
{
	sk_buff *clone = skb_clone(skb, GFP_ATOMIC);
	if (!clone) {
		BR_INPUT_SKB_CB(skb)->brdev->tx_dropped++;
		return -ENOMEM;
	}
	send(to, clone);
	return 0;
}

void
flood(bridge_device *br, sk_buff *skb, sk_buff *local, send_fn send, bool unicast,
      bool from_port)
{
	const bridge_port *prev = nullptr;
	const bridge_port *p;
	list_for_each_entry(p, &br->port_list, list) {
		if (from_port && (p->flags & BR_ISOLATED))
			continue;
		if (unicast && !(p->flags & BR_FLOOD))
			continue;
		if (!may_send(p, skb))
			continue;
		if (prev && clone_and_send(prev, skb, send)) {
			prev = nullptr;
			break;
		}
		prev = p;
	}
	if (prev) {
		if (local)
			(void)clone_and_send(prev, skb, send);
		else
			send(prev, skb);
		return;
	}
	if (!local)
		kfree_skb(skb);
}

} // namespace

void
br_deliver(const bridge_port *to, sk_buff *skb)
{
	if (to && may_send(to, skb))
		deliver_one(to, skb);
	else
		kfree_skb(skb);
}

void
bridge_forward(const bridge_port *to, sk_buff *skb, sk_buff *local)
{
	if (may_send(to, skb) && !(to->flags & BR_ISOLATED)) {
		if (local)
			(void)clone_and_send(to, skb, forward_one);
		else
			forward_one(to, skb);
		return;
	}
	if (!local)
		kfree_skb(skb);
}

void
bridge_flood_from_host(bridge_device *br, sk_buff *skb, bool unicast)
{
	flood(br, skb, nullptr, deliver_one, unicast, false);
}

void
bridge_flood_from_port(bridge_device *br, sk_buff *skb, sk_buff *local, bool unicast)
{
	flood(br, skb, local, forward_one, unicast, true);
}

} // namespace kernel
