// A packet forwarded between two links passes each IPv4 hook point on its way: pre-routing,
// forward and post-routing see it once each while hooks are registered there, a forward
// hook that drops it keeps it from the output, and with the hooks gone it still leaves. It
// leaves for the link address of its next hop's current entry, whichever the route's last
// packet went through.
#include <kernel/irq/bottom_half.h>
#include <kernel/ktest.h>
#include <kernel/net/dev/dev_rx.h>
#include <kernel/net/ipv4/inetdevice.h>
#include <kernel/net/ipv4/ip_fib.h>
#include <kernel/net/ipv4/ipv4_mib.h>
#include <kernel/net/core/neighbour.h>
#include <kernel/net/netfilter/netfilter.h>
#include <kernel/net/ipv4/route.h>
#include <kernel/net/netlink/rtnl_lock.h>
#include <kernel/net/core/socket.h>
#include <lib/netlink.h>
#include <lib/string.h>
#include <ktest/inet_test_link.h>
#include <ktest/net_test_device.h>
#include <uapi/net/in.h>
#include <uapi/net/netfilter.h>
#include <uapi/netlink/rtnetlink.h>
#include <uapi/net/sockaddr.h>

#include "icmp/icmp_test_frames.h"
#include "route/input_memo.h"
#include "route/route_test_links.h"

