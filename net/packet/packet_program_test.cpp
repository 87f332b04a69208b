// Packet sockets from user space over lo and a test link, and a bound socket whose device
// is unregistered under it. The test link "ptest0" is an Ethernet device of MTU 1500 whose
// driver drops what it is given; it is registered down, for the program to bring up.
#include <kernel/errno.h>
#include <kernel/ktest.h>
#include <kernel/net/etherdevice.h>
#include <kernel/net/net_namespace.h>
#include <kernel/net/netdevice.h>
#include <kernel/net/rtnl_lock.h>
#include <kernel/net/sch_generic.h>
#include <kernel/net/skbuff.h>
#include <kernel/net/sock.h>
#include <kernel/net/socket.h>
#include <ktest/user_program_check.h>
#include <lib/byteorder.h>
#include <lib/string.h>
#include <uapi/if_ether.h>
#include <uapi/if_link.h>
#include <uapi/if_packet.h>

extern "C" const kernel::u8 user_program_packet_sockets[], user_program_packet_sockets_end[];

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

} // namespace

KTEST(packet, user_program_passes_every_case)
{
	net_device *dev = ptest_register("ptest0", 0x11);
	KTEST_EXPECT(dev != nullptr);
	if (!dev)
		return;
	(void)user_program_expect_passes(ktest_self, user_program_packet_sockets,
					 user_program_packet_sockets_end, 1500);
	ptest_unregister(dev);
}

// The socket keeps no reference on a device that goes: unregistration finishes (it waits
// for every reference), the socket learns ENETDOWN, is bound to nothing and cannot send.
KTEST(packet, unregistering_the_bound_device)
{
	net_device *dev = ptest_register("ptest1", 0x12);
	KTEST_EXPECT(dev != nullptr);
	if (!dev)
		return;
	rtnl_lock();
	KTEST_EXPECT_EQ(dev_open(dev), 0);
	rtnl_unlock();

	socket *sock = nullptr;
	KTEST_EXPECT_EQ(sock_create_kern(AF_PACKET, SOCK_RAW, cpu_to_be16(ETH_P_ALL), &sock), 0);
	if (!sock) {
		ptest_unregister(dev);
		return;
	}
	sockaddr_ll a = {};
	a.sll_family = AF_PACKET;
	a.sll_protocol = cpu_to_be16(ETH_P_ALL);
	a.sll_ifindex = dev->ifindex;
	KTEST_EXPECT_EQ(kernel_bind(sock, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
	packet_mreq promisc = {dev->ifindex, PACKET_MR_PROMISC, 0, {}};
	KTEST_EXPECT_EQ(kernel_setsockopt(sock, SOL_PACKET, PACKET_ADD_MEMBERSHIP, &promisc,
					  sizeof promisc), 0);
	packet_mreq group = {dev->ifindex, PACKET_MR_MULTICAST, ETH_ALEN, {1, 0, 0x5e, 0, 0, 1}};
	KTEST_EXPECT_EQ(kernel_setsockopt(sock, SOL_PACKET, PACKET_ADD_MEMBERSHIP, &group,
					  sizeof group), 0);
	KTEST_EXPECT(dev->promiscuity == 1);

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
