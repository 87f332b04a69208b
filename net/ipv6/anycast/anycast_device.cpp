// A device's anycast list: joins count their users; the first join makes the address's
// host route (local table, anycast flag) and joins its solicited-node group so that the
// device answers solicitations for it; the last leave undoes both. A router's addresses
// join the subnet-router anycast address of their prefix (RFC 4291 section 2.6.1).
//
// Locks: RTNL for every change; the list under the inet6_device lock with bottom halves
// off. Routes are inserted and deleted outside that lock (the table takes its own).
#include <kernel/errno.h>
#include <kernel/locking/rcupdate.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/net/ipv6/addrconf.h>
#include <kernel/net/core/dst.h>
#include <kernel/net/ipv6/ip6_route.h>
#include "ipv6_anycast.h"
#include <kernel/net/ipv6/ipv6_device.h>
#include <kernel/net/ipv6/ipv6_mcast.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/time/jiffies.h>
#include <lib/err.h>
#include <lib/string.h>
#include <uapi/net/if.h>

#include "anycast_internal.h"

namespace kernel {

namespace {

void
solicited_group(inet6_device *idev, const in6_addr *addr, bool join)
{
	net_device *dev = in6_dev_netdev(idev);
	if (dev->flags & (IFF_LOOPBACK | IFF_NOARP))
		return;
	in6_addr group;
	addrconf_solicited_node(addr, &group);
	if (join)
		(void)mc6_dev_join(dev, &group);
	else
		(void)__mc6_dev_leave(idev, &group);
}

inet6_anycast_entry *
entry_alloc(inet6_device *idev, const in6_addr *addr, ipv6_route *rt)
{
	auto *e = static_cast<inet6_anycast_entry *>(kzalloc(sizeof(inet6_anycast_entry), GFP_ATOMIC));
	if (!e)
		return nullptr;
	e->addr = *addr;
	in6_dev_hold(idev);
	e->idev = idev;
	e->rt = rt;
	e->users = 1;
	atomic_set(&e->refs, 1);
	e->created = e->updated = jiffies;
	return e;
}

// The entry's route leaves the table; the entry's own reference goes with the entry.
void
entry_retire(inet6_anycast_entry *e)
{
	solicited_group(e->idev, &e->addr, false);
	dst_hold(&e->rt->base);
	(void)ipv6_route_delete(e->rt);
	anycast_entry_put(e);
}

// The subnet-router address of ifp's prefix in *out: whether it has one.
bool
subnet_router_address(const inet6_address *ifp, in6_addr *out)
{
	if (ifp->prefix_len >= 127)
		return false;	// point-to-point links have none (RFC 6164)
	ipv6_addr_prefix(out, &ifp->addr, ifp->prefix_len);
	return !ipv6_addr_any(out);
}

} // namespace

void
anycast_entry_put(inet6_anycast_entry *e)
{
	if (atomic_sub_return(1, &e->refs))
		return;
	in6_dev_put(e->idev);
	dst_release(&e->rt->base);
	kfree(e);
}

int
anycast_device_join(inet6_device *idev, const in6_addr *addr)
{
	{
		spin_bh_guard guard(&idev->lock);
		if (idev->dead)
			return -ENODEV;
		for (auto *e = anycast_list(idev); e; e = e->next) {
			if (ipv6_addr_equal(&e->addr, addr)) {
				e->users++;
				return 0;
			}
		}
	}
	dst *route = ipv6_local_route_alloc(idev, addr, true);
	if (IS_ERR(route))
		return int(PTR_ERR(route));
	auto *rt = reinterpret_cast<ipv6_route *>(route);
	inet6_anycast_entry *e = entry_alloc(idev, addr, rt);
	if (!e) {
		dst_release(route);
		return -ENOMEM;
	}
	{
		spin_bh_guard guard(&idev->lock);
		e->next = anycast_list(idev);
		idev->ac_list = e;
		atomic_inc(&e->refs);
	}
	(void)ipv6_route_insert(rt);
	solicited_group(idev, addr, true);
	anycast_entry_put(e);
	return 0;
}

int
anycast_device_leave(inet6_device *idev, const in6_addr *addr)
{
	inet6_anycast_entry *e;
	{
		spin_bh_guard guard(&idev->lock);
		auto **link = reinterpret_cast<inet6_anycast_entry **>(&idev->ac_list);
		for (; (e = *link); link = &e->next)
			if (ipv6_addr_equal(&e->addr, addr))
				break;
		if (!e)
			return -ENOENT;
		if (--e->users > 0)
			return 0;
		*link = e->next;
	}
	entry_retire(e);
	return 0;
}

int
anycast_netdev_leave(net_device *dev, const in6_addr *addr)
{
	inet6_device *idev = __in6_dev_get(dev);
	if (!idev)
		return -ENODEV;
	return anycast_device_leave(idev, addr);
}

void
anycast_device_flush(inet6_device *idev)
{
	for (;;) {
		inet6_anycast_entry *e;
		{
			spin_bh_guard guard(&idev->lock);
			e = anycast_list(idev);
			if (!e)
				return;
			idev->ac_list = e->next;
		}
		entry_retire(e);
	}
}

void
anycast_subnet_join(inet6_address *ifp)
{
	in6_addr addr;
	if (subnet_router_address(ifp, &addr))
		(void)anycast_device_join(ifp->idev, &addr);
}

void
anycast_subnet_leave(inet6_address *ifp)
{
	in6_addr addr;
	if (subnet_router_address(ifp, &addr))
		(void)anycast_device_leave(ifp->idev, &addr);
}

bool
anycast_check(net_namespace *net, const net_device *dev, const in6_addr *addr)
{
	rcu_read_lock();
	bool found = false;
	const net_device *d;
	for_each_netdev(net, d) {
		if (dev && d != dev)
			continue;
		inet6_device *idev = __in6_dev_get(d);
		if (!idev)
			continue;
		spin_bh_guard guard(&idev->lock);
		for (auto *e = anycast_list(idev); e && !found; e = e->next)
			found = ipv6_addr_equal(&e->addr, addr);
		if (found)
			break;
	}
	rcu_read_unlock();
	return found;
}

bool
anycast_device_list(inet6_device *idev, long *from, ipv6_listed_emit emit, void *ctx)
{
	spin_bh_guard guard(&idev->lock);
	long idx = 0;
	for (const auto *e = anycast_list(idev); e; e = e->next, idx++) {
		if (idx >= *from && !emit(ctx, &e->addr, e->created, e->updated)) {
			*from = idx;
			return false;
		}
	}
	*from = 0;
	return true;
}

bool
anycast_check_source(net_namespace *net, const net_device *dev, const in6_addr *addr)
{
	return anycast_check(net, ipv6_addr_is_linklocal(addr) ? dev : nullptr, addr);
}

} // namespace kernel
