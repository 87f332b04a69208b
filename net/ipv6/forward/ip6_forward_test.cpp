// Forwarded packets: the frames that leave, and the next hop's neighbour entry (a route
// sends to the entry the table holds for its next hop now, not to one it used before).
#include <kernel/irq/bottom_half.h>
#include <kernel/ktest.h>
#include <kernel/net/dev/dev_rx.h>
#include <kernel/net/ipv6/ip6_fib.h>
#include <kernel/net/ipv6/ip6_route.h>
#include <kernel/net/ipv6/ipv6_device.h>
#include <kernel/net/core/skb_queue.h>

#include "../ipv6_test_frames.h"
#include "../route/route_link_fixture.h"
#include "ip6_forward_fixture.h"

namespace kernel {

namespace {

using namespace ip6_forward_test;
using ipv6_test::frame_copying_ops;
using ipv6_test::sent_frame;

struct sent_frames {
	int count;
	u8 dest_mac[ETH_ALEN];
	const net_device *dev;
};
sent_frames sent;

int
capturing_xmit(sk_buff *skb, net_device *)
{
	sent.count++;
	memcpy(sent.dest_mac, skb->data, ETH_ALEN);
	sent.dev = skb->dev;
	consume_skb(skb);
	return NETDEV_TX_OK;
}

const netdev_operations capturing_ops = {.start_xmit = capturing_xmit};

void
forward_one(net_device *in)
{
	sk_buff *skb = forward_frame(in);
	if (!skb)
		return;
	local_bh_disable();
	(void)netif_receive_skb(skb);
	local_bh_enable();
}

} // namespace

KTEST(ipv6_forward, the_last_flows_answer_gives_way_to_table_changes_expiry_and_devices)
{
	ipv6_link_fixture in, out, other;
	KTEST_ASSERT(in.dev && out.dev && other.dev && in.state() && out.state() && other.state());
	KTEST_ASSERT(route_out(out.dev) == 0);
	KTEST_ASSERT(neighbour_resolved(out.dev) && neighbour_resolved(other.dev));
	const int forwarding = init_net.ipv6.devconf_all->forwarding;
	init_net.ipv6.devconf_all->forwarding = 1;
	const netdev_operations *out_ops = out.dev->netdev_ops, *other_ops = other.dev->netdev_ops;
	out.dev->netdev_ops = &capturing_ops;
	other.dev->netdev_ops = &capturing_ops;
	const fib6_netns *fib = init_net.ipv6.fib6;
	ipv6_route *host = nullptr;
	enum change { none, host_route, host_route_expires };
	// Each step changes the routes (or not), then forwards one packet from a device. A
	// flow's first packet makes the route's clone, its second is remembered, and from its
	// third the slot that answered is asked first.
	const struct {
		const char *name;
		change before;
		net_device *from;
		net_device *leaves_by;
		bool remembered;	// answered by the slot of the device's flow
	} steps[] = {
		{"first packet", none, in.dev, out.dev, false},
		{"second packet", none, in.dev, out.dev, false},
		{"the same flow again", none, in.dev, out.dev, true},
		{"a host route added", host_route, in.dev, other.dev, false},
		{"the host route again", none, in.dev, other.dev, false},
		{"the host route a third time", none, in.dev, other.dev, true},
		{"the host route's lifetime ran out", host_route_expires, in.dev, out.dev, false},
		{"from another device", none, other.dev, out.dev, false},
		{"from another device again", none, other.dev, out.dev, true},
		{"back on the first", none, in.dev, out.dev, false},
		{"the first again", none, in.dev, out.dev, true},
	};
	sent = {};
	for (const auto &s : steps) {
		if (s.before == host_route) {
			if (main_route_add(dest, 128, other.dev) || !(host = main_route(dest, 128)))
				ktest_fail(ktest_self, __FILE__, __LINE__, "%s: no route", s.name);
		} else if (s.before == host_route_expires && host) {
			host->base.expires = jiffies - 1;
			host->flags |= RTF_EXPIRES;
		}
		const int frames = sent.count;
		forward_one(s.from);
		if (sent.count != frames + 1 || sent.dev != s.leaves_by)
			ktest_fail(ktest_self, __FILE__, __LINE__, "%s: %d frames, by %s", s.name,
				   sent.count - frames, sent.dev ? sent.dev->name : "none");
		const ipv6_route_memo *last = fib->last_input;
		if (s.remembered && (!last || last->key[1] != u32(s.from->ifindex)))
			ktest_fail(ktest_self, __FILE__, __LINE__, "%s: not remembered", s.name);
	}
	if (host) {
		host->flags &= ~RTF_EXPIRES;
		dst_hold(&host->base);
		KTEST_EXPECT_EQ(ipv6_route_delete(host), 0);
	}
	out.dev->netdev_ops = out_ops;
	other.dev->netdev_ops = other_ops;
	init_net.ipv6.devconf_all->forwarding = forwarding;
	(void)neigh_ifdown(&ndisc_table, out.dev);
	(void)neigh_ifdown(&ndisc_table, other.dev);
}

KTEST(ipv6_forward, frames_leave_whole_whatever_their_room_alignment_and_sharing)
{
	// The link header goes in front by whole words only where the IPv6 header sits on a
	// word; the packet is written in place only where it has the room and its data alone.
	static const struct {
		const char *name;
		unsigned headroom;	// in front of the frame as received
		bool cloned;		// another holder shares the data
	} rows[] = {
		{"as a driver leaves it", driver_headroom, false},
		{"the IPv6 header on a half word", NET_SKB_PAD, false},
		{"the IPv6 header on an odd byte", NET_SKB_PAD + 1, false},
		{"no room for the next link's header", 0, false},
		{"the data shared with a clone", driver_headroom, true},
	};
	ipv6_link_fixture in, out;
	KTEST_ASSERT(in.dev && out.dev && in.state() && out.state());
	KTEST_ASSERT(route_out(out.dev) == 0 && neighbour_resolved(out.dev));
	const int forwarding = init_net.ipv6.devconf_all->forwarding;
	init_net.ipv6.devconf_all->forwarding = 1;
	const netdev_operations *ops = out.dev->netdev_ops;
	out.dev->netdev_ops = &frame_copying_ops;
	sent_frame = {};
	for (const auto &r : rows) {
		sk_buff *skb = forward_frame(in.dev, r.headroom);
		if (!skb) {
			ktest_fail(ktest_self, __FILE__, __LINE__, "%s: no frame", r.name);
			continue;
		}
		u8 received[40];
		memcpy(received, skb->data, sizeof(received));
		sk_buff *clone = r.cloned ? skb_clone(skb, GFP_KERNEL) : nullptr;
		const int frames = sent_frame.count;
		local_bh_disable();
		(void)netif_receive_skb(skb);
		local_bh_enable();
		u8 expected[ETH_HLEN + 40];
		memcpy(expected, next_hop_mac, ETH_ALEN);
		memcpy(expected + ETH_ALEN, out.dev->dev_addr, ETH_ALEN);
		expected[12] = 0x86;
		expected[13] = 0xdd;
		memcpy(expected + ETH_HLEN, received, sizeof(received));
		expected[ETH_HLEN + 7]--;	// the hop limit
		if (sent_frame.count != frames + 1 || sent_frame.len != ETH_HLEN + packet_len ||
		    memcmp(sent_frame.bytes, expected, sizeof(expected)) != 0)
			ktest_fail(ktest_self, __FILE__, __LINE__, "%s: %d frames of %u bytes, hop "
				   "limit %u", r.name, sent_frame.count - frames, sent_frame.len,
				   sent_frame.bytes[ETH_HLEN + 7]);
		if (clone) {
			// The clone's packet is as it came.
			if (memcmp(clone->data, received, sizeof(received)) != 0)
				ktest_fail(ktest_self, __FILE__, __LINE__, "%s: the clone changed",
					   r.name);
			kfree_skb(clone);
		}
	}
	out.dev->netdev_ops = ops;
	init_net.ipv6.devconf_all->forwarding = forwarding;
	(void)neigh_ifdown(&ndisc_table, out.dev);
}

KTEST(ipv6_forward, each_check_stops_or_passes_a_packet_with_its_counter)
{
	// Packets that the usual way must leave to the checked one, and one that it takes.
	static constexpr in6_addr link_local = {{{0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
						  0, 0, 0, 1}}};
	static constexpr in6_addr unique_local = {{{0xfd, 0x00, 0, 0x61, 0, 0, 0, 0, 0, 0, 0,
						    0, 0, 0, 0, 1}}};
	static const struct {
		const char *name;
		int forwarding;
		int proxy_ndp;
		u8 hop_limit;
		const in6_addr *saddr;	// null: the fixture's global source
		bool leaves;		// one frame out with the hop limit one less
		ipv6_stat counted;	// moves by one
	} rows[] = {
		{"the usual packet", 1, 0, 64, nullptr, true, IPSTATS6_OUTFORWDATAGRAMS},
		{"forwarding off", 0, 0, 64, nullptr, false, IPSTATS6_INADDRERRORS},
		{"hop limit 1", 1, 0, 1, nullptr, false, IPSTATS6_INHDRERRORS},
		{"hop limit 2", 1, 0, 2, nullptr, true, IPSTATS6_OUTFORWDATAGRAMS},
		{"a link-local source", 1, 0, 64, &link_local, false, IPSTATS6_INADDRERRORS},
		{"a unique-local source", 1, 0, 64, &unique_local, true, IPSTATS6_OUTFORWDATAGRAMS},
		{"proxied neighbours on, none for this one", 1, 1, 64, nullptr, true,
		 IPSTATS6_OUTFORWDATAGRAMS},
	};
	ipv6_link_fixture in, out;
	KTEST_ASSERT(in.dev && out.dev && in.state() && out.state());
	KTEST_ASSERT(route_out(out.dev) == 0 && neighbour_resolved(out.dev));
	inet6_device_config *all = init_net.ipv6.devconf_all;
	const int forwarding = all->forwarding, proxy_ndp = all->proxy_ndp;
	const netdev_operations *ops = out.dev->netdev_ops;
	out.dev->netdev_ops = &frame_copying_ops;
	sent_frame = {};
	for (const auto &r : rows) {
		sk_buff *skb = forward_frame(in.dev);
		if (!skb) {
			ktest_fail(ktest_self, __FILE__, __LINE__, "%s: no frame", r.name);
			continue;
		}
		u8 *h = skb->data;
		h[7] = r.hop_limit;
		if (r.saddr)
			memcpy(h + 8, r.saddr, 16);
		all->forwarding = r.forwarding;
		all->proxy_ndp = r.proxy_ndp;
		const u64 before = init_net.ipv6.mib->ipv6[r.counted];
		const int frames = sent_frame.count;
		local_bh_disable();
		(void)netif_receive_skb(skb);
		local_bh_enable();
		const int out_frames = sent_frame.count - frames;
		const bool sent_ok = r.leaves ? out_frames == 1 && sent_frame.bytes[ETH_HLEN + 7] ==
									    r.hop_limit - 1
					      : out_frames == 0;
		const u64 moved = init_net.ipv6.mib->ipv6[r.counted] - before;
		if (!sent_ok || moved != 1)
			ktest_fail(ktest_self, __FILE__, __LINE__, "%s: %d frames, hop limit %u, "
				   "counter moved by %u", r.name, out_frames,
				   sent_frame.bytes[ETH_HLEN + 7], unsigned(moved));
	}
	all->forwarding = forwarding;
	all->proxy_ndp = proxy_ndp;
	out.dev->netdev_ops = ops;
	(void)neigh_ifdown(&ndisc_table, out.dev);
}

KTEST(ipv6_forward, packets_go_to_the_entry_the_table_holds_for_the_next_hop_now)
{
	static constexpr u8 other_mac[ETH_ALEN] = {0x02, 0x00, 0x5e, 0x30, 0x00, 0x63};
	// Each step changes the next hop's entry (or not), then forwards one packet.
	static const struct {
		const char *name;
		bool flush;		// the device's entries go first
		const u8 *mac;		// then a permanent entry at mac; null: none
		int frames;		// frames on the wire after the packet
		const u8 *sent_to;
		bool stale = false;	// the same entry turned stale, which sends only by ndisc
	} steps[] = {
		{"first packet", false, next_hop_mac, 1, next_hop_mac},
		{"same entry again", false, nullptr, 2, next_hop_mac},
		{"same entry, stale", false, nullptr, 3, next_hop_mac, true},
		{"entry replaced", true, other_mac, 4, other_mac},
		{"entry gone: resolution starts", true, nullptr, 4, other_mac},
	};
	ipv6_link_fixture in, out;
	KTEST_ASSERT(in.dev && out.dev && in.state() && out.state());
	KTEST_ASSERT(route_out(out.dev) == 0);
	const int forwarding = init_net.ipv6.devconf_all->forwarding;
	init_net.ipv6.devconf_all->forwarding = 1;
	const netdev_operations *ops = out.dev->netdev_ops;
	out.dev->netdev_ops = &capturing_ops;
	sent = {};
	for (const auto &s : steps) {
		if (s.flush)
			(void)neigh_ifdown(&ndisc_table, out.dev);
		if (s.mac && !neighbour_resolved(out.dev, s.mac))
			ktest_fail(ktest_self, __FILE__, __LINE__, "%s: no entry", s.name);
		if (s.stale) {
			neighbour *n = neigh_lookup(&ndisc_table, &dest, out.dev);
			KTEST_ASSERT(n);
			(void)neigh_update(n, next_hop_mac, NUD_STALE,
					   NEIGH_UPDATE_F_OVERRIDE | NEIGH_UPDATE_F_ADMIN);
			neigh_put(n);
		}
		const u32 lookups = ndisc_table.stats.lookups, hits = ndisc_table.stats.hits;
		forward_one(in.dev);
		if (sent.count != s.frames || memcmp(sent.dest_mac, s.sent_to, ETH_ALEN) != 0)
			ktest_fail(ktest_self, __FILE__, __LINE__, "%s: %d frames, last to %02x",
				   s.name, sent.count, sent.dest_mac[5]);
		// Every packet is one lookup of the table, and a hit while the entry is there.
		const bool entry = !s.flush || s.mac;
		const u32 looked = ndisc_table.stats.lookups - lookups;
		const u32 found = ndisc_table.stats.hits - hits;
		if (entry ? looked != 1 || found != 1 : looked < 1)
			ktest_fail(ktest_self, __FILE__, __LINE__, "%s: %u lookups, %u hits",
				   s.name, looked, found);
	}
	// The last packet waits on a new entry of its own.
	neighbour *n = neigh_lookup(&ndisc_table, &dest, out.dev);
	KTEST_ASSERT(n);
	KTEST_EXPECT_EQ(n->state, NUD_INCOMPLETE);
	KTEST_EXPECT_EQ(skb_queue_len(&n->pending_queue), 1u);
	// It came by the remembered input route, which a packet borrows only for the softirq:
	// waiting past it, it holds a reference of its own.
	if (sk_buff *waiting = skb_peek(&n->pending_queue))
		KTEST_EXPECT(waiting->dst_ref && !(waiting->dst_ref & 1));
	neigh_put(n);
	out.dev->netdev_ops = ops;
	init_net.ipv6.devconf_all->forwarding = forwarding;
	(void)neigh_ifdown(&ndisc_table, out.dev);
	// The devices go with the fixtures: a route still holding an entry (and so the
	// device) would keep the unregistration waiting.
}

} // namespace kernel

