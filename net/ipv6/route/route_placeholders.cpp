// The interface, address, neighbour and ICMPv6 services routes use, answered as the system
// stands until their owners land: the device state is what net_device::ip6_ptr holds
// (address configuration will create it) and no device has addresses yet.
#include <kernel/atomic.h>
#include <kernel/errno.h>
#include <kernel/net/ipv6_device.h>
#include <kernel/net/ipv6_mib.h>
#include <kernel/net/neighbour.h>
#include <kernel/net/net_namespace.h>
#include <kernel/net/netdevice.h>

#include "route_placeholders.h"

namespace kernel {

inet6_device *
in6_dev_get(net_device *dev)
{
	inet6_device *idev = dev ? __in6_dev_get(dev) : nullptr;
	if (idev)
		atomic_inc(&idev->refcnt);
	return idev;
}

void
in6_dev_hold(inet6_device *idev)
{
	atomic_inc(&idev->refcnt);
}

void
in6_dev_put(inet6_device *idev)
{
	// The record is address configuration's to free; it only counts users here.
	if (idev)
		atomic_sub_return(1, &idev->refcnt);
}

net_device *
in6_dev_netdev(const inet6_device *idev)
{
	return idev->dev;
}

unsigned
in6_dev_mtu(const inet6_device *idev)
{
	return unsigned(idev->cnf.mtu6);
}

int
in6_dev_forwarding(const inet6_device *idev)
{
	return idev->cnf.forwarding;
}

int
in6_dev_accept_ra(const inet6_device *idev)
{
	return idev->cnf.accept_ra;
}

int
ipv6_devconf_all_forwarding(const net_namespace *net)
{
	return net->ipv6.devconf_all ? net->ipv6.devconf_all->forwarding : 0;
}

bool
ipv6_chk_addr(net_namespace *, const in6_addr *, const net_device *, int)
{
	return false;
}

int
ipv6_dev_get_saddr(net_namespace *, const net_device *, const in6_addr *, unsigned, in6_addr *)
{
	return -EADDRNOTAVAIL;
}

neigh_table *
ipv6_ndisc_table()
{
	return neigh_table_of_family(10);
}

void
ipv6_count_route_drop(net_namespace *net, inet6_device *idev, bool input, bool addr_error)
{
	const ipv6_stat field = !input	    ? IPSTATS6_OUTNOROUTES
				: addr_error ? IPSTATS6_INADDRERRORS
					     : IPSTATS6_INNOROUTES;
	ip6_stats_inc(net, idev, field);
}

} // namespace kernel
