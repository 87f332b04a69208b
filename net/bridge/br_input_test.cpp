// The frame path against the forwarding database and snooping: the bucket hash spreads the
// address shapes stations come in, a membership report on a port that is only learning
// still teaches the group database, and group data goes by the database whatever the
// shape of its IPv4 header.
#include <kernel/checksum.h>
#include <kernel/irq/bottom_half.h>
#include <kernel/ktest.h>
#include <kernel/locking/rcu_sync.h>
#include <kernel/net/dev/dev_rx.h>
#include <kernel/net/ipv4/ip.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/netlink/rtnl_lock.h>
#include <ktest/net_test_device.h>
#include <lib/byteorder.h>
#include <lib/string.h>

#include "br_fdb.h"
#include "multicast/br_multicast.h"
#include "br_test_bridge.h"

namespace kernel {

namespace {

constexpr u32 stations = 2048;

// Station i of a pattern: its varying bytes at 2-3 (little-endian), at 4-5 (big-endian, as
// vendors number their cards), or at 3-5.
void
station(unsigned pattern, u32 i, u8 *mac)
{
	const u8 base[ETH_ALEN] = {0x02, 0x10, 0x00, 0x00, 0x00, 0x00};
	memcpy(mac, base, ETH_ALEN);
	if (pattern == 0) {
		mac[2] = static_cast<u8>(i);
		mac[3] = static_cast<u8>(i >> 8);
	} else if (pattern == 1) {
		mac[4] = static_cast<u8>(i >> 8);
		mac[5] = static_cast<u8>(i);
	} else {
		mac[3] = static_cast<u8>(i >> 16);
		mac[4] = static_cast<u8>(i >> 8);
		mac[5] = static_cast<u8>(i * 7);
	}
}

net_device *
port_device(const char *name, u8 last)
{
	const u8 mac[ETH_ALEN] = {0x02, 0x00, 0x5e, 0x42, 0x00, last};
	return ether_sink_test_device_open(name, mac);
}

// An IGMPv2 report for 239.1.2.3 from a station behind the port.
sk_buff *
igmp_report(net_device *dev)
{
	sk_buff *skb = test_frame_alloc(ETH_HLEN + 28);
	if (!skb)
		return nullptr;
	u8 *data = skb->data;
	const u8 eth[14] = {0x01, 0x00, 0x5e, 0x01, 0x02, 0x03, 0x02, 0x00, 0x5e, 0x42, 0x01, 0x0a,
			    0x08, 0x00};
	memcpy(data, eth, sizeof eth);
	u8 *ip = data + ETH_HLEN;
	const u8 header[20] = {0x45, 0, 0, 28, 0, 0, 0, 0, 1, 2, 0, 0, 192, 0, 2, 10, 239, 1, 2, 3};
	memcpy(ip, header, sizeof header);
	(void)ip_send_check(reinterpret_cast<iphdr *>(ip));
	u8 *igmp = ip + 20;
	const u8 report[8] = {0x16, 0, 0, 0, 239, 1, 2, 3};
	memcpy(igmp, report, sizeof report);
	const u16 sum = csum_fold(csum_partial(igmp, 8, 0));
	memcpy(igmp + 2, &sum, 2);
	skb->dev = dev;
	skb->protocol = eth_type_trans(skb, dev);
	return skb;
}

// A driver that counts what it is given.
int
count_xmit(sk_buff *skb, net_device *dev)
{
	dev->stats.tx_packets++;
	consume_skb(skb);
	return NETDEV_TX_OK;
}

const netdev_operations count_ops = {.start_xmit = count_xmit};

net_device *
counting_port(u8 last)
{
	net_device *dev = alloc_netdev(0, "kbrcp%d", NET_NAME_UNKNOWN,
				       ether_test_link_setup<&count_ops>);
	if (!dev)
		return nullptr;
	const u8 mac[ETH_ALEN] = {0x02, 0x00, 0x5e, 0x43, 0x00, last};
	memcpy(dev->dev_addr, mac, ETH_ALEN);
	return registered_test_device_open(dev);
}

// A bridge over three counting ports numbered from first on; null (nothing left behind)
// on failure.
net_device *
counting_bridge(const char *name, u8 first, net_device **ports)
{
	for (u8 i = 0; i < 3; i++)
		ports[i] = counting_port(static_cast<u8>(first + i));
	net_device *br = test_bridge_open(name, ports, 3);
	if (!br)
		test_bridge_close(nullptr, ports, 3);
	return br;
}

enum class v4_header { plain, bad_checksum, with_option };

// A UDP frame to IPv4 group 239.1.0.n (or 224.0.0.n) from a station behind the port.
sk_buff *
group_data_frame(net_device *dev, bool link_local, u8 n, v4_header kind)
{
	const unsigned ihl = kind == v4_header::with_option ? 6 : 5;
	sk_buff *skb = test_frame_alloc(ETH_HLEN + 4 * ihl + 12);
	if (!skb)
		return nullptr;
	u8 *data = skb->data;
	const u8 eth[14] = {0x01, 0x00, 0x5e, static_cast<u8>(link_local ? 0 : 1), 0x00, n,
			    0x02, 0x00, 0x5e, 0x43, 0x01, 0x0a, 0x08, 0x00};
	memcpy(data, eth, sizeof eth);
	u8 *ip = data + ETH_HLEN;
	const u8 header[20] = {static_cast<u8>(0x40 | ihl), 0, 0, static_cast<u8>(4 * ihl + 12),
			       0, 0, 0, 0, 4, 17, 0, 0, 192, 0, 2, 10,
			       static_cast<u8>(link_local ? 224 : 239), static_cast<u8>(link_local ? 0 : 1),
			       0, n};
	memcpy(ip, header, sizeof header);
	if (ihl == 6)
		memset(ip + 20, 1, 4);	// four no-operation options
	(void)ip_send_check(reinterpret_cast<iphdr *>(ip));
	if (kind == v4_header::bad_checksum)
		ip[10] ^= 0x40;
	skb->dev = dev;
	skb->protocol = eth_type_trans(skb, dev);
	return skb;
}

// Station n's address: stations 1 and 4 sit behind port 1, 2 behind port 2, 3 behind port 3.
void
station_mac(u8 n, u8 *mac)
{
	const u8 base[ETH_ALEN] = {0x02, 0x00, 0x5e, 0x45, 0x00, n};
	memcpy(mac, base, ETH_ALEN);
}

// A 60-byte frame between two addresses, received on dev.
void
receive_frame(net_device *dev, const u8 *dest, const u8 *source, u16 type)
{
	sk_buff *skb = test_frame_alloc(60);
	if (!skb)
		return;
	memcpy(skb->data, dest, ETH_ALEN);
	memcpy(skb->data + ETH_ALEN, source, ETH_ALEN);
	put_be16(type, skb->data + 2 * ETH_ALEN);
	skb->dev = dev;
	skb->protocol = eth_type_trans(skb, dev);
	local_bh_disable();
	(void)netif_receive_skb(skb);
	local_bh_enable();
}

} // namespace

KTEST(bridge_fdb, buckets_spread_every_shape_of_station_address)
{
	static bridge_device br;	// only its table's address is used
	for (unsigned pattern = 0; pattern < 3; pattern++) {
		static u16 chain[BR_HASH_SIZE];
		memset(chain, 0, sizeof chain);
		u8 mac[ETH_ALEN];
		for (u32 i = 0; i < stations; i++) {
			station(pattern, i, mac);
			chain[bridge_fdb_bucket(&br, mac, 0) - br.hash]++;
		}
		u16 longest = 0;
		for (u16 n : chain)
			longest = n > longest ? n : longest;
		// 8 a bucket on average: a hash that ignored the varying bytes would pile them up.
		KTEST_EXPECT(longest <= 3 * stations / BR_HASH_SIZE);
	}
}

KTEST(bridge_snooping, a_report_on_a_learning_port_joins_the_group)
{
	net_device *ports[2] = {port_device("kbrip%d", 1), port_device("kbrip%d", 2)};
	KTEST_ASSERT(ports[0] && ports[1]);
	net_device *br = test_bridge_open("kbri0", ports, 2);
	KTEST_ASSERT(br);
	{
		rtnl_guard guard;
		bridge_port *p = br_port_get(ports[0]);
		spin_bh_guard locked(&p->br->lock);
		KTEST_EXPECT_EQ(bridge_port_set_state(p, BR_STATE_LEARNING), 0);
	}
	if (sk_buff *skb = igmp_report(ports[0])) {
		local_bh_disable();
		(void)netif_receive_skb(skb);
		local_bh_enable();
	}
	const br_group_key key = test_v4_group(0x203);	// 239.1.2.3
	bridge_device *bridge = netdev_bridge(br);
	{
		spin_bh_guard guard(&bridge->multicast_lock);
		const br_mdb_group *g = br_mdb_find(bridge->mdb, key);
		KTEST_EXPECT(g && g->ports && g->ports->port == br_port_get(ports[0]));
	}
	test_bridge_close(br, ports, 2);
}

// Snooped group data: the plain header checked on its own words and the others (options,
// a bad checksum) through the full inspection give the same decisions.
KTEST(bridge_snooping, group_data_goes_by_the_database_whatever_its_ipv4_header)
{
	net_device *ports[3];
	net_device *br = counting_bridge("kbrs0", 1, ports);
	KTEST_ASSERT(br);
	bridge_device *bridge = netdev_bridge(br);
	{
		// Group 7 on port 2; a querier heard on port 3, which is no router port.
		spin_bh_guard guard(&bridge->multicast_lock);
		KTEST_EXPECT_EQ(br_snoop_join(bridge, br_port_get(ports[1]), test_v4_group(7), nullptr), 0);
		test_querier_heard_on(bridge, br_port_get(ports[2]));
	}
	const struct {
		bool link_local;
		u8 group;
		v4_header header;
		unsigned to_port2, to_port3, dropped;
	} cases[] = {
		{false, 7, v4_header::plain, 1, 0, 0},
		{false, 7, v4_header::with_option, 1, 0, 0},
		{false, 7, v4_header::bad_checksum, 0, 0, 1},
		{false, 8, v4_header::plain, 0, 0, 0},		// no member, no router port
		{true, 5, v4_header::plain, 1, 1, 0},		// 224.0.0.5 floods
		{true, 5, v4_header::bad_checksum, 0, 0, 1},
	};
	for (const auto &c : cases) {
		const unsigned long before2 = ports[1]->stats.tx_packets;
		const unsigned long before3 = ports[2]->stats.tx_packets;
		const unsigned long dropped = br->rx_dropped;
		sk_buff *skb = group_data_frame(ports[0], c.link_local, c.group, c.header);
		KTEST_ASSERT(skb);
		local_bh_disable();
		(void)netif_receive_skb(skb);
		local_bh_enable();
		KTEST_EXPECT_EQ(ports[1]->stats.tx_packets - before2, c.to_port2);
		KTEST_EXPECT_EQ(ports[2]->stats.tx_packets - before3, c.to_port3);
		KTEST_EXPECT_EQ(br->rx_dropped - dropped, c.dropped);
	}
	test_bridge_close(br, ports, 3);
}

// The receive handler learns only while entries are kept: with an ageing time of 0 a
// station's frames leave no entry behind.
KTEST(bridge_fdb, stations_are_learned_only_while_entries_are_kept)
{
	net_device *ports[2] = {counting_port(4), counting_port(5)};
	KTEST_ASSERT(ports[0] && ports[1]);
	net_device *br = test_bridge_open("kbrl0", ports, 2);
	KTEST_ASSERT(br);
	bridge_device *bridge = netdev_bridge(br);
	const u8 station[ETH_ALEN] = {0x02, 0x00, 0x5e, 0x43, 0x02, 0x0b};
	const struct {
		unsigned long ageing;
		bool learned;
	} cases[] = {{0, false}, {30000, true}};
	for (const auto &c : cases) {
		bridge->ageing_time = c.ageing;
		sk_buff *skb = test_frame_alloc(60);
		KTEST_ASSERT(skb);
		const u8 eth[14] = {0x02, 0x00, 0x5e, 0x43, 0x02, 0x0c, 0x02, 0x00, 0x5e, 0x43,
				    0x02, 0x0b, 0x88, 0xb5};
		memcpy(skb->data, eth, sizeof eth);
		skb->dev = ports[0];
		skb->protocol = eth_type_trans(skb, ports[0]);
		local_bh_disable();
		(void)netif_receive_skb(skb);
		rcu_read_lock();
		const bridge_fdb *f = bridge_fdb_find_rcu(bridge, station, 0);
		KTEST_EXPECT_EQ(f != nullptr, c.learned);
		rcu_read_unlock();
		local_bh_enable();
	}
	test_bridge_close(br, ports, 2);
}

} // namespace kernel

