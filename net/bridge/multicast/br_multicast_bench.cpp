// The cost of a snooped group frame: a 64-byte IPv4 UDP frame to a group handed to the
// receive core by the driver of one of three ports, through the bridge's receive handler,
// the snooping inspection and the group lookup among 256 learned groups, to the one
// member port's driver queue, which frees it. A querier is known and no port is a router;
// the sender's station is learned before the measured frames.
#include <kernel/irq/bottom_half.h>
#include <kernel/kbench.h>
#include <kernel/locking/rcu_sync.h>
#include <kernel/mm/slab/slab_state.h>
#include <kernel/net/dev/dev_rx.h>
#include <kernel/net/dev/etherdevice.h>
#include <kernel/net/ipv4/ip.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/netlink/rtnl_lock.h>
#include <kernel/time/jiffies.h>
#include <ktest/net_test_device.h>
#include <lib/string.h>

#include "br_multicast.h"
#include "../br_test_bridge.h"

namespace kernel {

namespace {

constexpr u32 burst = 64;
constexpr u32 groups = 256;
constexpr u8 station_a[ETH_ALEN] = {0x02, 0x00, 0x5e, 0x41, 0x00, 0x0a};

net_device *
bench_port(u8 last_mac_byte)
{
	const u8 mac[ETH_ALEN] = {0x02, 0x00, 0x5e, 0x41, 0x01, last_mac_byte};
	return ether_sink_test_device_open("kbmcp%d", mac);
}

sk_buff *
frame_build(net_device *dev, const br_group_key &group)
{
	sk_buff *skb = test_frame_alloc(60);	// 64 with the check sequence
	if (!skb)
		return nullptr;
	u8 *data = skb->data;
	const u8 dest[ETH_ALEN] = {0x01, 0x00, 0x5e, group.addr[1], group.addr[2], group.addr[3]};
	memcpy(data, dest, ETH_ALEN);
	memcpy(data + ETH_ALEN, station_a, ETH_ALEN);
	data[12] = 0x08;
	u8 *ip = data + ETH_HLEN;
	ip[0] = 0x45;
	ip[3] = 46;
	ip[8] = 4;
	ip[9] = 17;
	const u8 source[4] = {192, 0, 2, 1};
	memcpy(ip + 12, source, 4);
	memcpy(ip + 16, group.addr, 4);
	(void)ip_send_check(reinterpret_cast<iphdr *>(ip));
	skb->dev = dev;
	skb->protocol = eth_type_trans(skb, dev);
	return skb;
}

// Groups 0..255 joined on port 2 or 3 (group 7, the one measured, on port 2 only) and a
// querier heard on port 3, which is no router port; whether snooping stayed on.
bool
learn(bridge_device *br, bridge_port *p2, bridge_port *p3)
{
	spin_bh_guard guard(&br->multicast_lock);
	for (u32 i = 0; i < groups; i++)
		(void)br_snoop_join(br, i % 2 || i == 7 ? p2 : p3, test_v4_group(i), nullptr);
	test_querier_heard_on(br, p3);
	return !br->multicast_disabled;
}

u32
multicast_burst()
{
	if (!slab_allocator_ready())
		return 0;
	net_device *ports[3] = {bench_port(1), bench_port(2), bench_port(3)};
	net_device *br =
		ports[0] && ports[1] && ports[2] ? test_bridge_open("kbmc0", ports, 3) : nullptr;
	u32 made = 0;
	if (br) {
		const bool snooping =
			learn(netdev_bridge(br), br_port_get(ports[1]), br_port_get(ports[2]));
		static sk_buff *skbs[burst + 1];
		for (made = 0; snooping && made <= burst &&
			       (skbs[made] = frame_build(ports[0], test_v4_group(7)));)
			made++;
		// The first frame teaches the bridge station A, as in any flow past its first frame.
		local_bh_disable();
		if (made)
			(void)netif_receive_skb(skbs[0]);
		local_bh_enable();
		kbench_setup_done();
		local_bh_disable();
		for (u32 i = 1; i < made; i++)
			(void)netif_receive_skb(skbs[i]);
		local_bh_enable();
		kbench_teardown_begins();
	}
	test_bridge_close(br, ports, 3);
	return made > 1 ? made - 1 : 0;
}

} // namespace

KBENCH(bridge_multicast_64_byte_frame_to_1_of_3_ports_256_groups, "frame")
{
	return multicast_burst();
}

} // namespace kernel
