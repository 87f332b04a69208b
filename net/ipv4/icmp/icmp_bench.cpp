// The cost of answering a ping: a 64-byte ICMP echo request (ping's default 56 data bytes)
// handed to the receive core by a driver, through IPv4 receive, the input route, ICMP, the
// output route, IPv4 output and the neighbour cache, to the reply queued on the device's
// driver, which frees it. The requests are made before and the device taken down after the
// measured part.
#include <kernel/irq/bottom_half.h>
#include <kernel/kbench.h>
#include <kernel/locking/rcu_sync.h>
#include <kernel/mm/slab/slab_state.h>
#include <kernel/net/ipv4/arp.h>
#include <kernel/net/dev/dev_rx.h>
#include <kernel/net/core/neighbour.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/netlink/rtnl_lock.h>
#include <ktest/inet_test_link.h>
#include <ktest/net_test_device.h>
#include <lib/err.h>

#include "icmp_test_frames.h"

namespace kernel {

namespace {

constexpr u32 burst = 128;
constexpr unsigned icmp_bytes = 64;

} // namespace

KBENCH(ipv4_echo_request_to_reply_queued_64_byte_icmp, "packet")
{
	if (!slab_allocator_ready())
		return 0;
	net_device *dev = inet_test_link_up("kbecho%d", ether_sink_test_setup,
					    test_v4(192, 0, 2, 2), 24);
	if (!dev)
		return 0;
	const u8 mac[ETH_ALEN] = {0x02, 0x00, 0x5e, 0x30, 0x00, 0x20};
	memcpy(dev->dev_addr, mac, ETH_ALEN);
	u32 made = 0;
	if (inet_test_neigh_permanent(dev, test_v4(192, 0, 2, 1), icmp_test_peer_mac)) {
		static sk_buff *skbs[burst];
		u8 echo[8] = {ICMP_ECHO, 0, 0, 0, 0, 1, 0, 0};
		while (made < burst) {
			echo[7] = static_cast<u8>(made);
			skbs[made] = ip_frame_build(dev, {.protocol = IPPROTO_ICMP, .payload = icmp_bytes,
							  .head = echo, .head_len = sizeof(echo)});
			if (!skbs[made])
				break;
			made++;
		}
		kbench_setup_done();
		local_bh_disable();
		for (u32 i = 0; i < made; i++)
			(void)netif_receive_skb(skbs[i]);
		local_bh_enable();
		kbench_teardown_begins();
	}
	inet_test_link_free(dev);
	return made;
}

} // namespace kernel