namespace kernel {

namespace {

// A packet to daddr sent through route as the forward path hands it on.
void
send_through(dst *route, const in6_addr &daddr)
{
	sk_buff *skb = alloc_skb(NET_SKB_PAD + 40, GFP_KERNEL);
	if (!skb)
		return;
	skb_reserve(skb, NET_SKB_PAD);
	u8 *h = skb_put(skb, 40);
	memset(h, 0, 40);
	h[0] = 0x60;
	h[6] = 59;
	h[7] = 63;
	memcpy(h + 8, &source, 16);
	memcpy(h + 24, &daddr, 16);
	skb_reset_network_header(skb);
	skb->dev = route->dev;
	skb->dst_ref = reinterpret_cast<uintptr_t>(route) | 1;
	local_bh_disable();
	(void)route->output(nullptr, skb);
	local_bh_enable();
}

// Packet number i to daddr through route: it leaves as the i+1st frame, to mac, after one
// lookup of the table and one hit.
void
expect_sent_through(ktest_result *ktest_self, int line, dst *route, unsigned i,
		    const in6_addr &daddr, const u8 *mac)
{
	const u32 lookups = ndisc_table.stats.lookups, hits = ndisc_table.stats.hits;
	send_through(route, daddr);
	if (sent.count != int(i + 1) || memcmp(sent.dest_mac, mac, ETH_ALEN) != 0 ||
	    ndisc_table.stats.lookups - lookups != 1 || ndisc_table.stats.hits - hits != 1)
		ktest_fail(ktest_self, __FILE__, line,
			   "packet %u: %d frames, last to %02x, %u lookups, %u hits", i, sent.count,
			   sent.dest_mac[5], ndisc_table.stats.lookups - lookups,
			   ndisc_table.stats.hits - hits);
}

} // namespace

KTEST(ipv6_forward, a_route_to_a_prefix_sends_each_packet_to_its_own_next_hop)
{
	// Two next hops behind one route, their addresses differing in one word each way, so
	// that the entry the route used last is never taken for the other.
	static constexpr u8 mac_a[ETH_ALEN] = {0x02, 0x00, 0x5e, 0x30, 0x00, 0x71};
	static constexpr u8 mac_b[ETH_ALEN] = {0x02, 0x00, 0x5e, 0x30, 0x00, 0x72};
	static constexpr u8 mac_c[ETH_ALEN] = {0x02, 0x00, 0x5e, 0x30, 0x00, 0x73};
	constexpr in6_addr a = {{{0x20, 0x01, 0x0d, 0xb8, 0, 0x62, 0, 0, 0, 0, 0, 0xa, 0, 0, 0, 5}}};
	constexpr in6_addr b = {{{0x20, 0x01, 0x0d, 0xb8, 0, 0x62, 0, 0, 0, 0, 0, 0xb, 0, 0, 0, 5}}};
	constexpr in6_addr c = {{{0x20, 0x01, 0x0d, 0xb8, 0, 0x62, 0, 0, 0, 0, 0, 0xa, 0, 0, 0, 6}}};
	static const struct {
		const in6_addr *to;
		const u8 *mac;
	} order[] = {{&a, mac_a}, {&a, mac_a}, {&b, mac_b}, {&a, mac_a}, {&c, mac_c}, {&c, mac_c}};
	ipv6_link_fixture out;
	KTEST_ASSERT(out.dev && out.state());
	KTEST_ASSERT(route_out(out.dev) == 0);
	for (unsigned i = 2; i < sizeof(order) / sizeof(order[0]); i++)
		KTEST_ASSERT(neighbour_at(out.dev, *order[i].to, order[i].mac));
	ipv6_route *rt = rt6_lookup(&init_net, &a, nullptr, 0, false);
	KTEST_ASSERT(rt && rt->base.dev == out.dev && !(rt->flags & RTF_GATEWAY));
	const netdev_operations *ops = out.dev->netdev_ops;
	out.dev->netdev_ops = &capturing_ops;
	sent = {};
	for (unsigned i = 0; i < sizeof(order) / sizeof(order[0]); i++)
		expect_sent_through(ktest_self, __LINE__, &rt->base, i, *order[i].to, order[i].mac);
	out.dev->netdev_ops = ops;
	dst_release(&rt->base);
	(void)neigh_ifdown(&ndisc_table, out.dev);
}

KTEST(ipv6_forward, a_gateway_route_sends_every_packet_to_its_gateways_entry_now)
{
	// The destinations have entries of their own, which a gateway route never uses; its
	// gateway's entry is replaced under the entry the route remembers.
	static constexpr u8 gateway_mac[ETH_ALEN] = {0x02, 0x00, 0x5e, 0x30, 0x00, 0x81};
	static constexpr u8 new_gateway_mac[ETH_ALEN] = {0x02, 0x00, 0x5e, 0x30, 0x00, 0x82};
	static constexpr u8 own_mac[ETH_ALEN] = {0x02, 0x00, 0x5e, 0x30, 0x00, 0x83};
	constexpr in6_addr gateway = {{{0x20, 0x01, 0x0d, 0xb8, 0, 0x62, 0, 0, 0, 0, 0, 0, 0, 0,
					0, 0xfe}}};
	constexpr in6_addr behind = {{{0x20, 0x01, 0x0d, 0xb8, 0, 0x99}}};
	constexpr in6_addr d1 = {{{0x20, 0x01, 0x0d, 0xb8, 0, 0x99, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5}}};
	constexpr in6_addr d2 = {{{0x20, 0x01, 0x0d, 0xb8, 0, 0x99, 0, 0, 0, 0, 0, 0, 0, 0, 0, 6}}};
	static const struct {
		const in6_addr *to;
		const u8 *replace;	// the gateway's entry first becomes one at this address
		const u8 *mac;
	} order[] = {
		{&d1, nullptr, gateway_mac},
		{&d1, nullptr, gateway_mac},
		{&d2, nullptr, gateway_mac},
		{&d1, new_gateway_mac, new_gateway_mac},
		{&d2, nullptr, new_gateway_mac},
	};
	ipv6_link_fixture out;
	KTEST_ASSERT(out.dev && out.state());
	KTEST_ASSERT(route_out(out.dev) == 0);
	KTEST_ASSERT(main_route_add(behind, 64, out.dev, &gateway) == 0);
	KTEST_ASSERT(neighbour_at(out.dev, gateway, gateway_mac));
	KTEST_ASSERT(neighbour_at(out.dev, d1, own_mac) && neighbour_at(out.dev, d2, own_mac));
	ipv6_route *rt = rt6_lookup(&init_net, &d1, nullptr, 0, false);
	KTEST_ASSERT(rt && rt->base.dev == out.dev && (rt->flags & RTF_GATEWAY));
	const netdev_operations *ops = out.dev->netdev_ops;
	out.dev->netdev_ops = &capturing_ops;
	sent = {};
	for (unsigned i = 0; i < sizeof(order) / sizeof(order[0]); i++) {
		if (order[i].replace) {
			(void)neigh_ifdown(&ndisc_table, out.dev);
			if (!neighbour_at(out.dev, gateway, order[i].replace))
				ktest_fail(ktest_self, __FILE__, __LINE__, "packet %u: no entry", i);
		}
		expect_sent_through(ktest_self, __LINE__, &rt->base, i, *order[i].to, order[i].mac);
	}
	out.dev->netdev_ops = ops;
	dst_release(&rt->base);
	(void)neigh_ifdown(&ndisc_table, out.dev);
}

} // namespace kernel
