// IPv4 test links for the cases and benchmarks of the IPv4 paths: a registered, open device
// with one address, permanent ARP entries for its peers, and the teardown that undoes both.
#pragma once

#include <kernel/locking/rcu_sync.h>
#include <kernel/locking/rcupdate.h>
#include <kernel/net/ipv4/arp.h>
#include <kernel/net/core/neighbour.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/netlink/rtnl_lock.h>
#include <kernel/net/core/socket.h>
#include <ktest/inet_test_address.h>
#include <ktest/net_test_device.h>
#include <lib/err.h>
#include <lib/string.h>
#include <uapi/net/sockaddr.h>

namespace kernel {

// Takes down a link of inet_test_link_up: its ARP entries, then the device; waits for the
// readers of both to finish.
inline void
inet_test_link_free(net_device *dev)
{
	arp_device_down(dev);
	unregister_netdev(dev);
	free_netdev(dev);
	synchronize_rcu();
}

// A device named from fmt (built by setup), registered, open, with local/prefixlen
// (network order); null, with nothing left behind, when a step failed.
inline net_device *
inet_test_link_up(const char *fmt, void (*setup)(net_device *), u32 local, int prefixlen)
{
	net_device *dev = alloc_netdev(0, fmt, NET_NAME_UNKNOWN, setup);
	dev = dev ? registered_test_device_open(dev) : nullptr;
	if (!dev)
		return nullptr;
	rtnl_lock();
	const int err = inet_test_address_add(dev, local, prefixlen);
	rtnl_unlock();
	if (err) {
		inet_test_link_free(dev);
		return nullptr;
	}
	return dev;
}

// Makes addr (network order) a permanent neighbour of dev at mac: whether it could.
inline bool
inet_test_neigh_permanent(net_device *dev, u32 addr, const u8 *mac)
{
	neighbour *n = __neigh_create(&arp_tbl, &addr, dev, true);
	if (IS_ERR(n))
		return false;
	(void)neigh_update(n, mac, NUD_PERMANENT, NEIGH_UPDATE_F_OVERRIDE | NEIGH_UPDATE_F_ADMIN);
	neigh_put(n);
	return true;
}

// Sends one 8-byte UDP datagram from s to daddr (network order), port 9 (discard): the
// bytes sent or the negative error.
inline long
inet_test_udp_send(socket *s, u32 daddr)
{
	sockaddr_in to = {};
	to.sin_family = AF_INET;
	to.sin_port = cpu_to_be16(9);
	memcpy(to.sin_addr, &daddr, 4);
	u8 payload[8] = {1, 2, 3, 4, 5, 6, 7, 8};
	msghdr msg = {};
	msg.msg_name = &to;
	msg.msg_namelen = sizeof(to);
	kvec vec = {payload, sizeof(payload)};
	return kernel_sendmsg(s, &msg, &vec, 1, sizeof(payload));
}

} // namespace kernel
