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
set_tunnel_dest(net_namespace *net, const in6_ifreq *req)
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

// The request at arg, with RTNL held around act: 0 or the error of either.
template <typename Act>
int
with_request(user_ptr<const void> arg, Act act)
{
	in6_ifreq req;
	if (copy_from_user(&req, arg, sizeof(req)))
		return -EFAULT;
	rtnl_lock();
	const int err = act(req);
	rtnl_unlock();
	return err;
}

} // namespace

int
addrconf_ioctl_add(net_namespace *net, user_ptr<const void> arg)
{
	if (!ns_capable(net->user_ns, CAP_NET_ADMIN))
		return -EPERM;
	return with_request(arg, [net](const in6_ifreq &req) {
		return addrconf_address_add(net, req.ifr6_ifindex, &req.ifr6_addr, nullptr,
					    req.ifr6_prefixlen, IFA_F_PERMANENT, INFINITY_LIFE_TIME,
					    INFINITY_LIFE_TIME);
	});
}

int
addrconf_ioctl_del(net_namespace *net, user_ptr<const void> arg)
{
	if (!ns_capable(net->user_ns, CAP_NET_ADMIN))
		return -EPERM;
	return with_request(arg, [net](const in6_ifreq &req) {
		return addrconf_address_remove(net, req.ifr6_ifindex, 0, &req.ifr6_addr,
					       req.ifr6_prefixlen);
	});
}

// The tunnel device's own ioctl decides who may set its destination.
int
addrconf_ioctl_set_dest(net_namespace *net, user_ptr<const void> arg)
{
	return with_request(arg,
			    [net](const in6_ifreq &req) { return set_tunnel_dest(net, &req); });
}

} // namespace kernel
