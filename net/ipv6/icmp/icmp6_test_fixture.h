// The ICMPv6 cases' link: a registered test link with a route to 2001:db8::/64 (whose
// preferred source stands for address selection) and the local route of own_addr, packets
// as received on it, and every message sent caught at post-routing.
#pragma once

#include <kernel/checksum.h>
#include <kernel/errno.h>
#include <kernel/irq/bottom_half.h>
#include <kernel/ktest.h>
#include <kernel/net/dev/etherdevice.h>
#include <kernel/net/udp/ipv6_udp.h>
#include <kernel/net/ipv6/ndisc.h>
#include <kernel/net/core/neighbour.h>
#include <kernel/net/netfilter/netfilter.h>
#include <kernel/time/timer.h>
#include <uapi/net/netfilter.h>

#include "../ipv6_test_frames.h"
#include "../route/route_link_fixture.h"

namespace kernel::icmp6_test {

using namespace ipv6_test;

inline constexpr in6_addr selected_addr = addr6(0x2001, 0xdb8, 0, 0, 0, 0, 0, 0x99);
inline constexpr in6_addr host_route_addr = addr6(0x2001, 0xdb8, 1, 0, 0, 0, 0, 5);
inline constexpr in6_addr group_addr = addr6(0xff02, 0, 0, 0, 0, 0, 0, 1);
inline constexpr in6_addr unspecified_addr = {};
inline constexpr in6_addr prefix64 = addr6(0x2001, 0xdb8, 0, 0, 0, 0, 0, 0);

// What left through post-routing, from its IPv6 header.
struct capture_state {
	int count;
	unsigned len;
	u32 mark;
	u32 priority;
	u16 vlan_tag;
	u16 tc_class_index;
	const sock *owner;
	const dst *route;
	u8 bytes[2200];
};
inline capture_state out;

inline u32
capture(const nf_hook *, sk_buff *skb, net_device *, net_device *, nf_okfn)
{
	out.count++;
	out.mark = skb->mark;
	out.priority = skb->priority;
	out.vlan_tag = skb->vlan_tag;
	out.tc_class_index = skb->tc_class_index;
	out.owner = skb->sock;
	out.route = skb_dst(skb);
	const int nh = int(skb->l3_off) - int(skb->data - skb->head);
	out.len = skb->len - unsigned(nh);
	const unsigned n = out.len < sizeof(out.bytes) ? out.len : sizeof(out.bytes);
	if (skb_copy_bits(skb, nh, out.bytes, int(n)))
		out.len = 0;
	kfree_skb(skb);
	return NF_STOLEN;
}

inline nf_hook post_routing_taker = {
	.hook = capture,
	.pf = NFPROTO_IPV6,
	.hooknum = NF_INET_POST_ROUTING,
	.priority = NF_IP_PRI_FIRST,
};

inline const in6_addr &
out_saddr()
{
	return *reinterpret_cast<const in6_addr *>(out.bytes + 8);
}

inline const in6_addr &
out_daddr()
{
	return *reinterpret_cast<const in6_addr *>(out.bytes + 24);
}

// The captured packet is ICMPv6 with a checksum that verifies over its whole message.
inline bool
out_checksum_ok()
{
	if (out.len < 48 || out.len > sizeof(out.bytes) || out.bytes[6] != NEXTHDR_ICMP)
		return false;
	const u32 len = out.len - 40;
	return csum_ipv6_magic(&out_saddr(), &out_daddr(), len, NEXTHDR_ICMP,
			       csum_partial(out.bytes + 40, len, 0)) == 0;
}

inline u32
icmp_counter(const inet6_device *idev, icmpv6_stat f)
{
	return idev ? idev->stats.icmpv6[f] : init_net.ipv6.mib->icmpv6[f];
}

inline u32
icmp_type_counter(const inet6_device *idev, bool sent, u8 type)
{
	const unsigned i = (sent ? 256u : 0u) + type;
	return idev ? idev->stats.icmpv6msg[i] : init_net.ipv6.mib->icmpv6msg[i];
}

// A packet as received on dev: IPv6 header, then body (whose checksum field at csum_at is
// filled for an ICMPv6 body unless told otherwise).
struct packet_spec {
	const in6_addr *saddr = &peer_addr;
	const in6_addr *daddr = &own_addr;
	u8 nexthdr = NEXTHDR_ICMP;
	u8 tclass = 0;
	u32 packet_type = PACKET_HOST;
	bool fill_checksum = true;
	bool corrupt_checksum = false;
};

// Fills the checksum field of the ICMPv6 message of len bytes at msg, from spec's source to
// its destination (corrupt when asked).
inline void
fill_checksum(u8 *msg, unsigned len, const packet_spec &spec)
{
	msg[2] = msg[3] = 0;
	u16 sum = csum_ipv6_magic(spec.saddr, spec.daddr, len, NEXTHDR_ICMP,
				  csum_partial(msg, len, 0));
	if (spec.corrupt_checksum)
		sum = u16(sum ^ 0x0101);
	memcpy(msg + 2, &sum, 2);
}

inline sk_buff *
packet(net_device *dev, dst *route, const packet_spec &spec, const u8 *body, unsigned len)
{
	sk_buff *skb = alloc_skb(sizeof(ipv6hdr) + len + 128, GFP_KERNEL);
	if (!skb)
		return nullptr;
	skb_reserve(skb, NET_SKB_PAD);
	u8 *p = skb_put(skb, sizeof(ipv6hdr) + len);
	memset(p, 0, sizeof(ipv6hdr));
	p[0] = u8(0x60 | spec.tclass >> 4);
	p[1] = u8(spec.tclass << 4);
	put_be16(u16(len), p + 4);
	p[6] = spec.nexthdr;
	p[7] = 64;
	memcpy(p + 8, spec.saddr, 16);
	memcpy(p + 24, spec.daddr, 16);
	memcpy(p + 40, body, len);
	if (spec.nexthdr == NEXTHDR_ICMP && spec.fill_checksum && len >= 4)
		fill_checksum(p + 40, len, spec);
	skb->dev = dev;
	skb->protocol = cpu_to_be16(0x86dd);
	skb->packet_type = spec.packet_type & 7;
	skb_reset_network_header(skb);
	if (route) {
		dst_hold(route);
		skb->dst_ref = reinterpret_cast<uintptr_t>(route);
	}
	return skb;
}

// The link, its routes, the local route of own_addr, the capture, and limits that only
// the rate-limit case tightens.
struct icmp6_fixture {
	ipv6_link_fixture link;
	dst *local = nullptr;
	bool ok = false;
	int saved_ratelimit = init_net.ipv6.sysctl_icmpv6_time;
	int saved_per_sec = init_net.ipv4.sysctl_icmp_msgs_per_sec;
	int saved_burst = init_net.ipv4.sysctl_icmp_msgs_burst;

