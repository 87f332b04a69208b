// The address ioctls of IPv6 sockets: SIOCSIFADDR and SIOCDIFADDR add and remove an
// address with the 24-byte request; SIOCSIFDSTADDR gives an IPv6-in-IPv4 tunnel device
// its IPv4 destination by asking the device to add a tunnel.
#include <kernel/cred/capability.h>
#include <kernel/errno.h>
#include <kernel/net/ipv6/addrconf.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/netlink/rtnl_lock.h>
#include <kernel/uaccess/uaccess.h>
#include <lib/string.h>
#include <uapi/capability.h>
#include <uapi/net/if.h>
#include <uapi/net/if_arp.h>
#include <uapi/net/if_tunnel.h>
#include <uapi/net/in.h>
#include <uapi/net/ip.h>
#include <uapi/netlink/ipv6_addrconf.h>
#include <uapi/net/sockios.h>

#include "netlink/address_netlink.h"

namespace kernel {

namespace {

int
request_copy(in6_ifreq *req, uintptr_t arg)
{
	return copy_from_user(req, user_ptr<const void>(arg), sizeof(*req)) ? -EFAULT : 0;
}

int
set_destination(net_namespace *net, const in6_ifreq *req)
{
	net_device *dev = __dev_get_by_index(net, req->ifr6_ifindex);
	if (!dev || dev->type != ARPHRD_SIT)
		return -ENODEV;
	if (!(ipv6_addr_type(&req->ifr6_addr) & IPV6_ADDR_COMPATv4))
		return -EADDRNOTAVAIL;
	if (!dev->netdev_ops || !dev->netdev_ops->do_ioctl)
		return -EOPNOTSUPP;
	ip_tunnel_parm p = {};
	p.iph.version = 4;
	p.iph.ihl = 5;
	p.iph.protocol = IPPROTO_IPV6;
	p.iph.ttl = 64;
	p.iph.daddr = req->ifr6_addr.s6_addr32[3];
	ifreq ifr = {};
	strlcpy(ifr.ifr_name, dev->name, IFNAMSIZ);
	ifr.ifr_data = u32(reinterpret_cast<uintptr_t>(&p));
	int err = dev->netdev_ops->do_ioctl(dev, &ifr, int(SIOCADDTUNNEL));
	if (err)
		return err;
	net_device *tunnel = __dev_get_by_name(net, p.name);
	if (!tunnel)
		return -ENOBUFS;
	return dev_open(tunnel);
}

} // namespace

int
addrconf_address_ioctl(net_namespace *net, unsigned cmd, uintptr_t arg)
{
	if (cmd != SIOCSIFADDR && cmd != SIOCDIFADDR && cmd != SIOCSIFDSTADDR)
		return -EINVAL;
	// The tunnel device's own ioctl decides who may set its destination.
	if (cmd != SIOCSIFDSTADDR && !ns_capable(net->user_ns, CAP_NET_ADMIN))
		return -EPERM;
	in6_ifreq req;
	if (int err = request_copy(&req, arg))
		return err;
	rtnl_lock();
	int err;
	if (cmd == SIOCSIFADDR)
		err = addrconf_address_add(net, req.ifr6_ifindex, &req.ifr6_addr, nullptr,
					   req.ifr6_prefixlen, IFA_F_PERMANENT, INFINITY_LIFE_TIME,
					   INFINITY_LIFE_TIME);
	else if (cmd == SIOCDIFADDR)
		err = addrconf_address_remove(net, req.ifr6_ifindex, 0, &req.ifr6_addr,
					      req.ifr6_prefixlen);
	else
		err = set_destination(net, &req);
	rtnl_unlock();
	return err;
}

} // namespace kernel
