// Group frames entering the bridge: IGMP messages teach the database (reports join,
// leaves and group queries lower timers, general queries elect the querier and mark router
// ports), and the forwarding decision sends a group's frames only to its member ports and
// the router ports. A malformed IGMP frame is refused before any table update.
#include <kernel/errno.h>
#include <kernel/net/dev/etherdevice.h>
#include <kernel/net/ipv4/ip.h>
#include <kernel/net/core/skbuff.h>
#include <kernel/time/jiffies.h>
#include <lib/string.h>
#include <uapi/net/igmp.h>

#include "../br_forward.h"
#include "br_multicast.h"

namespace kernel {

namespace {

u16
be16_at(const u8 *p)
{
	return static_cast<u16>((p[0] << 8) | p[1]);
}

bool
v4_local_group(const u8 *a)
{
	return a[0] == 224 && a[1] == 0 && a[2] == 0;
}

// A report for a group outside 224.0.0.0/4 is malformed: it must teach nothing.
bool
v4_multicast(const u8 *a)
{
	return (a[0] & 0xF0) == 0xE0;
}

br_group_key
v4_key(const u8 *addr)
{
	br_group_key key{};
	memcpy(key.addr, addr, 4);
	key.proto = BR_PROTO_IPV4;
	return key;
}

bool
port_down(const bridge_port *p)
{
	return p && p->state == BR_STATE_DISABLED;
}

// An IGMPv3 maximum response code in ticks: codes from 128 are floating point.
unsigned long
v3_max_delay(u8 code)
{
	if (!code)
		return 1;
	unsigned long tenths = code < 128 ? code : ((code & 0x0Fu) | 0x10u) << (((code >> 4) & 7) + 3);
	return tenths * (HZ / 10);
}

int
igmp_query(bridge_device *br, bridge_port *p, sk_buff *skb, unsigned off, unsigned len)
	REQUIRES(br->multicast_lock)
{
	if (!netif_running(br->dev) || port_down(p))
		return 0;
	const u8 *ip = skb->data;
	const u8 *ig = ip + off;
	unsigned long max_delay;
	const u8 *group = ig + 4;
	bool general = !(group[0] | group[1] | group[2] | group[3]);
	if (len == 8) {
		max_delay = ig[1] * (HZ / 10);
		if (!ig[1]) {
			max_delay = 10 * HZ;
			general = true;
		}
	} else {
		if (len < 12)
			return -EINVAL;
		if (be16_at(ig + 10))
			return 0;
		max_delay = v3_max_delay(ig[1]);
	}
	if (general) {
		static const u8 all_hosts[4] = {224, 0, 0, 1};
		if (memcmp(ip + 16, all_hosts, 4))
			return -EINVAL;
		br_snoop_query_seen(br, p, v4_key(ip + 12), max_delay);
		return 0;
	}
	br_mdb_group *g = br_mdb_find(br->mdb, v4_key(group));
	if (g)
		br_snoop_lower_group_timers(g, jiffies + max_delay * br->multicast_last_member_count);
	return 0;
}

// The records' extent and groups are checked before any of them joins, so that a report
// running past its frame is refused whole instead of teaching its first records.
int
igmp_v3_report(bridge_device *br, bridge_port *p, sk_buff *skb, unsigned off, unsigned len,
	       const u8 *mac) REQUIRES(br->multicast_lock)
{
	const unsigned records = be16_at(skb->data + off + 6);
	for (int pass = 0; pass < 2; pass++) {
		unsigned at = 8;
		for (unsigned i = 0; i < records; i++) {
			if (at + 8 > len)
				return -EINVAL;
			const u8 *rec = skb->data + off + at;
			const unsigned sources = be16_at(rec + 2);
			if (at + 8 + 4 * sources > len)
				return -EINVAL;
			at += 8 + 4 * sources + 4 * rec[1];
			if (rec[0] < 1 || rec[0] > 6)
				continue;
			if (!v4_multicast(rec + 4))
				return -EINVAL;
			if (!pass || v4_local_group(rec + 4))
				continue;
			const int err = br_snoop_join(br, p, v4_key(rec + 4), mac);
			if (err)
				return err;
		}
	}
	return 0;
}

int
igmp_receive(bridge_device *br, bridge_port *p, sk_buff *skb, const u8 *mac)
{
	bridge_input_record *cb = BR_INPUT_SKB_CB(skb);
	if (!pskb_may_pull(skb, 20))
		return -EINVAL;
	const u8 *ip = skb->data;
	const unsigned ihl = ip[0] & 0x0F;
	if (ihl < 5 || (ip[0] >> 4) != 4)
		return -EINVAL;
	if (!pskb_may_pull(skb, ihl * 4))
		return -EINVAL;
	ip = skb->data;
	if (ip_fast_csum(ip, ihl))
		return -EINVAL;
	if (ip[9] != 2) {
		if (!v4_local_group(ip + 16))
			cb->routers_only = 1;
		return 0;
	}
	const unsigned total = be16_at(ip + 2);
	if (total > skb->len || total < ihl * 4)
		return -EINVAL;
	const unsigned off = ihl * 4;
	const unsigned len = total - off;
	if (len < 8 || !pskb_may_pull(skb, total))
		return -EINVAL;
	if (csum_fold(skb_checksum(skb, int(off), int(len), 0)))
		return -EINVAL;
	ip = skb->data;
	const u8 *ig = ip + off;
	cb->snoop_control = 1;
	spin_bh_guard guard(&br->multicast_lock);
	switch (ig[0]) {
	case IGMP_HOST_MEMBERSHIP_REPORT:
	case IGMPV2_HOST_MEMBERSHIP_REPORT:
		cb->routers_only = 1;
		if (!v4_multicast(ig + 4))
			return -EINVAL;
		if (v4_local_group(ig + 4))
			return 0;
		return br_snoop_join(br, p, v4_key(ig + 4), mac);
	case IGMPV3_HOST_MEMBERSHIP_REPORT:
		return igmp_v3_report(br, p, skb, off, len, mac);
	case IGMP_HOST_MEMBERSHIP_QUERY:
		return igmp_query(br, p, skb, off, len);
	case IGMP_HOST_LEAVE_MESSAGE:
		if (!v4_local_group(ig + 4))
			br_snoop_leave(br, p, v4_key(ig + 4), mac);
		return 0;
	default:
		return 0;
	}
}

using send_fn = void (*)(const bridge_port *to, sk_buff *skb, bool keep);

[[gnu::always_inline]] inline void
forward_to(const bridge_port *to, sk_buff *skb, bool keep)
{
	bridge_forward(to, skb, keep ? skb : nullptr);
}

void
deliver_to(const bridge_port *to, sk_buff *skb, bool keep)
{
	if (!keep) {
		br_deliver(to, skb);
		return;
	}
	if (sk_buff *clone = skb_clone(skb, GFP_ATOMIC))
		br_deliver(to, clone);
}

// A copy of the frame to one port, the frame itself to the last one.
void
send_to(const bridge_port **prev, const bridge_port *to, sk_buff *skb, send_fn send)
{
	if (*prev)
		send(*prev, skb, true);
	*prev = to;
}

// A host behind a port that turns multicast into unicast gets its own copy, addressed to
// it. The data is shared with the other copies, so the header is rewritten in a copy (a
// whole one: the Ethernet header lies in the headroom).
[[gnu::noinline]] void
send_unicast(const br_mdb_port_entry *e, sk_buff *skb, send_fn send)
{
	sk_buff *copy = skb_copy(skb, GFP_ATOMIC);
	if (!copy)
		return;
	memcpy(copy->head + copy->l2_off, e->mac, 6);
	send(e->port, copy, false);
}

// The group of the frame's destination: the IPv4 header's at 16, the IPv6 header's at 24.
[[gnu::always_inline]] inline br_mdb_group *
frame_group(bridge_device *br, sk_buff *skb)
{
	if (skb->protocol == BR_PROTO_IPV4) {
		if (!pskb_may_pull(skb, 20))
			return nullptr;
		u32 addr;
		__builtin_memcpy(&addr, skb->data + 16, 4);
		return br_mdb_find_v4(rcu_dereference_at(&br->mdb), addr);
	}
	br_group_key key{};
	key.proto = skb->protocol;
	{
		if (!pskb_may_pull(skb, 40))
			return nullptr;
		memcpy(key.addr, skb->data + 24, 16);
	}
	return br_mdb_find(rcu_dereference_at(&br->mdb), key);
}

// The group's member ports and the router ports, both in port order, merged so that each
// port gets one copy; prev is the port that gets the frame itself at the end. Out of line:
// the usual group frame meets no router port.
[[gnu::noinline]] const bridge_port *
merge_send(bridge_device *br, const br_mdb_port_entry *e, sk_buff *skb, send_fn send)
{
	const bridge_port *prev = nullptr;
	list_link *r = br->router_list.next;
	while (e || r != &br->router_list) {
		const bridge_port *rp =
			r != &br->router_list ? container_of(r, bridge_port, rlist) : nullptr;
		const bridge_port *port;
		if (e && (!rp || !br_port_order_before(rp, e->port))) {
			if (e->unicast) {
				send_unicast(e, skb, send);
				e = rcu_dereference(e->next);
				continue;
			}
			port = e->port;
			if (rp == port)
				r = r->next;
			e = rcu_dereference(e->next);
		} else {
			port = rp;
			r = r->next;
		}
		if (port != prev)
			send_to(&prev, port, skb, send);
	}
	return prev;
}

// Sends the frame to the group's member ports and the router ports; false when it must
// flood. Without router ports (the usual case) the members alone need no merge.
[[gnu::always_inline]] inline bool
snoop_send(bridge_device *br, sk_buff *skb, bool *local, send_fn send)
{
	const bridge_input_record *cb = BR_INPUT_SKB_CB(skb);
	if (br->multicast_disabled || cb->snoop_control ||
	    (skb->protocol != BR_PROTO_IPV4 && skb->protocol != BR_PROTO_IPV6))
		return false;
	br_mdb_group *g = frame_group(br, skb);
	if ((!g && !cb->routers_only) || !br_snoop_querier_present(br, skb->protocol))
		return false;
	if (local)
		*local = *local || (g && g->host_joined) || br_snoop_bridge_is_router(br);
	const bool keep = local && *local;
	const br_mdb_port_entry *e = g ? rcu_dereference(g->ports) : nullptr;
	const bridge_port *prev = nullptr;
	if (list_empty(&br->router_list)) {
		for (; e; e = rcu_dereference(e->next)) {
			if (e->unicast)
				send_unicast(e, skb, send);
			else if (e->port != prev)
				send_to(&prev, e->port, skb, send);
		}
	} else {
		prev = merge_send(br, e, skb, send);
	}
	if (prev)
		send(prev, skb, keep);
	else if (!keep)
		kfree_skb(skb);
	return true;
}

} // namespace

int
br_snoop_receive(bridge_device *br, bridge_port *p, sk_buff *skb)
{
	bridge_input_record *cb = BR_INPUT_SKB_CB(skb);
	cb->snoop_control = 0;
	cb->routers_only = 0;
	if (br->multicast_disabled)
		return 0;
	const u8 *mac = skb->head + skb->l2_off + 6;
	// The multicast lock is taken only for IGMP and MLD messages: group data frames are
	// only looked at.
	if (skb->protocol == BR_PROTO_IPV4)
		return igmp_receive(br, p, skb, mac);
	if (skb->protocol == BR_PROTO_IPV6)
		return br_snoop_mld_receive(br, p, skb, mac);
	return 0;
}

bool
br_snoop_forward(bridge_device *br, sk_buff *skb, bool *local)
{
	return snoop_send(br, skb, local, forward_to);
}

bool
br_snoop_host_xmit(bridge_device *br, sk_buff *skb)
{
	const u8 *eth = skb->head + skb->l2_off;
	if (is_broadcast_ether_addr(eth))
		return false;
	memcpy(&skb->protocol, eth + 12, 2);
	if (br_snoop_receive(br, nullptr, skb)) {
		br->dev->tx_dropped++;
		kfree_skb(skb);
		return true;
	}
	return snoop_send(br, skb, nullptr, deliver_to);
}

} // namespace kernel