	icmp6_fixture()
	{
		if (!link.dev || nf_register_hook(&post_routing_taker))
			return;
		link.state()->cnf.hop_limit = 64;
		if (add_route(prefix64, 64) || add_route(host_route_addr, 128))
			return;
		ipv6_route *rt64 = main_route(prefix64, 64);
		ipv6_route *rt128 = main_route(host_route_addr, 128);
		if (!rt64 || !rt128)
			return;
		// Stands in for source selection: the source every error without one gets.
		rt64->prefsrc = {selected_addr, 128};
		rt128->prefsrc = {selected_addr, 128};
		local = ipv6_local_route_alloc(link.state(), &own_addr, false);
		if (IS_ERR(local)) {
			local = nullptr;
			return;
		}
		init_net.ipv6.sysctl_icmpv6_time = 0;
		init_net.ipv4.sysctl_icmp_msgs_per_sec = 1000000;
		init_net.ipv4.sysctl_icmp_msgs_burst = 1000000;
		msleep(30);	// the global budget refills after two ticks
		ok = true;
	}
	~icmp6_fixture()
	{
		init_net.ipv6.sysctl_icmpv6_time = saved_ratelimit;
		init_net.ipv4.sysctl_icmp_msgs_per_sec = saved_per_sec;
		init_net.ipv4.sysctl_icmp_msgs_burst = saved_burst;
		// Never in the tree, so the collector frees it once this last reference goes.
		if (local) {
			ipv6_route_free_unlinked(reinterpret_cast<ipv6_route *>(local));
			dst_release(local);
		}
		nf_unregister_hook(&post_routing_taker);
	}
	int add_route(const in6_addr &prefix, int len)
	{
		return main_route_add(prefix, len, link.dev);
	}
	int delete_route(const in6_addr &prefix, int len)
	{
		ipv6_route *rt = main_route(prefix, len);
		if (!rt)
			return -ENOENT;
		dst_hold(&rt->base);	// the reference the delete drops
		rtnl_lock();
		const int err = ipv6_route_delete(rt);
		rtnl_unlock();
		return err;
	}
	void receive(sk_buff *skb)
	{
		local_bh_disable();
		(void)ipv6_receive(skb, link.dev, &ipv6_ethertype_handler, link.dev);
		local_bh_enable();
	}
	// Asks for an error about the invoking packet as a packet path would.
	void error_about(sk_buff *skb, u8 type, u8 code, u32 info)
	{
		local_bh_disable();
		icmpv6_send(skb, type, code, info);
		local_bh_enable();
		kfree_skb(skb);
	}
};

// The fixture's local route in the local table, as an address's is, so that requests
// without a route find it as frames off the wire do.
struct local_route_in_table {
	icmp6_fixture *f;
	bool ok = false;

