// What IPv6 addressing does on each device event: state made on registration, automatic
// addresses when the link is ready (by device type), the MTU followed, everything removed
// on down and torn down on unregistration. The down event keeps the record: a device that
// comes back up gets its automatic addresses again, not those added by hand.
//
// RTNL throughout (the device notifier chain holds it).
#include <lib/err.h>
#include <kernel/errno.h>
#include <kernel/net/ipv6/addrconf.h>
#include "../anycast/ipv6_anycast.h"
#include "../proc/ipv6_proc.h"
#include <kernel/net/ipv4/inetdevice.h>
#include <kernel/net/ipv6/ip6_route.h>
#include <kernel/net/ipv6/ipv6_mcast.h>
#include <kernel/net/core/neighbour.h>
#include <kernel/net/netlink/rtnl_lock.h>
#include <kernel/net/core/skb_hooks.h>
#include <kernel/notifier.h>
#include <kernel/printk/printk.h>
#include <kernel/time/jiffies.h>
#include <lib/string.h>
#include <uapi/net/if_arp.h>
#include <uapi/net/ipv6_route.h>
#include <uapi/netlink/rtnetlink.h>

#include "addrconf_internal.h"

namespace kernel {

namespace {

// ---- Set-up by device type ----

// ::1 on loopback, and the local routes of the other devices' usable addresses again
// (they went with loopback's routes when it was down).
void
loopback_setup(net_device *dev)
{
	inet6_device *idev = addrconf_device_obtain(dev);
	if (!idev)
		return;
	in6_addr loopback = {};
	loopback.s6_addr[15] = 1;
	addrconf_fixed_address_add(idev, &loopback, 128, IPV6_ADDR_LOOPBACK);
	net_device *other;
	for_each_netdev(dev_net(dev), other) {
		inet6_device *oidev = __in6_dev_get(other);
		if (other == dev || !oidev)
			continue;
		list_link *pos;
		list_for_each(pos, &oidev->addr_list) {
			inet6_address *ifp = list_entry(pos, inet6_address, if_list);
			// Addresses still being checked, or found to be duplicates, get no local route.
			if (ifp->flags & (IFA_F_TENTATIVE | IFA_F_DADFAILED))
				continue;
			if (ifp->rt) {
				// A route that is not obsolete is still in use and stays. An obsolete one gives up
				// the address's reference before the pointer is replaced.
				if (ifp->rt->base.obsolete <= 0)
					continue;
				dst_release(&ifp->rt->base);
				ifp->rt = nullptr;
			}
			dst *route = ipv6_local_route_alloc(oidev, &ifp->addr, false);
			if (IS_ERR(route))
				continue;
			ifp->rt = reinterpret_cast<ipv6_route *>(route);
			(void)ipv6_route_insert(ifp->rt);
		}
	}
}

// Link layers whose addresses give an interface identifier.
bool
configures_link_local(u16 type)
{
	switch (type) {
	case ARPHRD_ETHER:
	case ARPHRD_ARCNET:
	case ARPHRD_IEEE1394:
	case ARPHRD_INFINIBAND:
	case ARPHRD_TUNNEL6:
	case ARPHRD_FDDI:
	case ARPHRD_IEEE802154:
	case ARPHRD_6LOWPAN:
		return true;
	default:
		return false;
	}
}

void
link_setup(net_device *dev)
{
	// Tested before addrconf_device_setup, so other link types get neither a multicast route nor a
	// link-local address from here.
	if (!configures_link_local(dev->type))
		return;
	inet6_device *idev = addrconf_device_setup(dev);
	// An error here includes IPv6 being disabled on the device. Only generation mode 0 makes the
	// link-local address automatically.
	if (!IS_ERR(idev) && idev->addr_gen_mode == 0)
		addrconf_linklocal_generate(idev, false);
}

void
gre_setup(net_device *dev)
{
	inet6_device *idev = addrconf_device_obtain(dev);
	if (idev && idev->addr_gen_mode == 0)
		addrconf_linklocal_generate(idev, true);
}

// One IPv4-derived address of a tunnel, with its prefix route.
void
tunnel_address_add(inet6_device *idev, const in6_addr *addr, unsigned plen, unsigned scope,
		   u32 route_flags)
{
	addrconf_fixed_address_add(idev, addr, plen, scope);
	addrconf_prefix_route_add(addr, int(plen), idev->dev, 0, route_flags);
}

// The addresses an IPv6-in-IPv4 tunnel derives from the IPv4 addresses: its own local one,
// or, when that is 0, those of every device that is up.
void
tunnel_addresses_add(inet6_device *idev)
{
	net_device *dev = idev->dev;
	const bool p2p = dev->flags & IFF_POINTOPOINT;
	in6_addr addr = {};
	unsigned plen = 96, scope = IPV6_ADDR_COMPATv4;
	u32 route_flags = RTF_NONEXTHOP;
	// The prefix is fixed first and the IPv4 address fills the last 32 bits. Local bytes 0a 00 00
	// 01 give fe80::a00:1/64 on a point-to-point tunnel and ::a00:1/96 on any other.
	if (p2p) {
		addr.s6_addr32[0] = cpu_to_be32(0xfe800000);
		plen = 64;
		scope = IPV6_ADDR_LINKLOCAL;
		route_flags = 0;
	}
	// The first four bytes of the tunnel's device address are its local IPv4 address, already in
	// network order. Zero means the tunnel is bound to none, and the devices' addresses are used
	// instead.
	memcpy(&addr.s6_addr32[3], dev->dev_addr, 4);
	if (addr.s6_addr32[3]) {
		tunnel_address_add(idev, &addr, plen, scope, route_flags);
		return;
	}
	net_device *other;
	for_each_netdev(dev_net(dev), other) {
		in_device *in_dev = __in_dev_get_rtnl(other);
		if (!in_dev || !(other->flags & IFF_UP))
			continue;
		unsigned flag_scope = scope;
		for (in_address *ifa = in_dev->ifa_list; ifa; ifa = ifa->ifa_next) {
			// Only the last word changes from one address to the next; the prefix set above is
			// reused.
			addr.s6_addr32[3] = ifa->ifa_local;
			if (ifa->ifa_scope == RT_SCOPE_LINK)
				continue;
			// Host-scope addresses, such as those on loopback, are no use to the far end of a
			// point-to-point tunnel and are skipped there. On other tunnels they are added, marked
			// as loopback.
			if (ifa->ifa_scope >= RT_SCOPE_HOST) {
				if (p2p)
					continue;
				flag_scope |= IPV6_ADDR_LOOPBACK;
			}
			tunnel_address_add(idev, &addr, plen, flag_scope, route_flags);
		}
	}
}

void
sit_setup(net_device *dev)
{
	inet6_device *idev = addrconf_device_obtain(dev);
	if (!idev)
		return;
	if (dev->priv_flags & IFF_ISATAP) {
		// An ISATAP device gets one generated link-local address and none of the IPv4-derived ones
		// below.
		if (idev->addr_gen_mode == 0)
			addrconf_linklocal_generate(idev, false);
		return;
	}
	tunnel_addresses_add(idev);
	if (dev->flags & IFF_POINTOPOINT)
		addrconf_multicast_route_add(dev);
}

void
type_setup(net_device *dev)
{
	switch (dev->type) {
	case ARPHRD_SIT:
		sit_setup(dev);
		break;
	case ARPHRD_IPGRE:
		gre_setup(dev);
		break;
	case ARPHRD_LOOPBACK:
		loopback_setup(dev);
		break;
	default:
		link_setup(dev);
		break;
	}
}

// ---- Events ----

// Up (1) and change (4): the link became ready. NOTIFY_DONE or a stop with an error.
void
link_ready_event(net_device *dev, unsigned long event)
{
	inet6_device *idev = __in6_dev_get(dev);
	// An enslaved device leaves addressing to its master. This test also stops the replayed up
	// event while IPv6 is disabled.
	if ((dev->flags & IFF_SLAVE) || (idev && idev->cnf.disable_ipv6))
		return;
	if (event == NETDEV_UP) {
		// Up can come before the link is ready. Nothing is set up then; the later change event
		// takes the other branch and does the work.
		if (!addrconf_link_ready(dev)) {
			printk(KERN_INFO "IPv6: ADDRCONF(NETDEV_UP): %s: link is not ready\n",
			       dev->name);
			return;
		}
		// A device whose MTU was too small at registration has no record yet; it gets one here if
		// the MTU now allows it.
		if (!idev && dev->mtu >= IPV6_MIN_MTU)
			idev = addrconf_device_obtain(dev);
		if (idev)
			idev->if_flags |= IF_READY;
	} else {
		if (!addrconf_link_ready(dev))
			return;
		// Change events also come for reasons other than the link. IF_READY keeps them from
		// repeating the set-up, and addrconf_device_down clears it so that the next one runs.
		if (idev && (idev->if_flags & IF_READY))
			return;
		if (idev)
			idev->if_flags |= IF_READY;
		printk(KERN_INFO "IPv6: ADDRCONF(NETDEV_CHANGE): %s: link becomes ready\n",
		       dev->name);
	}
	if (idev)
		mc6_dev_up(idev);
	type_setup(dev);
	if (!idev)
		return;
	addrconf_dad_resume(idev);
	if (idev->cnf.mtu6 != int(dev->mtu) && dev->mtu >= IPV6_MIN_MTU) {
		ipv6_route_device_mtu(dev, dev->mtu);
		idev->cnf.mtu6 = int(dev->mtu);
	}
	idev->tstamp = jiffies;
	// Below the IPv6 minimum the whole record goes, not just the addresses.
	if (dev->mtu < IPV6_MIN_MTU)
		(void)addrconf_device_down(dev, 1);
}

// The statistics and sysctl entries are filed under the device's name, so both are removed and
// registered again. If the statistics fail, the new sysctl entries are withdrawn too, and the
// error goes back through the notifier chain.
int
rename_event(net_device *dev)
{
	inet6_device *idev = __in6_dev_get(dev);
	if (!idev)
		return NOTIFY_DONE;
	(void)ipv6_dev_snmp_unregister(idev);
	addrconf_device_sysctl_unregister(idev);
	int err = addrconf_device_sysctl_register(idev);
	if (!err) {
		err = ipv6_dev_snmp_register(idev);
		if (err)
			addrconf_device_sysctl_unregister(idev);
	}
	return err ? notifier_from_errno(err) : NOTIFY_DONE;
}

// Removes every address of idev from the hash, and the DAD work with it.
void
unhash_device_addresses(inet6_device *idev)
{
	spin_bh_guard guard(&inet6_addr_hash_lock);
	for (hlist_head &bucket : inet6_addr_hash) {
		hlist_node *pos = bucket.first;
		while (pos) {
			// Read before the removal, because hlist_del_init clears the node's links.
			hlist_node *next = pos->next;
			inet6_address *ifp = hlist_entry(pos, inet6_address, addr_lst);
			if (ifp->idev == idev) {
				hlist_del_init(&ifp->addr_lst);
				addrconf_dad_cancel(ifp);
			}
			pos = next;
		}
	}
}

void
flush_temporary_addresses(inet6_device *idev)
{
	spin_bh_guard guard(&idev->lock);
	// Two references go for each entry: the one a temporary address holds on the public address it
	// came from, and the one this list holds on it. The address stays on addr_list, whose own
	// reference flush_addresses drops.
	while (!list_empty(&idev->tempaddr_list)) {
		inet6_address *ifp = list_first_entry(&idev->tempaddr_list, inet6_address,
						      tmp_list);
		list_del_init(&ifp->tmp_list);
		if (ifp->ifpub) {
			inet6_address_put(ifp->ifpub);
			ifp->ifpub = nullptr;
		}
		inet6_address_put(ifp);
	}
}

void
flush_addresses(inet6_device *idev)
{
	while (!list_empty(&idev->addr_list)) {
		inet6_address *ifp = list_first_entry(&idev->addr_list, inet6_address, if_list);
		addrconf_dad_cancel(ifp);
		bool was_dead;
		{
			spin_bh_guard guard(&idev->lock);
			list_del_init(&ifp->if_list);
			spin_bh_guard state(&ifp->state_lock);
			// Whoever first marks the address dead announces the removal. If it was dead already,
			// the notices are skipped so that they are not sent twice.
			was_dead = ifp->dad_state == INET6_IFADDR_STATE_DEAD;
			ifp->dad_state = INET6_IFADDR_STATE_DEAD;
		}
		// Both locks have been released by now, so the notification and the notifier callbacks run
		// without them.
		if (!was_dead) {
			addrconf_address_notify_routes(RTM_DELADDR, ifp);
			(void)inet6addr_notifier_call_chain(NETDEV_DOWN, ifp);
		}
		inet6_address_put(ifp);
	}
}

} // namespace

// Takes IPv6 off a device. With how 0 the record survives for the next up event; otherwise it is
// unpublished and its creation reference dropped. Returns -ENODEV when there is no record, but
// routes and neighbour entries have been cleared by then.
int
addrconf_device_down(net_device *dev, int how)
{
	ASSERT_RTNL();
	net_namespace *net = dev_net(dev);
	ipv6_route_device_down(net, dev);
	neigh_table *table = addrconf_ndisc_table();
	if (table)
		(void)neigh_ifdown(table, dev);
	inet6_device *idev = __in6_dev_get(dev);
	if (!idev)
		return -ENODEV;
	if (how) {
		// Marked dead before it is unpublished, so a holder of an older pointer can tell, and the
		// final release accepts the record.
		idev->dead = 1;
		__atomic_store_n(&dev->ip6_ptr, nullptr, __ATOMIC_RELEASE);
		(void)ipv6_dev_snmp_unregister(idev);
	}
	unhash_device_addresses(idev);
	{
		spin_bh_guard guard(&idev->lock);
		// A pending timer owns a reference. del_timer returns true only if it stopped a pending
		// one, so the reference is dropped just in that case.
		if (del_timer(&idev->rs_timer))
			in6_dev_put(idev);
		// A plain down leaves the regeneration timer running, because the record and its random
		// identifier outlive it.
		if (!how)
			idev->if_flags &= ~(IF_RS_SENT | IF_RA_RCVD | IF_READY);
		else if (del_timer(&idev->regen_timer))
			in6_dev_put(idev);
	}
	flush_temporary_addresses(idev);
	flush_addresses(idev);
	if (!how)
		mc6_dev_down(idev);
	idev->tstamp = jiffies;
	if (how) {
		anycast_device_flush(idev);
		mc6_dev_destroy(idev);
		addrconf_device_sysctl_unregister(idev);
		if (idev->nd_parms && table)
			neigh_parms_release(table, idev->nd_parms);
		idev->nd_parms = nullptr;
		if (table)
			(void)neigh_ifdown(table, dev);
		// Drops the reference set in addrconf_device_create. The memory goes only when the
		// remaining holders have let go and an RCU grace period has passed.
		in6_dev_put(idev);
	}
	return 0;
}

int
addrconf_netdev_event(notifier_block *, unsigned long event, void *ptr)
{
	net_device *dev = netdev_notifier_info_to_dev(ptr);
	inet6_device *idev = __in6_dev_get(dev);
	switch (event) {
	case NETDEV_REGISTER:
		if (!idev && dev->mtu >= IPV6_MIN_MTU) {
			idev = addrconf_device_create(dev);
			// The error is handed to the notifier chain, so a device whose IPv6 state cannot be
			// made fails to register.
			if (IS_ERR(idev))
				return notifier_from_errno(int(PTR_ERR(idev)));
		}
		break;
	case NETDEV_UP:
	case NETDEV_CHANGE:
		link_ready_event(dev, event);
		break;
	case NETDEV_CHANGEMTU:
		// Three outcomes: going from 1500 to 1400 updates routes and mtu6, from 1200 to 1500 with
		// no record creates one, and from 1500 to 1200 falls below the minimum of 1280 and tears
		// the record down. A failed creation also ends in the teardown call.
		if (idev && dev->mtu >= IPV6_MIN_MTU) {
			ipv6_route_device_mtu(dev, dev->mtu);
			idev->cnf.mtu6 = int(dev->mtu);
			break;
		}
		if (!idev && dev->mtu >= IPV6_MIN_MTU) {
			if (!IS_ERR(addrconf_device_create(dev)))
				break;
		}
		(void)addrconf_device_down(dev, 1);
		break;
	case NETDEV_DOWN:
		(void)addrconf_device_down(dev, 0);
		break;
	case NETDEV_UNREGISTER:
		(void)addrconf_device_down(dev, 1);
		break;
	case NETDEV_CHANGENAME:
		return rename_event(dev);
	case NETDEV_PRE_TYPE_CHANGE:
		// A group's link-layer address depends on the device type, so the mappings are removed
		// while the old type is still in place and made again after the change.
		if (idev)
			mc6_dev_unmap(idev);
		break;
	case NETDEV_POST_TYPE_CHANGE:
		if (idev)
			mc6_dev_remap(idev);
		break;
	default:
		break;
	}
	return NOTIFY_OK;
}

} // namespace kernel
