// Frames arriving on bridge ports: the receive handler on every port device classifies
// link-local groups, applies the port's STP state, learns the source and decides between
// delivery to the host, forwarding to the learned port and flooding.
//
// Two layers: the usual frame (a known station to a known station, or plain group data to
// one member port, with no hook and no host copy) is forwarded by forward_known in line in
// the handler; every other frame takes the general path, which holds all the rules.
//
// Softirq context, no lock: ports and FDB entries are read under RCU (the receive core
// holds the read section around the handler).
#include <kernel/net/dev/dev_rx.h>
#include <kernel/net/dev/etherdevice.h>
#include <kernel/net/netfilter/netfilter.h>
#include <kernel/net/core/skbuff.h>
#include <kernel/irq/irqflags.h>
#include <kernel/time/jiffies.h>
#include <uapi/net/if_ether.h>
#include <uapi/net/if_packet.h>
#include <uapi/net/netfilter.h>

#include "br_fdb.h"
#include "br_forward.h"
#include "multicast/br_multicast.h"

namespace kernel {

namespace {

constexpr u16 ETH_P_PAE_NET = cpu_to_be16(ETH_P_PAE);

const u8 *
eth_dest(const sk_buff *skb)
{
	return skb->head + skb->l2_off;
}

const u8 *
eth_source(const sk_buff *skb)
{
	return skb->head + skb->l2_off + 6;
}

bool
is_link_local(const u8 *dest)
{
	return dest[0] == 0x01 && dest[1] == 0x80 && dest[2] == 0xC2 && dest[3] == 0 &&
	       dest[4] == 0 && (dest[5] & 0xF0) == 0;
}

int
bridge_local_in_finish(sk_buff *skb)
{
	bridge_port *p = br_port_get(skb->dev);
	if (p && p->state != BR_STATE_DISABLED && (p->flags & BR_LEARNING))
		bridge_fdb_learn(p->br, p, eth_source(skb), 0, false);
	return 0;	// the caller goes on with the frame
}

int
netif_receive_up(sk_buff *skb)
{
	return netif_receive_skb(skb);
}

void
bridge_pass_up(sk_buff *skb)
{
	net_device *brdev = BR_INPUT_SKB_CB(skb)->brdev;
	bridge_device *br = netdev_bridge(brdev);
	{
		irq_guard guard;
		br->rx_packets++;
		br->rx_bytes += skb->len;
	}
	net_device *indev = skb->dev;
	skb->dev = brdev;
	(void)br_nf_hook(NF_BR_LOCAL_IN, skb, indev, nullptr, netif_receive_up);
}

int
disabled_port_finish(sk_buff *skb)
{
	bridge_port *p = br_port_get(skb->dev);
	(void)bridge_local_in_finish(skb);
	BR_INPUT_SKB_CB(skb)->brdev = p->br->dev;
	bridge_pass_up(skb);
	return 0;
}

// Frames the link-local rule keeps for the host: through the local-in hook, then back to
// the device layer for the protocol handlers of the port (BPDUs reach the STP receiver so).
rx_handler_result
keep_for_host(sk_buff **pskb, bridge_port *p)
{
	sk_buff *skb = *pskb;
	const int ret = br_nf_hook_thresh(NF_BR_LOCAL_IN, skb, p->dev, nullptr,
					  bridge_local_in_finish);
	if (ret != 1)
		return RX_HANDLER_CONSUMED;
	(void)bridge_local_in_finish(skb);
	return RX_HANDLER_PASS;
}

// A group frame by the snooping database when it knows the group (counted as multicast only
// when the host takes it too), else flooded with a copy for the host. Out of line: the
// decision has two copies.
[[gnu::noinline]] void
group_forward(bridge_device *br, sk_buff *skb, sk_buff *local)
{
	bool host = local != nullptr;
	if (br_snoop_forward(br, skb, &host)) {
		if (host) {
			br->dev->stats.multicast++;
			bridge_pass_up(skb);
		}
		return;
	}
	br->dev->stats.multicast++;
	bridge_flood_from_port(br, skb, skb, false);
	bridge_pass_up(skb);
}

// The words of an address as its bytes: the group bit of byte 0, all ones.
inline bool
words_multicast(const br_addr_words &w)
{
	return reinterpret_cast<const u8 *>(&w.head)[0] & 1;
}

inline bool
words_broadcast(const br_addr_words &w)
{
	return (w.head & w.tail) == 0xFFFFFFFFu;
}

inline bool
words_equal(const br_addr_words &w, const u8 *addr)
{
	const br_addr_words a = br_addr_words_of(addr);
	return !((w.head ^ a.head) | (w.tail ^ a.tail));
}

// A received frame for the host. On the bare path the frame for the bridge's own address
// is marked for the host only now, which nothing between could have seen.
template <bool bare>
[[gnu::always_inline]] inline void
pass_up_received(sk_buff *skb, const br_addr_words &dest, const net_device *brdev)
{
	if (bare && words_equal(dest, brdev->dev_addr))
		skb->packet_type = PACKET_HOST;
	bridge_pass_up(skb);
}

// The decision for a frame from port p, after the pre-routing hook. Bare, in line in the
// receive handler: the port is known to learn or forward, its source words s are read,
// and no hook sits at pre-routing, forward or post-routing. br_handle_frame_finish is the
// general form, which checks the port itself and runs the hooks. What the decision reads
// of the bridge, the header and the clock is read once.
template <bool bare>
[[gnu::always_inline]] inline int
frame_finish(sk_buff *skb, bridge_port *p, const br_addr_words &s)
{
	if (!bare && (!p || p->state == BR_STATE_DISABLED)) {
		kfree_skb(skb);
		return 0;
	}
	bridge_device *br = p->br;
	const br_addr_words d = br_addr_words_of(eth_dest(skb));
	const bool multicast = words_multicast(d);
	const bool broadcast = multicast && words_broadcast(d);
	const unsigned long now = jiffies;
	const unsigned long hold = bridge_hold_time(br);
	if (p->flags & BR_LEARNING) {
		if (!bare)
			bridge_fdb_learn(br, p, eth_source(skb), 0, false);
		else if (hold)	// no entries are kept while the hold time is 0
			bridge_fdb_learn_words(br, p, eth_source(skb), s, now);
	}
	// Snooping sees every group frame, on learning ports too; a malformed IGMP or MLD
	// message is dropped.
	if (multicast && !broadcast && br_snoop_receive_inline(br, p, skb)) {
		br->dev->rx_dropped++;
		kfree_skb(skb);
		return 0;
	}
	net_device *brdev = br->dev;
	BR_INPUT_SKB_CB(skb)->brdev = brdev;
	if (p->state == BR_STATE_LEARNING) {
		if (skb->protocol == ETH_P_PAE_NET)
			pass_up_received<bare>(skb, d, brdev);
		else
			kfree_skb(skb);
		return 0;
	}
	sk_buff *local = brdev->flags & IFF_PROMISC ? skb : nullptr;
	if (skb->protocol == ETH_P_PAE_NET) {
		local = skb;
	} else if (multicast) {
		if (!broadcast) {
			group_forward(br, skb, local);
			return 0;
		}
		local = skb;
		bridge_flood_from_port(br, skb, local, false);
	} else if (p->flags & BR_ISOLATED) {
		local = skb;
	} else if (bridge_fdb *f = bridge_fdb_find_words(br, d, 0);
		   f && !bridge_fdb_expired_at(f, hold, now)) {
		if (f->is_local) {
			local = skb;
		} else {
			f->used = now;
			bridge_forward<bare>(f->dst, skb, local);
		}
	} else {
		bridge_flood_from_port(br, skb, local, true);
	}
	if (local)
		pass_up_received<bare>(local, d, brdev);
	return 0;
}

// Whether port q takes the frame as it is on the bare path: may send it, is not isolated,
// and its device is up with room for a linear frame and its link header.
[[gnu::always_inline]] inline bool
bare_port_takes(const bridge_port *q, const sk_buff *skb)
{
	const net_device *out = q->dev;
	return bridge_may_send(q, skb) && !(q->flags & BR_ISOLATED) && !skb->data_len &&
	       (out->flags & IFF_UP) && skb->len <= out->mtu && skb_headroom(skb) >= ETH_HLEN;
}

// The member port of a group frame on the bare path: plain IPv4 data (no IGMP, no options)
// to a group whose members all sit behind one port and carry no host address, with a
// querier present, no router port and no copy for the host. Null: the general path decides.
[[gnu::always_inline]] inline const bridge_port *
known_group_port(bridge_device *br, const sk_buff *skb, bool *routers_only)
{
	if (skb->protocol != BR_PROTO_IPV4 || br->multicast_disabled || skb_headlen(skb) < 20)
		return nullptr;
	const u8 *ip = skb->data;
	if (ip[0] != 0x45 || ip[9] == 2 || !br_ip5_header_sum_ok(ip))
		return nullptr;
	u32 addr;
	__builtin_memcpy(&addr, ip + 16, 4);
	const br_mdb_group *g = br_mdb_find_v4(rcu_dereference_at(&br->mdb), addr);
	if (!g || g->host_joined || !br_snoop_querier_present(br, BR_PROTO_IPV4) ||
	    br_snoop_bridge_is_router(br) || !list_empty(&br->router_list))
		return nullptr;
	const br_mdb_port_entry *e = rcu_dereference(g->ports);
	const bridge_port *q = e ? e->port : nullptr;
	for (; e; e = rcu_dereference(e->next))
		if (e->unicast || e->port != q)
			return nullptr;
	*routers_only = !(ip[16] == 224 && ip[17] == 0 && ip[18] == 0);
	return q;
}

// The last steps of the bare path to port q's queue, the frame's source entry (if it is
// learned from) refreshed.
[[gnu::always_inline]] inline void
bare_send(sk_buff *skb, const bridge_port *q, bridge_fdb *from, unsigned long now,
	  net_device *brdev)
{
	if (from)
		from->updated = now;
	BR_INPUT_SKB_CB(skb)->brdev = brdev;
	skb->dev = q->dev;
	if (skb->ip_summed == CSUM_COMPLETE)
		skb->ip_summed = CSUM_NONE;
	skb->data -= ETH_HLEN;
	skb->len += ETH_HLEN;
	(void)dev_queue_xmit(skb);
}

// A group frame on the bare path (see forward_known), out of line: its lookups would
// crowd the unicast path's registers.
[[gnu::noinline]] bool
forward_known_group(sk_buff *skb, bridge_device *br, bridge_fdb *from, unsigned long now)
{
	const u8 *eth = eth_dest(skb);
	bool routers_only;
	const bridge_port *q;
	if (is_broadcast_ether_addr(eth) || is_link_local(eth) ||
	    !(q = known_group_port(br, skb, &routers_only)) || !bare_port_takes(q, skb))
		return false;
	bridge_input_record *cb = BR_INPUT_SKB_CB(skb);
	cb->snoop_control = 0;
	cb->routers_only = routers_only;
	bare_send(skb, q, from, now, br->dev);
	return true;
}

// The usual frame, in line in the receive handler, where it needs no saved registers: a
// frame on a forwarding port from a station known behind that port, with no bridge hook
// and no copy for the host, to a station known behind another port, or (a group frame) to
// the one member port of its group, that may send it. It takes the steps the general path
// would; a frame it declines goes there untouched, so every rule stays in one place.
[[gnu::always_inline]] inline bool
forward_known(sk_buff *skb)
{
	const u8 *eth = eth_dest(skb);
	const br_addr_words d = br_addr_words_of(eth);
	const br_addr_words s = br_addr_words_of(eth + ETH_ALEN);
	if (words_multicast(s) || !(s.head | s.tail) || skb_shared(skb) ||
	    skb->packet_type == PACKET_LOOPBACK || skb->protocol == ETH_P_PAE_NET)
		return false;
	bridge_port *p = static_cast<bridge_port *>(skb->dev->rx_handler_data);
	if (p->state != BR_STATE_FORWARDING || (p->flags & BR_ISOLATED) ||
	    !br_nf_forward_hooks_absent())
		return false;
	bridge_device *br = p->br;
	net_device *brdev = br->dev;
	if (brdev->flags & IFF_PROMISC)
		return false;
	const unsigned long now = jiffies;
	const unsigned long hold = bridge_hold_time(br);
	bridge_fdb *from = nullptr;
	if ((p->flags & BR_LEARNING) && hold) {
		from = bridge_fdb_find_words(br, s, 0);
		if (!from || from->dst != p || from->is_local)
			return false;
	}
	if (words_multicast(d))
		return forward_known_group(skb, br, from, now);
	bridge_fdb *to = bridge_fdb_find_words(br, d, 0);
	if (!to || to->is_local || bridge_fdb_expired_at(to, hold, now) ||
	    !bare_port_takes(to->dst, skb))
		return false;
	to->used = now;
	bare_send(skb, to->dst, from, now, brdev);
	return true;
}

// Every frame the receive handler gets, by the rules in full.
[[gnu::noinline]] rx_handler_result
port_rx_general(sk_buff **pskb)
{
	sk_buff *skb = *pskb;
	if (skb->packet_type == PACKET_LOOPBACK)
		return RX_HANDLER_PASS;
	const br_addr_words source = br_addr_words_of(eth_source(skb));
	if (words_multicast(source) || !(source.head | source.tail)) {
		kfree_skb(skb);
		return RX_HANDLER_CONSUMED;
	}
	if (skb_shared(skb)) {
		sk_buff *clone = skb_clone(skb, GFP_ATOMIC);
		kfree_skb(skb);
		if (!clone)
			return RX_HANDLER_CONSUMED;
		*pskb = skb = clone;
	}
	bridge_port *p = br_port_get(skb->dev);
	bridge_device *br = p->br;
	const u8 *dest = eth_dest(skb);

	if (is_link_local(dest)) {
		const unsigned group = dest[5];
		if (group == 1) {	// pause frames are the link's own business
			kfree_skb(skb);
			return RX_HANDLER_CONSUMED;
		}
		const bool forward = group == 0 ? br->stp_enabled == BR_NO_STP
						: (br->group_fwd_mask >> group) & 1;
		if (!forward)
			return keep_for_host(pskb, p);
	}

	switch (p->state) {
	case BR_STATE_FORWARDING:
	case BR_STATE_LEARNING:
		if (br_nf_forward_hooks_absent()) {
			(void)frame_finish<true>(skb, p, source);
			return RX_HANDLER_CONSUMED;
		}
		if (ether_addr_equal(br->dev->dev_addr, dest))
			skb->packet_type = PACKET_HOST;
		if (br_nf_hook_thresh(NF_BR_PRE_ROUTING, skb, skb->dev, nullptr,
				      br_handle_frame_finish) == 1)
			(void)br_handle_frame_finish(skb);
		return RX_HANDLER_CONSUMED;
	case BR_STATE_DISABLED:
		if (ether_addr_equal(br->dev->dev_addr, dest))
			skb->packet_type = PACKET_HOST;
		(void)br_nf_hook(NF_BR_PRE_ROUTING, skb, skb->dev, nullptr, disabled_port_finish);
		return RX_HANDLER_CONSUMED;
	default:
		kfree_skb(skb);
		return RX_HANDLER_CONSUMED;
	}
}

} // namespace

int
br_handle_frame_finish(sk_buff *skb)
{
	return frame_finish<false>(skb, br_port_get(skb->dev), {});
}

rx_handler_result
bridge_port_rx_handler(sk_buff **pskb)
{
	if (forward_known(*pskb))
		return RX_HANDLER_CONSUMED;
	return port_rx_general(pskb);
}

} // namespace kernel