	explicit local_route_in_table(icmp6_fixture *fixture) : f(fixture)
	{
		dst_hold(f->local);
		ok = ipv6_route_insert(reinterpret_cast<ipv6_route *>(f->local)) == 0;
		if (!ok)
			dst_release(f->local);
	}
	~local_route_in_table()
	{
		if (!ok)
			return;
		// Out of the tree, which frees it with its last reference; the fixture's goes here.
		(void)ipv6_route_delete(reinterpret_cast<ipv6_route *>(f->local));
		dst_release(f->local);
		f->local = nullptr;
	}
};

inline u8 body[2100];

inline constexpr u8 peer_mac[ETH_ALEN] = {0x02, 0x00, 0x5e, 0x30, 0x00, 0x41};

// The peer on the link's wire: its neighbour entry resolved to peer_mac (its header
// cached once a packet has used it), the link's driver replaced by ops, and no capture at
// post-routing, so that what is sent goes all the way to the driver.
struct peer_on_the_wire {
	icmp6_fixture *f;
	const netdev_operations *saved_ops;
	bool ok = false;

	peer_on_the_wire(icmp6_fixture *fixture, const netdev_operations *ops)
		: f(fixture), saved_ops(fixture->link.dev->netdev_ops)
	{
		nf_unregister_hook(&post_routing_taker);
		neighbour *n = neigh_create(&ndisc_table, &peer_addr, f->link.dev);
		if (IS_ERR(n))
			return;
		(void)neigh_update(n, peer_mac, NUD_PERMANENT,
				   NEIGH_UPDATE_F_OVERRIDE | NEIGH_UPDATE_F_ADMIN);
		neigh_put(n);
		f->link.dev->netdev_ops = ops;
		ok = true;
	}
	~peer_on_the_wire()
	{
		f->link.dev->netdev_ops = saved_ops;
		(void)neigh_ifdown(&ndisc_table, f->link.dev);
		(void)nf_register_hook(&post_routing_taker);	// the fixture's to take away
	}
	// An Echo Request of len bytes (body's) as its Ethernet frame arrives from the peer,
	// taken off the wire with the sum of its network packet, as the driver's summed copy
	// leaves it.
	sk_buff *echo_frame(unsigned len)
	{
		sk_buff *skb = packet(f->link.dev, nullptr, {}, body, len);
		if (!skb)
			return nullptr;
		u8 *eth = skb_push(skb, ETH_HLEN);
		memcpy(eth, f->link.dev->dev_addr, ETH_ALEN);
		memcpy(eth + ETH_ALEN, peer_mac, ETH_ALEN);
		eth[12] = 0x86;
		eth[13] = 0xdd;
		skb->protocol = eth_type_trans(skb, f->link.dev);
		skb->csum = csum_partial(skb->data, skb->len, 0);
		skb->ip_summed = CSUM_COMPLETE;
		skb->csum_by_software = 1;
		return skb;
	}
};

inline void
echo_request(unsigned len, u16 id, u16 seq)
{
	body[0] = ICMPV6_ECHO_REQUEST;
	body[1] = 0;
	put_be16(id, body + 4);
	put_be16(seq, body + 6);
	for (unsigned i = 8; i < len; i++)
		body[i] = u8(i * 7 + 3);
}

} // namespace kernel::icmp6_test
