// The frame path against the forwarding database and snooping: the bucket hash spreads the
// address shapes stations come in, and a membership report on a port that is only
// learning still teaches the group database.
#include <kernel/checksum.h>
#include <kernel/irq/bottom_half.h>
#include <kernel/ktest.h>
#include <kernel/locking/rcu_sync.h>
#include <kernel/net/dev_rx.h>
#include <kernel/net/ip.h>
#include <kernel/net/netdevice.h>
#include <kernel/net/rtnl_lock.h>
#include <ktest/net_test_device.h>
#include <lib/string.h>

#include "br_fdb.h"
#include "br_multicast.h"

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
	KTEST_ASSERT(bridge_create(&init_net, "kbri0") == 0);
	net_device *br = nullptr;
	{
		rtnl_guard guard;
		br = __dev_get_by_name(&init_net, "kbri0");
		KTEST_ASSERT(br);
		for (net_device *p : ports)
			KTEST_EXPECT_EQ(bridge_port_attach(netdev_bridge(br), p), 0);
		KTEST_EXPECT_EQ(dev_open(br), 0);
		KTEST_EXPECT_EQ(bridge_port_set_state(br_port_get(ports[0]), BR_STATE_LEARNING), 0);
	}
	if (sk_buff *skb = igmp_report(ports[0])) {
		local_bh_disable();
		(void)netif_receive_skb(skb);
		local_bh_enable();
	}
	br_group_key key{};
	const u8 group[4] = {239, 1, 2, 3};
	memcpy(key.addr, group, 4);
	key.proto = BR_PROTO_IPV4;
	bridge_device *bridge = netdev_bridge(br);
	{
		spin_bh_guard guard(&bridge->multicast_lock);
		const br_mdb_group *g = br_mdb_find(bridge->mdb, key);
		KTEST_EXPECT(g && g->ports && g->ports->port == br_port_get(ports[0]));
	}
	{
		rtnl_guard guard;
		(void)dev_close(br);
		bridge_device_destroy(br, nullptr);
	}
	synchronize_rcu();
	for (net_device *p : ports) {
		unregister_netdev(p);
		free_netdev(p);
	}
}

} // namespace kernel
