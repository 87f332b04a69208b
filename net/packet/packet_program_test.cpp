// Packet sockets from user space over lo and a test link, and a bound socket whose device
// is unregistered under it. The test link "ptest0" is an Ethernet device of MTU 1500 whose
// driver drops what it is given; it is registered down, for the program to bring up.
#include <kernel/errno.h>
#include <kernel/ktest.h>
#include <kernel/net/dev/dev_rx.h>
#include <kernel/net/dev/etherdevice.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/netlink/rtnl_lock.h>
#include <kernel/net/sched/sch_generic.h>
#include <kernel/net/core/skbuff.h>
#include <kernel/net/core/sock.h>
#include <kernel/net/core/socket.h>
#include <ktest/user_program_check.h>
#include <lib/byteorder.h>
#include <lib/string.h>
#include <uapi/net/if.h>
#include <uapi/net/if_ether.h>
#include <uapi/netlink/if_link.h>
#include <uapi/net/if_packet.h>

#include "packet_internal.h"

extern "C" const kernel::u8 user_program_packet_sockets[], user_program_packet_sockets_end[];
extern "C" const kernel::u8 user_program_packet_rings[], user_program_packet_rings_end[];
extern "C" const kernel::u8 user_program_packet_tx_ring[], user_program_packet_tx_ring_end[];

namespace kernel {

namespace {

int ptest_sent;

int
ptest_xmit(sk_buff *skb, net_device *)
{
	ptest_sent++;
	consume_skb(skb);
	return NETDEV_TX_OK;
}

const netdev_operations ptest_ops = {.start_xmit = ptest_xmit};

void
ptest_setup(net_device *dev)
{
	ether_setup(dev);
	dev->netdev_ops = &ptest_ops;
}

net_device *
ptest_register(const char *name, u8 last_byte)
{
	net_device *dev = alloc_netdev(0, name, NET_NAME_UNKNOWN, ptest_setup);
	if (!dev)
		return nullptr;
	const u8 mac[ETH_ALEN] = {0x02, 0, 0, 0, 0, last_byte};
	memcpy(dev->dev_addr, mac, ETH_ALEN);
	if (register_netdev(dev)) {
		free_netdev(dev);
		return nullptr;
	}
	return dev;
}

void
ptest_unregister(net_device *dev)
{
	unregister_netdev(dev);
	free_netdev(dev);
}

// A frame received on dev of the packet type; its protocol the local experimental type.
void
ptest_receive(net_device *dev, u32 packet_type)
{
	sk_buff *skb = alloc_skb(128, GFP_KERNEL);
	if (!skb)
		return;
	skb_reserve(skb, 32);
	u8 *p = skb_put(skb, 60);
	memset(p, 0, 60);
	memcpy(p, dev->dev_addr, ETH_ALEN);
	p[12] = 0x88;
	p[13] = 0xB5;
	skb->protocol = eth_type_trans(skb, dev);
	skb->packet_type = packet_type & 7;
	(void)netif_rx_ni(skb);
}

// Opens dev and binds a raw socket of every protocol to it: the socket, or null.
socket *
ptest_open_and_bind(net_device *dev)
{
	if (!dev)
		return nullptr;
	rtnl_lock();
	const int opened = dev_open(dev);
	rtnl_unlock();
	socket *sock = nullptr;
	if (opened || sock_create_kern(AF_PACKET, SOCK_RAW, cpu_to_be16(ETH_P_ALL), &sock))
		return nullptr;
	sockaddr_ll a = {};
	a.sll_family = AF_PACKET;
	a.sll_ifindex = dev->ifindex;
	if (kernel_bind(sock, reinterpret_cast<sockaddr *>(&a), sizeof a)) {
		sock_release(sock);
		return nullptr;
	}
	return sock;
}

} // namespace

KTEST(packet, user_program_passes_every_case)
{
	net_device *dev = ptest_register("ptest0", 0x11);
	KTEST_ASSERT(dev != nullptr);
	(void)user_program_expect_passes(ktest_self, user_program_packet_sockets,
					 user_program_packet_sockets_end, 1500);
	ptest_unregister(dev);
}

KTEST(packet, filters_rings_and_fanout_from_user)
{
	(void)user_program_expect_passes(ktest_self, user_program_packet_rings,
					 user_program_packet_rings_end, 1500);
}

KTEST(packet, transmit_ring_from_user)
{
	(void)user_program_expect_passes(ktest_self, user_program_packet_tx_ring,
					 user_program_packet_tx_ring_end, 1500);
}

// Looped-back frames (a host's own multicast) never reach a packet socket, whatever its
// receive-type mask says; frames for the host do.
KTEST(packet, looped_back_frames_are_never_delivered)
{
	net_device *dev = ptest_register("ptest2", 0x13);
	socket *sock = ptest_open_and_bind(dev);
	KTEST_EXPECT(sock != nullptr);
	if (sock) {
		const u32 every = 0xFFFFFFFF;
		KTEST_EXPECT_EQ(kernel_setsockopt(sock, SOL_PACKET, PACKET_RECV_TYPE, &every,
						  sizeof every), 0);
		u8 back[64];
		kvec v = {back, sizeof back};
		msghdr m = {};
		ptest_receive(dev, PACKET_LOOPBACK);
		KTEST_EXPECT_EQ(kernel_recvmsg(sock, &m, &v, 1, sizeof back, MSG_DONTWAIT), -EAGAIN);
		ptest_receive(dev, PACKET_HOST);
		m = {};
		KTEST_EXPECT_EQ(kernel_recvmsg(sock, &m, &v, 1, sizeof back, MSG_DONTWAIT), 60);
		sock_release(sock);
	}
	if (dev)
		ptest_unregister(dev);
}

// The socket keeps no reference on a device that goes: unregistration finishes (it waits
// for every reference), the socket learns ENETDOWN, is bound to nothing and cannot send.
KTEST(packet, unregistering_the_bound_device)
{
	net_device *dev = ptest_register("ptest1", 0x12);
	socket *sock = ptest_open_and_bind(dev);
	KTEST_EXPECT(sock != nullptr);
	if (!sock) {
		if (dev)
			ptest_unregister(dev);
		return;
	}
	packet_mreq promisc = {dev->ifindex, PACKET_MR_PROMISC, 0, {}};
	KTEST_EXPECT_EQ(kernel_setsockopt(sock, SOL_PACKET, PACKET_ADD_MEMBERSHIP, &promisc,
					  sizeof promisc), 0);
	packet_mreq group = {dev->ifindex, PACKET_MR_MULTICAST, ETH_ALEN, {1, 0, 0x5e, 0, 0, 1}};
	KTEST_EXPECT_EQ(kernel_setsockopt(sock, SOL_PACKET, PACKET_ADD_MEMBERSHIP, &group,
					  sizeof group), 0);
	KTEST_EXPECT(read_unlocked(&dev->promiscuity) == 1);

	const int ifindex = dev->ifindex;
	unregister_netdev(dev);
	KTEST_EXPECT_EQ(sock->sk->err, ENETDOWN);
	sockaddr_ll name = {};
	int len = sizeof name;
	KTEST_EXPECT_EQ(kernel_getsockname(sock, reinterpret_cast<sockaddr *>(&name), &len), 0);
	KTEST_EXPECT_EQ(name.sll_ifindex, -1);

	u8 bytes[60] = {};
	kvec v = {bytes, sizeof bytes};
	msghdr m = {};
	KTEST_EXPECT_EQ(kernel_sendmsg(sock, &m, &v, 1, sizeof bytes), -ENXIO);
	// Leaving the group the device took with it finds nothing.
	group.mr_ifindex = ifindex;
	KTEST_EXPECT_EQ(kernel_setsockopt(sock, SOL_PACKET, PACKET_DROP_MEMBERSHIP, &group,
					  sizeof group), -EADDRNOTAVAIL);
	sock_release(sock);
	free_netdev(dev);
}

} // namespace kernel

