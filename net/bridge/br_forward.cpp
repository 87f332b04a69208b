// Sending frames out of bridge ports: delivery of the host's frames to one port,
// forwarding of received frames, flooding (clones to all but the last port, the frame
// itself to the last), and the last steps through the bridge hooks to the port's queue.
#include <kernel/errno.h>
#include <kernel/net/dev/dev_rx.h>
#include <kernel/net/dev/dev_tx.h>
#include <kernel/net/dev/etherdevice.h>
#include <kernel/net/netfilter/netfilter.h>
#include <kernel/net/core/skbuff.h>
#include <uapi/net/netfilter.h>

#include "br_forward.h"

namespace kernel {

namespace {

void
deliver_one(const bridge_port *to, sk_buff *skb)
{
	skb->dev = to->dev;
	(void)br_nf_hook(NF_BR_LOCAL_OUT, skb, nullptr, skb->dev, br_forward_finish);
}

void
flood(bridge_device *br, sk_buff *skb, sk_buff *local, bridge_send_fn send, bool unicast,
      bool from_port)
{
	const bridge_port *prev = nullptr;
	const bridge_port *p;
	list_for_each_entry(p, &br->port_list, list) {
		if (from_port && (p->flags & BR_ISOLATED))
			continue;
		if (unicast && !(p->flags & BR_FLOOD))
			continue;
		if (!bridge_may_send(p, skb))
			continue;
		if (prev && bridge_clone_and_send(prev, skb, send)) {
			prev = nullptr;
			break;
		}
		prev = p;
	}
	if (prev) {
		if (local)
			(void)bridge_clone_and_send(prev, skb, send);
		else
			send(prev, skb);
		return;
	}
	if (!local)
		kfree_skb(skb);
}

} // namespace

void
bridge_forward_one_send(const bridge_port *to, sk_buff *skb)
{
	bridge_forward_one(to, skb);
}

int
bridge_clone_and_send(const bridge_port *to, sk_buff *skb, bridge_send_fn send)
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
br_deliver(const bridge_port *to, sk_buff *skb)
{
	if (to && bridge_may_send(to, skb))
		deliver_one(to, skb);
	else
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
	flood(br, skb, local, bridge_forward_one_send, unicast, true);
}

} // namespace kernel
