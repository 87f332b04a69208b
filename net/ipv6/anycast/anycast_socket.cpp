// A socket's anycast joins: a privileged socket may join any unicast-form address that is
// not already an address of this system; a host only one on the prefix of one of the
// device's addresses, a router any. Each join is one user of the device's entry.
//
// Locks: RTNL around every change of a device's list; the socket's own list is changed
// under RTNL too, so close and leave never race.
#include <kernel/cred/capability.h>
#include <kernel/errno.h>
#include <kernel/net/ipv6/addrconf.h>
#include <kernel/net/core/dst.h>
#include <kernel/net/ipv6/ip6_route.h>
#include "ipv6_anycast.h"
#include <kernel/net/ipv6/ipv6_device.h>
#include <kernel/net/ipv6/ipv6_sock.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/netlink/rtnl_lock.h>
#include <kernel/net/core/sock.h>
#include <kernel/net/core/sock_mem.h>
#include <uapi/capability.h>
#include <uapi/net/if.h>

#include "anycast_internal.h"

namespace kernel {

namespace {

struct anycast_socket_entry {
	in6_addr addr;
	int ifindex;
	anycast_socket_entry *next;
};

anycast_socket_entry *&
join_list(sock *sk)
{
	return *reinterpret_cast<anycast_socket_entry **>(&inet6_sk(sk)->ipv6_ac_list);
}

void
entry_free(sock *sk, anycast_socket_entry *e)
{
	sock_kfree_s(sk, e, int(sizeof(*e)));
}

net_device *
first_up_device(net_namespace *net) REQUIRES(rtnl_mutex)
{
	net_device *d;
	for_each_netdev(net, d)
		if ((d->flags & IFF_UP) && !(d->flags & IFF_LOOPBACK))
			return d;
	return nullptr;
}

// The device a join names: by index, else the route towards the address, else (routers
// only) the first device that is up. Null with the error in *err.
net_device *
join_device(net_namespace *net, int ifindex, const in6_addr *addr, int *err)
	REQUIRES(rtnl_mutex)
{
	*err = -ENODEV;
	if (ifindex)
		return __dev_get_by_index(net, ifindex);
	if (ipv6_route *rt = rt6_lookup(net, addr, nullptr, 0, false)) {
		net_device *dev = rt->base.dev;
		dst_release(&rt->base);
		return dev;
	}
	if (!ipv6_devconf_all_forwarding(net)) {
		*err = -EADDRNOTAVAIL;
		return nullptr;
	}
	return first_up_device(net);
}

int
join_locked(sock *sk, anycast_socket_entry *e) REQUIRES(rtnl_mutex)
{
	net_namespace *net = &init_net;
	int err;
	net_device *dev = join_device(net, e->ifindex, &e->addr, &err);
	if (!dev)
		return err;
	inet6_device *idev = __in6_dev_get(dev);
	if (!idev)
		return e->ifindex ? -ENODEV : -EADDRNOTAVAIL;
	e->ifindex = dev->ifindex;
	// Hosts join only anycast addresses on one of their links.
	if (!ipv6_chk_prefix(&e->addr, dev) && !in6_dev_forwarding(idev))
		return -EADDRNOTAVAIL;
	err = anycast_device_join(idev, &e->addr);
	if (err)
		return err;
	e->next = join_list(sk);
	join_list(sk) = e;
	return 0;
}

} // namespace

int
anycast_socket_join(sock *sk, int ifindex, const in6_addr *addr)
{
	net_namespace *net = &init_net;
	if (!ns_capable(net->user_ns, CAP_NET_ADMIN))
		return -EPERM;
	if (ipv6_addr_is_multicast(addr) || ipv6_chk_addr(net, addr, nullptr, 0))
		return -EINVAL;
	auto *e = static_cast<anycast_socket_entry *>(sock_kmalloc(sk, int(sizeof(anycast_socket_entry)),
								    GFP_KERNEL));
	if (!e)
		return -ENOMEM;
	e->addr = *addr;
	e->ifindex = ifindex;
	e->next = nullptr;
	int err;
	{
		rtnl_guard guard;
		err = join_locked(sk, e);
	}
	if (err)
		entry_free(sk, e);
	return err;
}

int
anycast_socket_leave(sock *sk, int ifindex, const in6_addr *addr)
{
	anycast_socket_entry *e;
	{
		rtnl_guard guard;
		anycast_socket_entry **link = &join_list(sk);
		for (; (e = *link); link = &e->next)
			if (ipv6_addr_equal(&e->addr, addr) && (!ifindex || e->ifindex == ifindex))
				break;
		if (!e)
			return -ENOENT;
		*link = e->next;
		if (net_device *dev = __dev_get_by_index(&init_net, e->ifindex))
			(void)anycast_netdev_leave(dev, &e->addr);
	}
	entry_free(sk, e);
	return 0;
}

void
anycast_socket_close(sock *sk)
{
	if (!inet6_sk(sk) || !join_list(sk))
		return;
	rtnl_guard guard;
	anycast_socket_entry *e = join_list(sk);
	join_list(sk) = nullptr;
	int prev_index = 0;
	net_device *dev = nullptr;
	while (e) {
		anycast_socket_entry *next = e->next;
		if (e->ifindex != prev_index) {
			dev = __dev_get_by_index(&init_net, e->ifindex);
			prev_index = e->ifindex;
		}
		if (dev)
			(void)anycast_netdev_leave(dev, &e->addr);
		entry_free(sk, e);
		e = next;
	}
}

} // namespace kernel
