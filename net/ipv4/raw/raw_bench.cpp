// The cost of a raw socket's copy: a 64-byte packet of an otherwise unhandled protocol
// handed to the receive core by a driver, through IPv4 receive, the input route and local
// delivery to the one raw socket of the protocol, whose receive queue takes the clone. The
// packets are made before, and the socket and device go after, the measured part.
#include <kernel/irq/bottom_half.h>
#include <kernel/kbench.h>
#include <kernel/locking/rcu_sync.h>
#include <kernel/mm/slab/slab_state.h>
#include <kernel/net/ipv4/arp.h>
#include <kernel/net/dev/dev_rx.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/netlink/rtnl_lock.h>
#include <kernel/net/core/skb_queue.h>
#include <kernel/net/core/sock.h>
#include <kernel/net/core/socket.h>
#include <ktest/inet_test_link.h>
#include <ktest/net_test_device.h>
#include <uapi/net/socket.h>
#include <uapi/net/sockaddr.h>

#include "../icmp/icmp_test_frames.h"

namespace kernel {

namespace {

constexpr u32 burst = 128;
constexpr unsigned packet_bytes = 64;

} // namespace

KBENCH(ipv4_raw_socket_copy_of_64_byte_packet, "packet")
{
	if (!slab_allocator_ready())
		return 0;
	socket *listener;
	if (sock_create_kern(AF_INET, SOCK_RAW, test_protocol, &listener))
		return 0;
	sock_assume_unshared(listener->sk);
	listener->sk->rcvbuf = 1 << 22;	// room for the whole burst
	net_device *dev = inet_test_link_up("kbraw%d", ether_sink_test_setup,
					    test_v4(192, 0, 2, 2), 24);
	if (!dev) {
		sock_release(listener);
		return 0;
	}
	const u8 mac[ETH_ALEN] = {0x02, 0x00, 0x5e, 0x30, 0x00, 0x21};
	memcpy(dev->dev_addr, mac, ETH_ALEN);
	u32 made = 0;
	static sk_buff *skbs[burst];
	while (made < burst) {
		skbs[made] = ip_frame_build(dev, {.payload = packet_bytes});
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
	sock_release(listener);
	inet_test_link_free(dev);
	return made;
}

} // namespace kernel