namespace kernel {

// A version 3 ring's retire timer retires a partly filled block after its time-out, and
// stops with the ring: a released socket leaves no timer behind.
KTEST(packet, v3_retire_timer_runs_and_stops_with_the_ring)
{
	net_device *lo_dev = init_net.loopback_dev;
	const bool lo_was_up = lo_dev->flags & IFF_UP;
	for (int round = 0; round < 2; round++) {
		socket *sock = nullptr;
		KTEST_ASSERT(sock_create_kern(AF_PACKET, SOCK_RAW, cpu_to_be16(0x88B5), &sock) == 0);
		const int v3 = TPACKET_V3;
		const tpacket_req3 req = {4096, 4, 2048, 8, 100, 0, 0};
		KTEST_EXPECT_EQ(kernel_setsockopt(sock, SOL_PACKET, PACKET_VERSION, &v3, sizeof v3), 0);
		KTEST_EXPECT_EQ(kernel_setsockopt(sock, SOL_PACKET, PACKET_RX_RING, &req, sizeof req),
				0);
		net_device *lo = init_net.loopback_dev;
		rtnl_lock();
		(void)dev_open(lo);
		rtnl_unlock();
		sockaddr_ll a = {};
		a.sll_family = AF_PACKET;
		a.sll_protocol = cpu_to_be16(0x88B5);
		a.sll_ifindex = lo->ifindex;
		KTEST_EXPECT_EQ(kernel_bind(sock, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
		u8 frame[64] = {};
		frame[12] = 0x88;
		frame[13] = 0xB5;
		u32 seen = 0;
		for (int i = 0; i < 300; i++) {
			kvec out = {frame, sizeof frame};
			msghdr m = {};
			(void)kernel_sendmsg(sock, &m, &out, 1, sizeof frame);
			for (u32 b = 0; b < req.tp_block_nr && round == 0; b++) {
				auto *d = reinterpret_cast<tpacket_block_desc *>(
					pkt_sk(sock->sk)->rx_ring.blocks[b]);
				if (d->block_status & TP_STATUS_USER) {
					seen += d->num_pkts;
					d->block_status = TP_STATUS_KERNEL;
				}
			}
		}
		KTEST_EXPECT(round == 1 || seen > 250);
		msleep(round ? 150 : 0);
		sock_release(sock);
		// New socks take the freed memory: a timer left behind would run in them.
		for (int i = 0; i < 20; i++) {
			socket *plain = nullptr;
			if (sock_create_kern(AF_PACKET, SOCK_RAW, 0, &plain) == 0)
				sock_release(plain);
		}
	}
	msleep(300);
	if (!lo_was_up) {
		rtnl_lock();
		(void)dev_close(lo_dev);
		rtnl_unlock();
	}
}

} // namespace kernel