namespace kernel {

namespace {

constexpr u8 next_hop_mac[ETH_ALEN] = {0x02, 0x00, 0x5e, 0x30, 0x00, 0x41};

// Packets each hook point saw, and the verdict the forward hook gives.
int seen[NF_INET_NUMHOOKS];
u32 forward_verdict = NF_ACCEPT;

u32
count_packet(const nf_hook *reg, sk_buff *, net_device *, net_device *, nf_okfn)
{
	seen[reg->hooknum]++;
	return reg->hooknum == NF_INET_FORWARD ? forward_verdict : NF_ACCEPT;
}

nf_hook counters[] = {
	{.hook = count_packet, .pf = NFPROTO_IPV4, .hooknum = NF_INET_PRE_ROUTING,
	 .priority = NF_IP_PRI_FIRST},
	{.hook = count_packet, .pf = NFPROTO_IPV4, .hooknum = NF_INET_FORWARD,
	 .priority = NF_IP_PRI_FIRST},
	{.hook = count_packet, .pf = NFPROTO_IPV4, .hooknum = NF_INET_POST_ROUTING,
	 .priority = NF_IP_PRI_FIRST},
};

u64
forwarded_count()
{
	return net_ipv4_mib(&init_net)->ip[IPSTATS_MIB_OUTFORWDATAGRAMS];
}

net_device *
test_link(u8 last_mac_byte, u32 address)
{
	net_device *dev = inet_test_link_up("kfw%d", ether_sink_test_setup, address, 24);
	if (dev) {
		const u8 mac[ETH_ALEN] = {0x02, 0x00, 0x5e, 0x30, 0x00, last_mac_byte};
		memcpy(dev->dev_addr, mac, ETH_ALEN);
	}
	return dev;
}

// A frame received as the softirq receives it (none when it could not be made).
void
receive_frame(sk_buff *skb)
{
	if (!skb)
		return;
	local_bh_disable();
	(void)netif_receive_skb(skb);
	local_bh_enable();
}

// One packet from 192.0.2.1 on in towards daddr behind out.
void
forward_one(net_device *in, u32 daddr)
{
	receive_frame(ip_frame_build(in, {.daddr = daddr, .payload = 18}));
}

// The destination of the last frame the capturing driver was given.
u8 sent_to[ETH_ALEN];

int
capture_xmit(sk_buff *skb, net_device *)
{
	memcpy(sent_to, skb->data, ETH_ALEN);
	consume_skb(skb);
	return NETDEV_TX_OK;
}

const netdev_operations capture_ops = {.start_xmit = capture_xmit};

u32 unlinked_key;

int
is_unlinked_key(neighbour *n)
{
	u32 key;
	memcpy(&key, n->key, sizeof(key));
	return key == unlinked_key;
}

// Takes the entry of addr out of the ARP table, as a deletion does.
void
neigh_unlink_key(u32 addr)
{
	unlinked_key = addr;
	local_bh_disable();
	__neigh_for_each_release(&arp_tbl, is_unlinked_key);
	local_bh_enable();
	synchronize_rcu();
}

} // namespace

KTEST(ip_forward, a_packet_leaves_for_its_next_hops_current_entry)
{
	net_device *in = test_link(0x50, test_v4(192, 0, 2, 2));
	net_device *out = inet_test_link_up("kfw%d", ether_test_link_setup<&capture_ops>,
					    test_v4(198, 51, 100, 2), 24);
	const u32 hop_a = test_v4(198, 51, 100, 1);
	const u32 hop_b = test_v4(198, 51, 100, 7);
	constexpr u8 mac_a[ETH_ALEN] = {0x02, 0, 0x5e, 0x30, 0, 0xa1};
	constexpr u8 mac_b[ETH_ALEN] = {0x02, 0, 0x5e, 0x30, 0, 0xb1};
	constexpr u8 mac_a2[ETH_ALEN] = {0x02, 0, 0x5e, 0x30, 0, 0xa2};
	constexpr u8 mac_a3[ETH_ALEN] = {0x02, 0, 0x5e, 0x30, 0, 0xa3};
	constexpr u8 mac_a4[ETH_ALEN] = {0x02, 0, 0x5e, 0x30, 0, 0xa4};
	constexpr u8 none[ETH_ALEN] = {};
	KTEST_EXPECT(in && out && inet_test_neigh_permanent(out, hop_a, mac_a) &&
		     inet_test_neigh_permanent(out, hop_b, mac_b));
	if (in && out) {
		ipv4_devconf_store(&__in_dev_get_rtnl(in)->conf, IPV4_DEVCONF_FORWARDING, 1);
		enum class change { none, replace_a, a_stale, flush };
		struct row {
			u32 daddr;
			change before;
			const u8 *mac;
			u8 state_after;		// of daddr's entry
		};
		// Both next hops share the subnet's route; the entry of a is replaced by one of
		// another address, then learns a third and goes stale, which only the resolving
		// output moves on; last the device's entries are flushed and a made anew.
		const row rows[] = {
			{hop_a, change::none, mac_a, NUD_PERMANENT},
			{hop_a, change::none, mac_a, NUD_PERMANENT},
			{hop_b, change::none, mac_b, NUD_PERMANENT},
			{hop_a, change::none, mac_a, NUD_PERMANENT},
			{hop_a, change::replace_a, mac_a2, NUD_PERMANENT},
			{hop_a, change::none, mac_a2, NUD_PERMANENT},
			{hop_a, change::a_stale, mac_a3, NUD_DELAY},
			{hop_a, change::flush, mac_a4, NUD_PERMANENT},
		};
		for (const row &r : rows) {
			if (r.before == change::replace_a || r.before == change::flush) {
				// Held, the old entry stays in memory, dead, beside its successor.
				neighbour *old = neigh_lookup(&arp_tbl, &hop_a, out);
				if (r.before == change::replace_a)
					neigh_unlink_key(hop_a);
				else
					neigh_changeaddr(&arp_tbl, out);
				KTEST_EXPECT(inet_test_neigh_permanent(out, hop_a, r.mac));
				if (old)
					neigh_put(old);
			}
			if (r.before == change::a_stale) {
				neighbour *n = neigh_lookup(&arp_tbl, &hop_a, out);
				KTEST_EXPECT(n);
				if (n) {
					(void)neigh_update(n, mac_a3, NUD_STALE,
							   NEIGH_UPDATE_F_OVERRIDE | NEIGH_UPDATE_F_ADMIN);
					neigh_put(n);
				}
			}
			memcpy(sent_to, none, ETH_ALEN);
			const u32 lookups = arp_tbl.stats.lookups;
			const u32 hits = arp_tbl.stats.hits;
			forward_one(in, r.daddr);
			KTEST_EXPECT_EQ(memcmp(sent_to, r.mac, ETH_ALEN), 0);
			// Found through the route or the table, the entry counts once.
			KTEST_EXPECT_EQ(arp_tbl.stats.lookups - lookups, 1u);
			KTEST_EXPECT_EQ(arp_tbl.stats.hits - hits, 1u);
			neighbour *n = neigh_lookup(&arp_tbl, &r.daddr, out);
			KTEST_EXPECT(n && n->state == r.state_after);
			if (n)
				neigh_put(n);
		}
		ipv4_devconf_store(&__in_dev_get_rtnl(in)->conf, IPV4_DEVCONF_FORWARDING, 0);
	}
	if (in)
		inet_test_link_free(in);
	if (out)
		inet_test_link_free(out);
}

// Each hook point alone too: a packet is forwarded in line up to the first hook point that
// has a hook, and the steps after it count it as the steps in line do.
KTEST(ip_forward, every_hook_point_sees_a_forwarded_packet_while_hooks_are_registered)
{
	net_device *in = test_link(0x40, test_v4(192, 0, 2, 2));
	net_device *out = test_link(0x42, test_v4(198, 51, 100, 2));
	const u32 next_hop = test_v4(198, 51, 100, 1);
	KTEST_EXPECT(in && out && inet_test_neigh_permanent(out, next_hop, next_hop_mac));
	if (in && out) {
		ipv4_devconf_store(&__in_dev_get_rtnl(in)->conf, IPV4_DEVCONF_FORWARDING, 1);
		constexpr unsigned pre = 1u << NF_INET_PRE_ROUTING, fwd = 1u << NF_INET_FORWARD,
				   post = 1u << NF_INET_POST_ROUTING;
		struct row {
			unsigned hooks;
			u32 verdict;
			int pre, forward, post;
			u64 forwarded;
		};
		const row rows[] = {
			{0, NF_ACCEPT, 0, 0, 0, 1},
			{pre | fwd | post, NF_ACCEPT, 1, 1, 1, 1},
			{pre | fwd | post, NF_DROP, 1, 1, 0, 0},
			{pre, NF_ACCEPT, 1, 0, 0, 1},
			{fwd, NF_ACCEPT, 0, 1, 0, 1},
			{fwd, NF_DROP, 0, 1, 0, 0},
			{post, NF_ACCEPT, 0, 0, 1, 1},
			{0, NF_ACCEPT, 0, 0, 0, 1},
		};
		const u64 *mib = net_ipv4_mib(&init_net)->ip;
		constexpr u64 packet_bytes = 20 + 18;
		for (const row &r : rows) {
			for (nf_hook &hook : counters)
				if (r.hooks & (1u << hook.hooknum))
					KTEST_EXPECT_EQ(nf_register_hooks(&hook, 1), 0);
			forward_verdict = r.verdict;
			for (int &n : seen)
				n = 0;
			const u64 before = forwarded_count();
			const u64 requests = mib[IPSTATS_MIB_OUTREQUESTS];
			const u64 octets = mib[IPSTATS_MIB_OUTOCTETS];
			forward_one(in, next_hop);
			for (nf_hook &hook : counters)
				if (r.hooks & (1u << hook.hooknum))
					nf_unregister_hooks(&hook, 1);
			KTEST_EXPECT_EQ(seen[NF_INET_PRE_ROUTING], r.pre);
			KTEST_EXPECT_EQ(seen[NF_INET_FORWARD], r.forward);
			KTEST_EXPECT_EQ(seen[NF_INET_POST_ROUTING], r.post);
			KTEST_EXPECT_EQ(forwarded_count() - before, r.forwarded);
			// Forwarded and sent: counted by forwarding and by the output, bytes by both.
			KTEST_EXPECT_EQ(mib[IPSTATS_MIB_OUTREQUESTS] - requests, r.forwarded);
			KTEST_EXPECT_EQ(mib[IPSTATS_MIB_OUTOCTETS] - octets, 2 * packet_bytes * r.forwarded);
		}
		ipv4_devconf_store(&__in_dev_get_rtnl(in)->conf, IPV4_DEVCONF_FORWARDING, 0);
	}
	if (in)
		inet_test_link_free(in);
	if (out)
		inet_test_link_free(out);
}

namespace {

// The first record-route slot of the last frame the capturing driver was given: behind the
// link header, the 20-byte header and the option's type, length and pointer.
u8 recorded[4];

int
capture_record_route(sk_buff *skb, net_device *)
{
	memcpy(recorded, skb->data + ETH_HLEN + sizeof(iphdr) + 3, sizeof(recorded));
	consume_skb(skb);
	return NETDEV_TX_OK;
}

const netdev_operations record_route_ops = {.start_xmit = capture_record_route};

// A packet of the flow from 192.0.2.1 on in towards daddr, with a record-route option of one
// empty slot when asked.
void
forward_one_recording(net_device *in, u32 daddr, bool record_route)
{
	static constexpr u8 option[] = {IPOPT_RR, 7, 4, 0, 0, 0, 0, IPOPT_END};
	const ip_frame frame = {.daddr = daddr, .payload = 26, .head = option,
				.head_len = record_route ? sizeof(option) : 0};
	sk_buff *skb = ip_frame_build(in, frame);
	if (skb && record_route) {
		auto *iph = reinterpret_cast<iphdr *>(skb->data);
		iph->ihl = 7;
		ip_send_check(iph);
	}
	receive_frame(skb);
}

} // namespace

// Forwarded packets keep every step they ask for: a route's class counts each of them, and
// a packet with options on a flow remembered as plainly forwarded has them updated.
KTEST(ip_forward, forwarded_packets_keep_their_class_and_option_steps)
{
	net_device *in = test_link(0x60, test_v4(192, 0, 2, 2));
	net_device *out = inet_test_link_up("kfw%d", ether_test_link_setup<&record_route_ops>,
					    test_v4(198, 51, 100, 2), 24);
	const u32 next_hop = test_v4(198, 51, 100, 1);
	KTEST_EXPECT(in && out && inet_test_neigh_permanent(out, next_hop, next_hop_mac));
	if (in && out) {
		ipv4_devconf_store(&__in_dev_get_rtnl(in)->conf, IPV4_DEVCONF_FORWARDING, 1);
		// 203.0.113.0/24 in class 7 coming in, class 3 going out.
		route_config classed =
			route_test::gateway_route_config(test_v4(203, 0, 113, 0), 24, next_hop, out);
		classed.flow = 0x00070003;
		rtnl_lock();
		fib_table *main = fib_table_create(&init_net, RT_TABLE_MAIN);
		KTEST_EXPECT(main && fib_table_add_route(main, &classed) == 0);
		rtnl_unlock();
		const u64 out_class = ip_rt_acct[3].o_packets, in_class = ip_rt_acct[7].i_packets;
		u64 before = forwarded_count();
		for (int i = 0; i < 3; i++)
			forward_one_recording(in, test_v4(203, 0, 113, 9), false);
		KTEST_EXPECT_EQ(forwarded_count() - before, 3u);
		KTEST_EXPECT_EQ(ip_rt_acct[3].o_packets - out_class, 3u);
		KTEST_EXPECT_EQ(ip_rt_acct[7].i_packets - in_class, 3u);
		// While a route has a class, no flow is remembered.
		rtnl_lock();
		if (main)
			KTEST_EXPECT_EQ(fib_table_remove_route(main, &classed), 0);
		rtnl_unlock();

		// The flow to the next hop itself is remembered by its first packets.
		before = forwarded_count();
		forward_one_recording(in, next_hop, false);
		forward_one_recording(in, next_hop, false);
		memset(recorded, 0, sizeof(recorded));
		const input_memo *memo = input_memo_slot(next_hop, test_v4(192, 0, 2, 1));
		KTEST_EXPECT(memo->dev == in && memo->daddr == next_hop && memo->plain_forward);
		forward_one_recording(in, next_hop, true);
		KTEST_EXPECT_EQ(forwarded_count() - before, 3u);
		const u32 own = test_v4(198, 51, 100, 2);
		KTEST_EXPECT_EQ(memcmp(recorded, &own, sizeof(own)), 0);

		ipv4_devconf_store(&__in_dev_get_rtnl(in)->conf, IPV4_DEVCONF_FORWARDING, 0);
	}
	if (in)
		inet_test_link_free(in);
	if (out)
		inet_test_link_free(out);
}

// A flow remembered as plainly forwarded still has each packet checked: a TTL that runs out
// or a DF packet too big for the link is refused and counted, one at the limit goes on.
KTEST(ip_forward, a_remembered_flow_still_refuses_what_forwarding_refuses)
{
	net_device *in = test_link(0x70, test_v4(192, 0, 2, 2));
	net_device *out = test_link(0x72, test_v4(198, 51, 100, 2));
	const u32 next_hop = test_v4(198, 51, 100, 1);
	KTEST_EXPECT(in && out && inet_test_neigh_permanent(out, next_hop, next_hop_mac));
	if (in && out) {
		ipv4_devconf_store(&__in_dev_get_rtnl(in)->conf, IPV4_DEVCONF_FORWARDING, 1);
		forward_one(in, next_hop);
		forward_one(in, next_hop);
		const input_memo *memo = input_memo_slot(next_hop, test_v4(192, 0, 2, 1));
		KTEST_EXPECT(memo->dev == in && memo->daddr == next_hop && memo->plain_forward);
		struct row {
			u8 ttl;
			u16 frag;
			unsigned payload;
			u64 forwarded, header_errors, too_big;
		};
		const row rows[] = {
			{64, 0, 18, 1, 0, 0},
			{1, 0, 18, 0, 1, 0},
			{2, 0, 18, 1, 0, 0},
			{64, IP_DF, 1481, 0, 0, 1},
			{64, IP_DF, 1480, 1, 0, 0},
			{64, 0, 18, 1, 0, 0},
		};
		const u64 *mib = net_ipv4_mib(&init_net)->ip;
		for (const row &r : rows) {
			const u64 before = forwarded_count();
			const u64 header_errors = mib[IPSTATS_MIB_INHDRERRORS];
			const u64 too_big = mib[IPSTATS_MIB_FRAGFAILS];
			sk_buff *skb = ip_frame_build(
				in, {.daddr = next_hop, .payload = r.payload, .frag = r.frag});
			if (skb) {
				auto *iph = reinterpret_cast<iphdr *>(skb->data);
				iph->ttl = r.ttl;
				ip_send_check(iph);
			}
			receive_frame(skb);
			KTEST_EXPECT_EQ(forwarded_count() - before, r.forwarded);
			KTEST_EXPECT_EQ(mib[IPSTATS_MIB_INHDRERRORS] - header_errors, r.header_errors);
			KTEST_EXPECT_EQ(mib[IPSTATS_MIB_FRAGFAILS] - too_big, r.too_big);
		}
		ipv4_devconf_store(&__in_dev_get_rtnl(in)->conf, IPV4_DEVCONF_FORWARDING, 0);
	}
	if (in)
		inet_test_link_free(in);
	if (out)
		inet_test_link_free(out);
}

// A flow's packets on a route whose MTU is locked are cut to the route's MTU, remembered
// flow or not; on a route with the same MTU unlocked they go by the device's (1500), as
// ip_forward_use_pmtu is off.
KTEST(ip_forward, a_locked_route_mtu_binds_forwarded_packets_of_a_remembered_flow)
{
	net_device *in = test_link(0x74, test_v4(192, 0, 2, 2));
	net_device *out = test_link(0x76, test_v4(198, 51, 100, 2));
	const u32 next_hop = test_v4(198, 51, 100, 1);
	const u32 locked = test_v4(203, 0, 113, 9), unlocked = test_v4(203, 0, 114, 9);
	KTEST_EXPECT(in && out && inet_test_neigh_permanent(out, next_hop, next_hop_mac));
	if (in && out) {
		ipv4_devconf_store(&__in_dev_get_rtnl(in)->conf, IPV4_DEVCONF_FORWARDING, 1);
		// RTA_METRICS: MTU 1400, locked or not.
		alignas(4) u8 metrics[2][16];
		for (int lock = 0; lock < 2; lock++) {
			const u32 values[2] = {lock ? 1u << RTAX_MTU : 0, 1400};
			const u16 types[2] = {RTAX_LOCK, RTAX_MTU};
			for (int i = 0; i < 2; i++) {
				const netlink_attr a = {8, types[i]};
				memcpy(metrics[lock] + 8 * i, &a, 4);
				memcpy(metrics[lock] + 8 * i + 4, &values[i], 4);
			}
		}
		route_config routes[2] = {
			route_test::gateway_route_config(test_v4(203, 0, 114, 0), 24, next_hop, out),
			route_test::gateway_route_config(test_v4(203, 0, 113, 0), 24, next_hop, out),
		};
		rtnl_lock();
		fib_table *main = fib_table_create(&init_net, RT_TABLE_MAIN);
		for (int lock = 0; lock < 2; lock++) {
			routes[lock].metrics = metrics[lock];
			routes[lock].metrics_len = sizeof(metrics[lock]);
			KTEST_EXPECT(main && fib_table_add_route(main, &routes[lock]) == 0);
		}
		rtnl_unlock();
		struct row {
			u32 daddr;
			u16 frag;
			unsigned payload;
			u64 forwarded, too_big;
		};
		const row rows[] = {
			// The first packets of each flow, which remember it.
			{locked, 0, 18, 1, 0},
			{locked, 0, 18, 1, 0},
			{unlocked, 0, 18, 1, 0},
			{unlocked, 0, 18, 1, 0},
			{locked, IP_DF, 1401, 0, 1},
			{locked, IP_DF, 1380, 1, 0},
			{unlocked, IP_DF, 1401, 1, 0},
			{unlocked, IP_DF, 1481, 0, 1},
			{locked, 0, 1401, 1, 0},	// fragmented on its way out
		};
		const u64 *mib = net_ipv4_mib(&init_net)->ip;
		for (const row &r : rows) {
			const u64 before = forwarded_count();
			const u64 too_big = mib[IPSTATS_MIB_FRAGFAILS];
			receive_frame(ip_frame_build(
				in, {.daddr = r.daddr, .payload = r.payload, .frag = r.frag}));
			KTEST_EXPECT_EQ(forwarded_count() - before, r.forwarded);
			KTEST_EXPECT_EQ(mib[IPSTATS_MIB_FRAGFAILS] - too_big, r.too_big);
		}
		rtnl_lock();
		for (route_config &route : routes)
			if (main)
				KTEST_EXPECT_EQ(fib_table_remove_route(main, &route), 0);
		rtnl_unlock();
		ipv4_devconf_store(&__in_dev_get_rtnl(in)->conf, IPV4_DEVCONF_FORWARDING, 0);
	}
	if (in)
		inet_test_link_free(in);
	if (out)
		inet_test_link_free(out);
}

namespace {

// An IPv4 socket address for the kernel socket calls.
sockaddr_in
inet_address(u32 addr, u16 port)
{
	sockaddr_in sin = {};
	sin.sin_family = AF_INET;
	sin.sin_port = cpu_to_be16(port);
	memcpy(sin.sin_addr, &addr, sizeof(addr));
	return sin;
}

} // namespace

// A datagram passing through is forwarded unless a UDP socket bound (free) to its
// destination is connected to its source: early demultiplexing gives it to that socket,
// whatever the port summary spares the others.
KTEST(ip_forward, a_datagram_for_a_connected_freebind_socket_is_not_forwarded)
{
	net_device *in = test_link(0x44, test_v4(192, 0, 2, 2));
	net_device *out = test_link(0x46, test_v4(198, 51, 100, 2));
	const u32 next_hop = test_v4(198, 51, 100, 1), peer = test_v4(192, 0, 2, 1);
	const u16 port = 7401, peer_port = 40000;
	socket *s = nullptr;
	KTEST_EXPECT(in && out && inet_test_neigh_permanent(out, next_hop, next_hop_mac));
	KTEST_EXPECT_EQ(sock_create_kern(AF_INET, SOCK_DGRAM, IPPROTO_UDP, &s), 0);
	if (in && out && s) {
		ipv4_devconf_store(&__in_dev_get_rtnl(in)->conf, IPV4_DEVCONF_FORWARDING, 1);
		const int one = 1;
		// Bound free, and transparent so that it may connect from that address.
		KTEST_EXPECT_EQ(kernel_setsockopt(s, SOL_IP, IP_FREEBIND, &one, sizeof(one)), 0);
		KTEST_EXPECT_EQ(kernel_setsockopt(s, SOL_IP, IP_TRANSPARENT, &one, sizeof(one)), 0);
		const u8 ports[] = {u8(peer_port >> 8), u8(peer_port), u8(port >> 8), u8(port)};
		const ip_frame frame = {.daddr = next_hop, .protocol = IPPROTO_UDP, .payload = 18,
					.head = ports, .head_len = sizeof(ports)};
		auto forwarded = [&] {
			const u64 before = forwarded_count();
			if (sk_buff *skb = ip_frame_build(in, frame)) {
				local_bh_disable();
				(void)netif_receive_skb(skb);
				local_bh_enable();
			}
			return forwarded_count() - before;
		};
		KTEST_EXPECT_EQ(forwarded(), 1u);
		sockaddr_in local = inet_address(next_hop, port);
		KTEST_EXPECT_EQ(kernel_bind(s, reinterpret_cast<sockaddr *>(&local), sizeof(local)),
				0);
		KTEST_EXPECT_EQ(forwarded(), 1u);	// bound, not connected
		sockaddr_in remote = inet_address(peer, peer_port);
		KTEST_EXPECT_EQ(kernel_connect(s, reinterpret_cast<sockaddr *>(&remote),
					       sizeof(remote), 0),
				0);
		KTEST_EXPECT_EQ(forwarded(), 0u);
		KTEST_EXPECT_EQ(forwarded(), 0u);
		sock_release(s);
		s = nullptr;
		KTEST_EXPECT_EQ(forwarded(), 1u);
		ipv4_devconf_store(&__in_dev_get_rtnl(in)->conf, IPV4_DEVCONF_FORWARDING, 0);
	}
	if (s)
		sock_release(s);
	if (in)
		inet_test_link_free(in);
	if (out)
		inet_test_link_free(out);
}

} // namespace kernel