namespace kernel {

namespace {

enum class twist {
	none, hairpin, moved_station, promiscuous, dest_expired, dest_port_isolated,
	host_joined, router_port
};

} // namespace

// The receive handler forwards the usual frame on a path of its own and leaves every other
// frame to the rules in full: each case differs from that usual frame in one respect, and
// the frame must reach where the rules send it (the three ports, the bridge's own stack).
KTEST(bridge_forward, frames_the_usual_path_declines_follow_the_rules)
{
	net_device *ports[3];
	net_device *br = counting_bridge("kbrf0", 6, ports);
	KTEST_ASSERT(br);
	bridge_device *bridge = netdev_bridge(br);
	bridge_port *port[3] = {br_port_get(ports[0]), br_port_get(ports[1]), br_port_get(ports[2])};
	u8 mac[5][ETH_ALEN];
	for (u8 n = 1; n <= 4; n++)
		station_mac(n, mac[n]);
	const u8 broadcast[ETH_ALEN] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
	const auto learn_all = [&] {
		const unsigned behind[5] = {0, 0, 1, 2, 0};
		for (u8 n = 1; n <= 4; n++)
			receive_frame(ports[behind[n]], broadcast, mac[n], 0x88b5);
	};
	learn_all();
	{
		// Group 7 on port 2, group 8 on ports 2 and 3; a querier heard on port 3.
		spin_bh_guard guard(&bridge->multicast_lock);
		KTEST_EXPECT_EQ(br_snoop_join(bridge, port[1], test_v4_group(7), nullptr), 0);
		KTEST_EXPECT_EQ(br_snoop_join(bridge, port[1], test_v4_group(8), nullptr), 0);
		KTEST_EXPECT_EQ(br_snoop_join(bridge, port[2], test_v4_group(8), nullptr), 0);
		test_querier_heard_on(bridge, port[2]);
	}
	enum { to_station = 0, to_own = 100, to_group = 200 };
	const struct {
		twist t;
		u8 from, to;		// stations, the bridge itself, or group 200 + n
		u16 type;
		unsigned out[3], up;
	} cases[] = {
		{twist::none, 1, 2, 0x88b5, {0, 1, 0}, 0},
		{twist::none, 1, 4, 0x88b5, {0, 0, 0}, 0},	// behind the arrival port
		{twist::hairpin, 1, 4, 0x88b5, {1, 0, 0}, 0},
		{twist::moved_station, 2, 3, 0x88b5, {0, 0, 1}, 0},
		{twist::promiscuous, 1, 2, 0x88b5, {0, 1, 0}, 1},
		{twist::dest_expired, 1, 2, 0x88b5, {0, 1, 1}, 0},
		{twist::dest_port_isolated, 1, 2, 0x88b5, {0, 0, 0}, 0},
		{twist::none, 1, to_own, 0x88b5, {0, 0, 0}, 1},
		{twist::none, 1, 2, 0x888e, {0, 0, 0}, 1},	// EAPOL goes up only
		{twist::none, 1, to_group + 7, 0x0800, {0, 1, 0}, 0},
		{twist::none, 1, to_group + 8, 0x0800, {0, 1, 1}, 0},
		{twist::host_joined, 1, to_group + 7, 0x0800, {0, 1, 0}, 1},
		{twist::router_port, 1, to_group + 7, 0x0800, {0, 1, 1}, 0},
	};
	for (const auto &c : cases) {
		switch (c.t) {
		case twist::hairpin:
			port[0]->flags |= BR_HAIRPIN_MODE;
			break;
		case twist::promiscuous: {
			rtnl_guard guard;
			KTEST_EXPECT_EQ(dev_set_promiscuity(br, 1), 0);
			break;
		}
		case twist::dest_expired: {
			rcu_read_lock();
			bridge_fdb *f = bridge_fdb_find_rcu(bridge, mac[2], 0);
			if (f)
				f->updated = jiffies - bridge->ageing_time - 1;
			rcu_read_unlock();
			break;
		}
		case twist::dest_port_isolated:
			port[1]->flags |= BR_ISOLATED;
			break;
		case twist::host_joined: {
			spin_bh_guard guard(&bridge->multicast_lock);
			KTEST_EXPECT_EQ(br_snoop_join(bridge, nullptr, test_v4_group(7), nullptr), 0);
			break;
		}
		case twist::router_port: {
			spin_bh_guard guard(&bridge->multicast_lock);
			port[2]->multicast_router = 2;
			list_add(&port[2]->rlist, &bridge->router_list);
			break;
		}
		default:
			break;
		}
		unsigned long before[3];
		for (unsigned i = 0; i < 3; i++)
			before[i] = ports[i]->stats.tx_packets;
		const u64 up_before = bridge->rx_packets;
		if (c.to >= to_group) {
			sk_buff *skb = group_data_frame(ports[0], false, c.to - to_group,
							v4_header::plain);
			KTEST_ASSERT(skb);
			memcpy(skb->head + skb->l2_off + ETH_ALEN, mac[c.from], ETH_ALEN);
			local_bh_disable();
			(void)netif_receive_skb(skb);
			local_bh_enable();
		} else {
			receive_frame(ports[0], c.to == to_own ? br->dev_addr : mac[c.to], mac[c.from],
				      c.type);
		}
		for (unsigned i = 0; i < 3; i++)
			KTEST_EXPECT_EQ(ports[i]->stats.tx_packets - before[i], c.out[i]);
		KTEST_EXPECT_EQ(bridge->rx_packets - up_before, u64(c.up));
		switch (c.t) {
		case twist::hairpin:
			port[0]->flags &= ~BR_HAIRPIN_MODE;
			break;
		case twist::moved_station: {
			rcu_read_lock();
			const bridge_fdb *f = bridge_fdb_find_rcu(bridge, mac[2], 0);
			KTEST_EXPECT(f && f->dst == port[0]);
			rcu_read_unlock();
			break;
		}
		case twist::promiscuous: {
			rtnl_guard guard;
			KTEST_EXPECT_EQ(dev_set_promiscuity(br, -1), 0);
			break;
		}
		case twist::dest_port_isolated:
			port[1]->flags &= ~BR_ISOLATED;
			break;
		case twist::host_joined: {
			spin_bh_guard guard(&bridge->multicast_lock);
			if (br_mdb_group *g = br_mdb_find(bridge->mdb, test_v4_group(7)))
				g->host_joined = false;
			break;
		}
		case twist::router_port: {
			spin_bh_guard guard(&bridge->multicast_lock);
			list_del_init(&port[2]->rlist);
			port[2]->multicast_router = 0;
			break;
		}
		default:
			break;
		}
		learn_all();	// stations back where they were, entries fresh
	}
	test_bridge_close(br, ports, 3);
}

} // namespace kernel
