// The output path on a test link whose route sends through ip6_output_hook: the header
// ip6_xmit writes (traffic class, flow label, hop limit, first hop of a routing header),
// the automatic flow label, the MTU refusal, and what becomes of packets past the
// post-routing hook, each checked against the counters it moves.
#include <kernel/errno.h>
#include <kernel/ktest.h>
#include <kernel/net/core/flow.h>
#include "exthdrs/ipv6_options.h"
#include "ipv6_output.h"
#include <kernel/net/netfilter/netfilter.h>
#include <lib/err.h>
#include <uapi/net/netfilter.h>
#include <uapi/netlink/rtnetlink.h>

#include "ipv6_test_frames.h"

namespace kernel {

namespace {

using namespace ipv6_test;

struct captured_state {
	int count;
	u8 header[40];
	unsigned len;
};
captured_state captured;

u32
capture(const nf_hook *, sk_buff *skb, net_device *, net_device *, nf_okfn)
{
	captured.count++;
	captured.len = skb->len;
	memcpy(captured.header, ipv6_hdr(skb), 40);
	kfree_skb(skb);
	return NF_STOLEN;
}

nf_hook post_routing_taker = {
	.hook = capture,
	.pf = NFPROTO_IPV6,
	.hooknum = NF_INET_POST_ROUTING,
	.priority = NF_IP_PRI_FIRST,
};

unsigned
mtu_1280(const dst *)
{
	return 1280;
}

dst_operations test_ops = {.family = 10, .mtu = mtu_1280};
u32 metrics[RTAX_MAX];

void
route_for_output(test_link *link)
{
	link->route.output = ip6_output_hook;
	link->route.ops = &test_ops;
	memset(metrics, 0, sizeof(metrics));
	link->route.metrics = reinterpret_cast<uintptr_t>(metrics);
	link->idev.cnf.hop_limit = 33;
}

// A transport segment of len bytes with the link's route attached.
sk_buff *
segment(test_link *link, unsigned len)
{
	sk_buff *skb = alloc_skb(len + 160, GFP_KERNEL);
	if (!skb)
		return nullptr;
	skb_reserve(skb, 160);
	memset(skb_put(skb, len), 0, len);
	skb->dst_ref = reinterpret_cast<uintptr_t>(&link->route) | 1;
	return skb;
}

flow_key
udp_flow(const in6_addr &daddr, u32 label = 0)
{
	flow_key fl{};
	fl.common.proto = NEXTHDR_UDP;
	memcpy(fl.u.ip6.saddr, &own_addr, 16);
	memcpy(fl.u.ip6.daddr, &daddr, 16);
	fl.u.ip6.flowlabel = cpu_to_be32(label);
	return fl;
}

int
xmit(sk_buff *skb, flow_key *fl, const ipv6_option_set *opt, u8 tclass)
{
	local_bh_disable();
	const int ret = ip6_xmit(nullptr, skb, fl, opt, tclass);
	local_bh_enable();
	return ret;
}

u32
label_of(const u8 *h)
{
	return static_cast<u32>(h[1] & 0xf) << 16 | static_cast<u32>(h[2]) << 8 | h[3];
}

// A set holding one type-0 routing header through 2001:db8::a1.
struct one_hop_set {
	ipv6_option_set head;
	u8 bytes[24];
};

} // namespace

KTEST(ipv6_output, the_header_ip6_xmit_writes)
{
	test_link link;
	KTEST_ASSERT(test_link_open(&link));
	route_for_output(&link);
	KTEST_EXPECT_EQ(nf_register_hook(&post_routing_taker), 0);

	captured = {};
	counters before = snapshot(&link);
	flow_key fl = udp_flow(peer_addr, 0x12345);
	KTEST_EXPECT_EQ(xmit(segment(&link, 100), &fl, nullptr, 0xb8), 0);
	KTEST_EXPECT_EQ(captured.count, 1);
	const u8 *h = captured.header;
	KTEST_EXPECT_EQ(h[0], 0x6b);
	KTEST_EXPECT_EQ(h[1] >> 4, 0x8);
	KTEST_EXPECT_EQ(label_of(h), 0x12345u);
	KTEST_EXPECT_EQ(get_be16(h + 4), 100);
	KTEST_EXPECT_EQ(h[6], NEXTHDR_UDP);
	KTEST_EXPECT_EQ(h[7], 33);			// the device's hop limit
	KTEST_EXPECT(memcmp(h + 8, &own_addr, 16) == 0);
	KTEST_EXPECT(memcmp(h + 24, &peer_addr, 16) == 0);
	const counter_delta sent[] = {{IPSTATS6_OUTREQUESTS, 1}, {IPSTATS6_OUTOCTETS, 140}};
	KTEST_EXPECT_EQ(unexpected_deltas(&link, before, sent, 2), 0);

	// The route's hop-limit metric comes first.
	metrics[RTAX_HOPLIMIT - 1] = 7;
	fl = udp_flow(peer_addr);
	KTEST_EXPECT_EQ(xmit(segment(&link, 8), &fl, nullptr, 0), 0);
	KTEST_EXPECT_EQ(captured.header[7], 7);
	metrics[RTAX_HOPLIMIT - 1] = 0;

	// Without a label of its own the flow gets one from the packet's hash.
	init_net.ipv6.sysctl_auto_flowlabels = 1;
	sk_buff *skb = segment(&link, 8);
	KTEST_ASSERT(skb);
	skb->flow_hash = 0xa1b2c3d4;
	fl = udp_flow(peer_addr);
	KTEST_EXPECT_EQ(xmit(skb, &fl, nullptr, 0), 0);
	const u32 v = 0xa1b2c3d4u ^ (0xa1b2c3d4u >> 12);
	KTEST_EXPECT_EQ(label_of(captured.header),
			((v >> 8) & 0xf) << 16 | ((v >> 16) & 0xff) << 8 | (v >> 24));

	// Without a hash the label comes from the packet as sent: the same for every packet
	// of one flow, whatever the buffer held where the header went.
	u32 labels[3];
	const in6_addr *peers[3] = {&peer_addr, &peer_addr, &own_addr};
	for (int i = 0; i < 3; i++) {
		skb = segment(&link, 8);
		KTEST_ASSERT(skb);
		memset(skb->data - sizeof(ipv6hdr), 0x5a + i, sizeof(ipv6hdr));
		fl = udp_flow(*peers[i]);
		KTEST_EXPECT_EQ(xmit(skb, &fl, nullptr, 0), 0);
		labels[i] = label_of(captured.header);
	}
	KTEST_EXPECT(labels[0] != 0);
	KTEST_EXPECT_EQ(labels[0], labels[1]);
	KTEST_EXPECT(labels[0] != labels[2]);
	init_net.ipv6.sysctl_auto_flowlabels = 0;

	// A routing header: the packet goes to its first hop, the final destination inside.
	one_hop_set set{};
	atomic_set(&set.head.refcnt, 1);
	set.bytes[1] = 2;		// one address
	set.bytes[3] = 1;
	memcpy(set.bytes + 8, &own_addr, 16);
	set.bytes[8 + 15] = 0xa1;
	set.head.srcrt = reinterpret_cast<ipv6_rt_hdr *>(set.bytes);
	set.head.opt_nflen = 24;
	set.head.tot_len = sizeof(set);
	fl = udp_flow(peer_addr);
	KTEST_EXPECT_EQ(xmit(segment(&link, 8), &fl, &set.head, 0), 0);
	KTEST_EXPECT_EQ(captured.header[6], NEXTHDR_ROUTING);
	KTEST_EXPECT_EQ(get_be16(captured.header + 4), 32);
	KTEST_EXPECT_EQ(captured.header[24 + 15], 0xa1);
	KTEST_EXPECT_EQ(captured.len, 72u);

	nf_unregister_hook(&post_routing_taker);
	test_link_close(&link);
}

KTEST(ipv6_output, what_becomes_of_packets_that_cannot_leave)
{
	test_link link;
	KTEST_ASSERT(test_link_open(&link));
	route_for_output(&link);

	// Too big for the route and not to be cut here.
	counters before = snapshot(&link);
	flow_key fl = udp_flow(peer_addr);
	KTEST_EXPECT_EQ(xmit(segment(&link, 1300), &fl, nullptr, 0), -EMSGSIZE);
	const counter_delta too_big[] = {{IPSTATS6_FRAGFAILS, 1}};
	KTEST_EXPECT_EQ(unexpected_deltas(&link, before, too_big, 1), 0);

	// A next hop not resolved yet: the packet waits in its new entry (the link has no
	// link-local address, so no solicitation leaves).
	before = snapshot(&link);
	fl = udp_flow(peer_addr);
	KTEST_EXPECT_EQ(xmit(segment(&link, 8), &fl, nullptr, 0), 0);
	const counter_delta unresolved[] = {{IPSTATS6_OUTREQUESTS, 1}, {IPSTATS6_OUTOCTETS, 48}};
	KTEST_EXPECT_EQ(unexpected_deltas(&link, before, unresolved, 2), 0);
	neighbour *n = neigh_lookup(&ndisc_table, &peer_addr, link.dev);
	KTEST_EXPECT(n && n->state == NUD_INCOMPLETE && skb_queue_len(&n->pending_queue) == 1);
	if (n)
		neigh_put(n);

	// Interface-local multicast never leaves an Ethernet device.
	const in6_addr node_local = addr6(0xff01, 0, 0, 0, 0, 0, 0, 1);
	before = snapshot(&link);
	fl = udp_flow(node_local);
	KTEST_EXPECT_EQ(xmit(segment(&link, 8), &fl, nullptr, 0), 0);
	const counter_delta mc[] = {{IPSTATS6_OUTREQUESTS, 1}, {IPSTATS6_OUTOCTETS, 48},
				    {IPSTATS6_OUTMCASTPKTS, 1}, {IPSTATS6_OUTMCASTOCTETS, 48}};
	KTEST_EXPECT_EQ(unexpected_deltas(&link, before, mc, 4), 0);

	// A device with IPv6 switched off sends nothing.
	link.idev.cnf.disable_ipv6 = 1;
	before = snapshot(&link);
	fl = udp_flow(peer_addr);
	KTEST_EXPECT_EQ(xmit(segment(&link, 8), &fl, nullptr, 0), 0);
	const counter_delta off[] = {{IPSTATS6_OUTREQUESTS, 1}, {IPSTATS6_OUTOCTETS, 48},
				     {IPSTATS6_OUTDISCARDS, 1}};
	KTEST_EXPECT_EQ(unexpected_deltas(&link, before, off, 3), 0);
	test_link_close(&link);
}

// A built packet gets its Payload Length before the local-output hook, which lets it on to
// post-routing or drops it; with no hook it goes straight on.
KTEST(ipv6_output, a_built_packet_gets_its_payload_length)
{
	test_link link;
	KTEST_ASSERT(test_link_open(&link));
	route_for_output(&link);
	KTEST_EXPECT_EQ(nf_register_hook(&post_routing_taker), 0);
	static const struct {
		const char *what;
		bool hook;
		u32 verdict;
		bool sent;
	} rows[] = {
		{"no local-output hook", false, NF_ACCEPT, true},
		{"the hook accepts", true, NF_ACCEPT, true},
		{"the hook drops", true, NF_DROP, false},
	};
	for (const auto &r : rows) {
		if (r.hook)
			KTEST_EXPECT_EQ(nf_register_hook(&local_out_judge), 0);
		sk_buff *skb = segment(&link, 60);
		KTEST_ASSERT(skb);
		skb_reset_network_header(skb);
		skb->data[0] = 0x60;
		put_be16(999, skb->data + 4);
		captured = {};
		local_out_seen = {r.verdict, 0, 0};
		local_bh_disable();
		const int ret = ip6_local_out(skb);
		local_bh_enable();
		if (r.hook)
			nf_unregister_hook(&local_out_judge);
		const bool hook_ok = r.hook ? local_out_seen.count == 1 &&
						      local_out_seen.payload_len == 20
					    : local_out_seen.count == 0;
		const bool sent_ok = r.sent ? ret == 0 && captured.count == 1 &&
						      get_be16(captured.header + 4) == 20
					    : ret < 0 && captured.count == 0;
		if (!hook_ok || !sent_ok)
			ktest_fail(ktest_self, __FILE__, __LINE__,
				   "%s: result %d, hook saw %d (length %u), %d sent", r.what, ret,
				   local_out_seen.count, local_out_seen.payload_len, captured.count);
	}
	nf_unregister_hook(&post_routing_taker);
	test_link_close(&link);
}

namespace {

// The peer's entry on dev, made when missing, put in state by the administrator with the
// link address ending in last.
void
set_peer_entry(net_device *dev, u8 state, u8 last)
{
	const u8 peer_mac[6] = {0x02, 0, 0x5e, 0, 0x53, last};
	neighbour *n = neigh_create(&ndisc_table, &ipv6_test::peer_addr, dev);
	if (IS_ERR(n))
		return;
	(void)neigh_update(n, peer_mac, state, NEIGH_UPDATE_F_OVERRIDE | NEIGH_UPDATE_F_ADMIN);
	neigh_put(n);
}

} // namespace

// Only a connected entry with a cached header is sent through in line; every other entry
// the lookup finds is the one that takes the packet, and its state steps run. Each packet
// counts one lookup of the table, in line or not.
KTEST(ipv6_output, the_next_hops_own_entry_takes_packets_it_cannot_send_at_once)
{
	using namespace ipv6_test;
	static const struct {
		const char *name;
		u8 state;		// 0: made by the first packet
		u8 then_state;		// set after the first packet when nonzero
		unsigned packets;
		u8 state_after;
		unsigned queued_after;
		int frames;
	} cases[] = {
		{"missing, then waiting", 0, 0, 2, NUD_INCOMPLETE, 2, 0},
		{"stale", NUD_STALE, 0, 1, NUD_DELAY, 0, 1},
		{"stale with its header cached", NUD_REACHABLE, NUD_STALE, 2, NUD_DELAY, 0, 2},
		{"permanent", NUD_PERMANENT, 0, 2, NUD_PERMANENT, 0, 2},
	};
	for (const auto &c : cases) {
		test_link link;
		KTEST_ASSERT(test_link_open(&link));
		route_for_output(&link);
		link.dev->netdev_ops = &counting_test_ops;
		test_device_start(link.dev);
		if (c.state)
			set_peer_entry(link.dev, c.state, 1);
		frames_sent = 0;
		u32 looked_up = 0;
		for (unsigned i = 0; i < c.packets; i++) {
			if (i == 1 && c.then_state)
				set_peer_entry(link.dev, c.then_state, 2);	// moved: stale
			flow_key fl = udp_flow(peer_addr);
			const u32 lookups = ndisc_table.stats.lookups;
			(void)xmit(segment(&link, 8), &fl, nullptr, 0);
			looked_up += ndisc_table.stats.lookups - lookups;
		}
		neighbour *n = neigh_lookup(&ndisc_table, &peer_addr, link.dev);
		KTEST_EXPECT(n);
		if (n) {
			if (n->state != c.state_after ||
			    skb_queue_len(&n->pending_queue) != c.queued_after ||
			    frames_sent != c.frames || looked_up != c.packets)
				ktest_fail(ktest_self, __FILE__, __LINE__,
					   "%s: state %#x, %u queued, %d sent, %u lookups", c.name,
					   n->state, skb_queue_len(&n->pending_queue), frames_sent,
					   looked_up);
			neigh_put(n);
		}
		(void)neigh_ifdown(&ndisc_table, link.dev);
		link.dev->ip6_ptr = nullptr;
		test_device_stop_free(link.dev);
	}
}

} // namespace kernel
