// The IPv6 state of a device: made when the device registers (or first comes up, or gets
// its first address by hand, or its MTU rises to the IPv6 minimum), and what changes it
// as a whole (forwarding and disable_ipv6 switched on or off). RTNL throughout.
#include <kernel/errno.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/net/ipv6/addrconf.h>
#include "../anycast/ipv6_anycast.h"
#include <kernel/net/ipv6/ipv6_mcast.h>
#include "../proc/ipv6_proc.h"
#include <kernel/net/ipv6/ndisc.h>
#include <kernel/net/core/neighbour.h>
#include <kernel/net/netlink/rtnl_lock.h>
#include <kernel/net/sched/sch_generic.h>
#include <kernel/time/jiffies.h>
#include <lib/err.h>
#include <uapi/net/if_arp.h>
#include <uapi/netlink/netconf.h>
#include <uapi/netlink/rtnetlink.h>

#include "addrconf_internal.h"
#include "slaac/lifetime.h"

namespace kernel {

namespace {

// Devices that never make temporary addresses: loopback, tunnels, devices without a link
// layer.
bool
no_temporary_addresses(const net_device *dev)
{
	return (dev->flags & IFF_LOOPBACK) || dev->type == ARPHRD_TUNNEL ||
	       dev->type == ARPHRD_TUNNEL6 || dev->type == ARPHRD_SIT || dev->type == ARPHRD_NONE;
}

} // namespace

neigh_table *
addrconf_ndisc_table()
{
	return &ndisc_table;
}

// True when the device is running and at least one transmit queue has a real qdisc. A queue still
// on noop_qdisc drops all it is given, so a device can be up without being ready; the change event
// then finishes the set-up later.
bool
addrconf_link_ready(const net_device *dev)
{
	if (!netif_running(dev))
		return false;
	for (unsigned i = 0; i < dev->num_tx_queues; i++) {
		const qdisc *q = netdev_get_tx_queue(dev, i)->qdisc;
		if (q && q != &noop_qdisc)
			return true;
	}
	return false;
}

// Builds the record, publishes it in dev->ip6_ptr and joins its groups. It does not look for an
// existing record, so the caller must have found none. Failure comes back as an ERR_PTR, never as
// null, with everything taken so far given back.
inet6_device *
addrconf_device_create(net_device *dev)
{
	ASSERT_RTNL();
	if (dev->mtu < IPV6_MIN_MTU)
		return static_cast<inet6_device *>(ERR_PTR(-EINVAL));
	auto *idev = static_cast<inet6_device *>(kzalloc(sizeof(inet6_device), GFP_KERNEL));
	if (!idev)
		return static_cast<inet6_device *>(ERR_PTR(-ENOMEM));
	idev->dev = dev;
	list_init(&idev->addr_list);
	list_init(&idev->tempaddr_list);
	setup_timer(&idev->rs_timer, addrconf_rs_tick, reinterpret_cast<unsigned long>(idev), 0);
	setup_timer(&idev->regen_timer, ipv6_regen_rndid, reinterpret_cast<unsigned long>(idev),
		    0);
	mc6_dev_init(idev);
	// The settings start as a copy of the namespace defaults. The next two lines replace what must
	// not be shared: the MTU is the device's own, and the copied sysctl header would refer to the
	// defaults' registration.
	idev->cnf = *dev_net(dev)->ipv6.devconf_dflt;
	idev->cnf.mtu6 = int(dev->mtu);
	idev->cnf.sysctl_header = nullptr;
	if (neigh_table *table = addrconf_ndisc_table()) {
		idev->nd_parms = neigh_parms_alloc(dev, table);
		if (!idev->nd_parms) {
			// A plain kfree is enough here, as no device reference is held yet. Later failures go
			// through in6_dev_finish_destroy, which drops that reference.
			kfree(idev);
			return static_cast<inet6_device *>(ERR_PTR(-ENOMEM));
		}
	}
	if (idev->cnf.forwarding)
		dev_disable_lro(dev);
	dev_ref_get(dev);
	atomic_set(&idev->refcnt, 1);
	if (ipv6_dev_snmp_register(idev)) {
		if (idev->nd_parms)
			neigh_parms_release(addrconf_ndisc_table(), idev->nd_parms);
		idev->nd_parms = nullptr;
		// in6_dev_finish_destroy keeps and warns about a record that is not dead, so the flag must
		// be set first.
		idev->dead = 1;
		in6_dev_finish_destroy(idev);
		return static_cast<inet6_device *>(ERR_PTR(-ENOMEM));
	}
	if (dev->flags & (IFF_NOARP | IFF_LOOPBACK))
		idev->cnf.accept_dad = -1;
	if (dev->type == ARPHRD_SIT && (dev->priv_flags & IFF_ISATAP)) {
		printk(KERN_INFO "IPv6: %s: Disabled Multicast RS\n", dev->name);
		idev->cnf.rtr_solicits = 0;
	}
	if (no_temporary_addresses(dev)) {
		idev->cnf.use_tempaddr = -1;
	} else {
		// This reference belongs to the regeneration timer: whoever cancels the pending timer has
		// to drop it, as the error path below and addrconf_device_down do.
		in6_dev_hold(idev);
		ipv6_regen_rndid(reinterpret_cast<unsigned long>(idev));
	}
	// The record may be made after the link came up, for instance when the MTU rises, so readiness
	// is read here and not left to an event.
	if (addrconf_link_ready(dev))
		idev->if_flags |= IF_READY;
	idev->tstamp = jiffies;
	const int err = addrconf_device_sysctl_register(idev);
	if (err) {
		if (del_timer(&idev->regen_timer))
			in6_dev_put(idev);
		(void)ipv6_dev_snmp_unregister(idev);
		if (idev->nd_parms)
			neigh_parms_release(addrconf_ndisc_table(), idev->nd_parms);
		idev->nd_parms = nullptr;
		idev->dead = 1;
		in6_dev_finish_destroy(idev);
		return static_cast<inet6_device *>(ERR_PTR(err));
	}
	// Last, so that receive sees either nothing or a complete record.
	__atomic_store_n(&dev->ip6_ptr, static_cast<void *>(idev), __ATOMIC_RELEASE);
	addrconf_join_device_groups(idev);
	return idev;
}

// Returns the existing record or makes one. Every creation error becomes null, so callers test for
// null and not with IS_ERR.
inet6_device *
addrconf_device_obtain(net_device *dev)
{
	ASSERT_RTNL();
	inet6_device *idev = __in6_dev_get(dev);
	if (idev)
		return idev;
	idev = addrconf_device_create(dev);
	return IS_ERR(idev) ? nullptr : idev;
}

// Like addrconf_device_obtain, but reports errors as ERR_PTR, refuses a device with IPv6 disabled,
// and adds the multicast route except on loopback.
inet6_device *
addrconf_device_setup(net_device *dev)
{
	ASSERT_RTNL();
	inet6_device *idev = addrconf_device_obtain(dev);
	if (!idev)
		return static_cast<inet6_device *>(ERR_PTR(-ENOBUFS));
	if (idev->cnf.disable_ipv6)
		return static_cast<inet6_device *>(ERR_PTR(-EACCES));
	if (!(dev->flags & IFF_LOOPBACK))
		addrconf_multicast_route_add(dev);
	return idev;
}

// Adds a permanent address that is usable at once: clearing the tentative flag skips duplicate
// address detection. A failed creation is silently ignored. The final put drops only the reference
// returned by creation.
void
addrconf_fixed_address_add(inet6_device *idev, const in6_addr *addr, unsigned plen,
			   unsigned scope)
{
	inet6_address *ifp = inet6_address_create(idev, addr, nullptr, plen, scope,
						  IFA_F_PERMANENT, INFINITY_LIFE_TIME,
						  INFINITY_LIFE_TIME);
	if (IS_ERR(ifp))
		return;
	{
		spin_bh_guard guard(&ifp->lock);
		ifp->flags &= ~IFA_F_TENTATIVE;
	}
	addrconf_address_notify(RTM_NEWADDR, ifp);
	inet6_address_put(ifp);
}

namespace {

// Every address's subnet-router anycast address joins (or leaves) with forwarding. The
// joins take the device's lock, so the addresses are gathered first.
void
subnet_anycast_change(inet6_device *idev, bool join)
{
	unsigned n = 0;
	inet6_address **held = nullptr;
	{
		spin_bh_guard guard(&idev->lock);
		list_link *pos;
		list_for_each(pos, &idev->addr_list)
			n++;
		// Atomic because the spinlock is held. Counting and filling under the same lock keeps the
		// array large enough.
		if (n)
			held = static_cast<inet6_address **>(kmalloc(n * sizeof(*held), GFP_ATOMIC));
		// Covers both an empty list and a failed allocation.
		if (!held)
			return;
		unsigned i = 0;
		list_for_each(pos, &idev->addr_list) {
			inet6_address *ifp = list_entry(pos, inet6_address, if_list);
			if (ifp->flags & IFA_F_TENTATIVE)
				continue;
			// The reference keeps the address valid once the lock is dropped; the second loop
			// gives it back.
			inet6_address_hold(ifp);
			held[i++] = ifp;
		}
		// With three addresses, one of them tentative, the array has room for three but n becomes
		// 2.
		n = i;
	}
	for (unsigned i = 0; i < n; i++) {
		if (join)
			anycast_subnet_join(held[i]);
		else
			anycast_subnet_leave(held[i]);
		inet6_address_put(held[i]);
	}
	kfree(held);
}

} // namespace

// Applies a forwarding value the caller has already stored in idev->cnf. LRO goes off first, since
// merged packets cannot be forwarded as they arrived.
void
addrconf_forward_change_device(inet6_device *idev) REQUIRES(rtnl_mutex)
{
	net_device *dev = idev->dev;
	if (idev->cnf.forwarding)
		dev_disable_lro(dev);
	addrconf_router_groups_change(idev, idev->cnf.forwarding != 0);
	subnet_anycast_change(idev, idev->cnf.forwarding != 0);
	addrconf_netconf_notify(dev_net(dev), NETCONFA_FORWARDING, dev->ifindex, &idev->cnf);
}

// Replays a down or up event for this one device. disable_ipv6 must already hold its new value: it
// picks the event, and link_ready_event ignores the device while it is set.
void
addrconf_disable_change_device(inet6_device *idev)
{
	net_device *dev = idev->dev;
	netdev_notifier_info info = {dev};
	(void)addrconf_netdev_event(nullptr, idev->cnf.disable_ipv6 ? NETDEV_DOWN : NETDEV_UP,
				    &info);
}

} // namespace kernel
