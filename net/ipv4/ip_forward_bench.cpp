// The cost of forwarding: a packet handed to the receive core by the driver of one link,
// through IPv4 receive, the cached input route, forwarding and IPv4 output, to the frame
// queued on the driver of the other link, which frees it. The route is made by a packet
// before the measured part, so the figures are those of the steady state; the frames are
// made before and the links taken down after it.
#include <kernel/irq/bottom_half.h>
#include <kernel/kbench.h>
#include <kernel/locking/rcu_sync.h>
#include <kernel/mm/slab/slab_state.h>
#include <kernel/net/ipv4/arp.h>
#include <kernel/net/dev/dev_rx.h>
#include <kernel/net/ipv4/inetdevice.h>
#include <kernel/net/core/neighbour.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/netlink/rtnl_lock.h>
#include <ktest/inet_test_link.h>
#include <ktest/net_test_device.h>
#include <lib/err.h>

#include "icmp/icmp_test_frames.h"

namespace kernel {

namespace {

constexpr u32 burst = 64;
constexpr u8 next_hop_mac[ETH_ALEN] = {0x02, 0x00, 0x5e, 0x30, 0x00, 0x31};

net_device *
bench_link(const char *name, u8 last_mac_byte, u32 address)
{
	net_device *dev = inet_test_link_up(name, ether_sink_test_setup, address, 24);
	if (dev) {
		const u8 mac[ETH_ALEN] = {0x02, 0x00, 0x5e, 0x30, 0x00, last_mac_byte};
		memcpy(dev->dev_addr, mac, ETH_ALEN);
	}
	return dev;
}

// A UDP header from port 40000 to port 33434, the rest of the datagram zero.
constexpr u8 udp_ports[] = {0x9c, 0x40, 0x82, 0x9a};

// Packets of ip_len bytes of protocol from 192.0.2.1 on in to 198.51.100.1 behind out: the
// number forwarded in the measured part.
u32
forward_burst(unsigned ip_len, u8 protocol = test_protocol)
{
	if (!slab_allocator_ready())
		return 0;
	net_device *in = bench_link("kbfwd%d", 0x30, test_v4(192, 0, 2, 2));
	net_device *out = bench_link("kbfwd%d", 0x32, test_v4(198, 51, 100, 2));
	const u32 next_hop = test_v4(198, 51, 100, 1);
	u32 made = 0;
	if (in && out && inet_test_neigh_permanent(out, next_hop, next_hop_mac)) {
		ipv4_devconf_store(&__in_dev_get_rtnl(in)->conf, IPV4_DEVCONF_FORWARDING, 1);
		static sk_buff *skbs[burst + 1];
		ip_frame frame = {.daddr = next_hop, .protocol = protocol, .payload = ip_len - 20};
		if (protocol == IPPROTO_UDP) {
			frame.head = udp_ports;
			frame.head_len = sizeof(udp_ports);
		}
		while (made <= burst && (skbs[made] = ip_frame_build(in, frame)))
			made++;
		local_bh_disable();
		if (made)
			(void)netif_receive_skb(skbs[0]);	// makes the route
		local_bh_enable();
		kbench_setup_done();
		local_bh_disable();
		for (u32 i = 1; i < made; i++)
			(void)netif_receive_skb(skbs[i]);
		local_bh_enable();
		kbench_teardown_begins();
		ipv4_devconf_store(&__in_dev_get_rtnl(in)->conf, IPV4_DEVCONF_FORWARDING, 0);
	}
	if (in)
		inet_test_link_free(in);
	if (out)
		inet_test_link_free(out);
	return made > 1 ? made - 1 : 0;
}

} // namespace

// A minimal Ethernet frame: 64 bytes with the check sequence, a 46-byte IPv4 packet.
KBENCH(ipv4_forward_64_byte_frame_in_to_frame_queued_out, "packet")
{
	return forward_burst(64 - ETH_HLEN - 4);
}

// The same frame carrying UDP, which the receive offers to UDP's early demultiplexing.
KBENCH(ipv4_forward_64_byte_udp_frame_in_to_frame_queued_out, "packet")
{
	return forward_burst(64 - ETH_HLEN - 4, IPPROTO_UDP);
}

KBENCH(ipv4_forward_1500_byte_packet_in_to_frame_queued_out, "packet")
{
	return forward_burst(1500);
}

} // namespace kernel
