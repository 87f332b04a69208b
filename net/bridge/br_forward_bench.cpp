// The cost of bridging: a 64-byte frame handed to the receive core by the driver of one
// port, through the bridge's receive handler, learning, the FDB lookup and forwarding, to
// the frame queued on the driver of the other port, which frees it. Both stations are
// learned before the measured part (as in any flow past its first frame each way), so
// each measured frame refreshes its source's entry and finds its destination's; the second
// case has 10 000 other stations in the table, half of them learned after the two, so that
// both stand about halfway down buckets of about 40 entries, where an active station's entry
// sits on average (a refresh does not move it to the front). The third has port 1 at its
// learning limit and every frame from a source it has not met, which it does not learn.
#include <kernel/irq/bottom_half.h>
#include <kernel/kbench.h>
#include <kernel/locking/rcu_sync.h>
#include <kernel/mm/slab/slab_state.h>
#include <kernel/net/dev/dev_rx.h>
#include <kernel/net/dev/etherdevice.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/netlink/rtnl_lock.h>
#include <ktest/net_test_device.h>
#include <lib/string.h>

#include "br_fdb.h"

namespace kernel {

namespace {

constexpr u32 burst = 64;
constexpr u8 station_a[ETH_ALEN] = {0x02, 0x00, 0x5e, 0x40, 0x00, 0x0a};
constexpr u8 station_b[ETH_ALEN] = {0x02, 0x00, 0x5e, 0x40, 0x00, 0x0b};

net_device *
bench_port(u8 last_mac_byte)
{
	const u8 mac[ETH_ALEN] = {0x02, 0x00, 0x5e, 0x40, 0x01, last_mac_byte};
	return ether_sink_test_device_open("kbbrp%d", mac);
}

sk_buff *
frame_build(net_device *dev, const u8 *dest, const u8 *source)
{
	sk_buff *skb = test_frame_alloc(60);	// 64 with the check sequence
	if (!skb)
		return nullptr;
	u8 *data = skb->data;
	memcpy(data, dest, ETH_ALEN);
	memcpy(data + ETH_ALEN, source, ETH_ALEN);
	data[12] = 0x88;
	data[13] = 0xb5;
	skb->dev = dev;
	skb->protocol = eth_type_trans(skb, dev);
	return skb;
}

net_device *
bench_bridge(net_device *p1, net_device *p2)
{
	if (bridge_create(&init_net, "kbbr%d"))
		return nullptr;
	rtnl_lock();
	net_device *br = nullptr;
	net_device *dev;
	for_each_netdev(&init_net, dev)
		if (netif_is_bridge_master(dev) && !strncmp(dev->name, "kbbr", 4))
			br = dev;
	if (br && (bridge_port_attach(netdev_bridge(br), p1) ||
		   bridge_port_attach(netdev_bridge(br), p2) || dev_open(br))) {
		bridge_device_destroy(br, nullptr);
		br = nullptr;
	}
	rtnl_unlock();
	return br;
}

// Stations from to to, learned behind port p; bottom halves off.
void
learn_stations(bridge_device *br, bridge_port *p, u32 from, u32 to)
{
	rcu_read_lock();
	for (u32 i = from; i < to; i++) {
		const u8 mac[ETH_ALEN] = {0x02, 0x10, 0x00, 0x00, static_cast<u8>(i >> 8),
					  static_cast<u8>(i)};
		bridge_fdb_learn(br, p, mac, 0, false);
	}
	rcu_read_unlock();
}

// Frames from station A on port 1 to station B, learned behind port 2 (and extra other
// stations there): the number forwarded in the measured part. With at_limit, port 1 holds
// as many stations as it may learn and each frame comes from a new one, so that none is
// learned.
u32
bridge_burst(u32 extra, bool at_limit)
{
	if (!slab_allocator_ready())
		return 0;
	net_device *p1 = bench_port(1);
	net_device *p2 = bench_port(2);
	net_device *br = p1 && p2 ? bench_bridge(p1, p2) : nullptr;
	u32 made = 0;
	if (br) {
		bridge_device *bridge = netdev_bridge(br);
		bridge_port *port1 = br_port_get(p1), *port2 = br_port_get(p2);
		port2->learning_limit = 0;	// the table's size is the case's
		static sk_buff *skbs[burst + 1];
		sk_buff *first = frame_build(p2, station_a, station_b);	// B speaks first
		for (made = 0; made <= burst; made++) {
			u8 source[ETH_ALEN];
			memcpy(source, station_a, ETH_ALEN);
			if (at_limit && made)
				source[4] = u8(made);
			if (!(skbs[made] = frame_build(p1, station_b, source)))
				break;
		}
		local_bh_disable();
		if (at_limit)	// A makes the last
			learn_stations(bridge, port1, 0, port1->learning_limit - 1);
		learn_stations(bridge, port2, 0, extra / 2);
		if (first)
			(void)netif_receive_skb(first);
		if (made)	// then A
			(void)netif_receive_skb(skbs[0]);
		learn_stations(bridge, port2, extra / 2, extra);
		local_bh_enable();
		kbench_setup_done();
		local_bh_disable();
		for (u32 i = 1; i < made; i++)
			(void)netif_receive_skb(skbs[i]);
		local_bh_enable();
		kbench_teardown_begins();
		rtnl_lock();
		(void)dev_close(br);
		bridge_device_destroy(br, nullptr);
		rtnl_unlock();
		synchronize_rcu();
	}
	net_device *ports[] = {p1, p2};
	for (net_device *p : ports) {
		if (p) {
			unregister_netdev(p);
			free_netdev(p);
		}
	}
	return made > 1 ? made - 1 : 0;
}

} // namespace

KBENCH(bridge_forward_64_byte_frame_learned_destination, "frame")
{
	return bridge_burst(0, false);
}

KBENCH(bridge_forward_64_byte_frame_10000_learned_stations, "frame")
{
	return bridge_burst(10000, false);
}

KBENCH(bridge_forward_64_byte_frame_new_source_at_learning_limit, "frame")
{
	return bridge_burst(0, true);
}

} // namespace kernel
