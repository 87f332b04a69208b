// The life of an inet6_address: creation (hash, device list by scope, local host route),
// deletion (with the clean-up of the prefix route the address brought) and the final
// release. Creation runs with bottom halves off and may come from softirq context (router
// advertisements); deletion runs under RTNL.
//
// Locks: the device state's lock, then the address hash lock.
#include <lib/err.h>
#include <kernel/errno.h>
#include <kernel/irq/bottom_half.h>
#include <kernel/locking/rcu_head.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/net/ipv6/addrconf.h>
#include <kernel/net/ipv6/ip6_route.h>
#include <kernel/net/core/neighbour.h>
#include <kernel/net/netlink/rtnl_lock.h>
#include <kernel/printk/bug.h>
#include <kernel/printk/printk.h>
#include <kernel/time/jiffies.h>
#include <uapi/netlink/if_addr.h>
#include <uapi/net/ipv6_route.h>
#include <uapi/netlink/rtnetlink.h>
#include <uapi/net/route.h>

#include "addrconf_internal.h"

namespace kernel {

hlist_head inet6_addr_hash[inet6_addr_hash_size];
spinlock inet6_addr_hash_lock;
atomic_t inet6_addr_gen;

namespace {

void
inet6_address_rcu_free(rcu_head *head)
{
	kfree(container_of(head, inet6_address, rcu));
}

// An equal address of the same device is already hashed (the hash lock held).
bool
address_exists_locked(const inet6_device *idev, const in6_addr *addr)
{
	hlist_node *pos;
	hlist_for_each(pos, &inet6_addr_hash[inet6_addr_hash_bucket(addr)]) {
		const inet6_address *ifp = hlist_entry(pos, inet6_address, addr_lst);
		if (ipv6_addr_equal(&ifp->addr, addr) && ifp->idev == idev)
			return true;
	}
	return false;
}

// -EADDRNOTAVAIL for addresses no device may carry.
int
check_address(const inet6_device *idev, const in6_addr *addr)
{
	const unsigned type = ipv6_addr_type(addr);
	if (type == IPV6_ADDR_ANY || (type & IPV6_ADDR_MULTICAST))
		return -EADDRNOTAVAIL;
	if ((type & IPV6_ADDR_LOOPBACK) && !(idev->dev->flags & IFF_LOOPBACK))
		return -EADDRNOTAVAIL;
	return 0;
}

// Every parameter of the device's neighbour block counts as set by hand from now on.
void
mark_neigh_parms_set(inet6_device *idev)
{
	if (idev->nd_parms)
		idev->nd_parms->explicit_set = (1u << NEIGH_VAR_COUNT) - 1;
}

inet6_address *
address_alloc(inet6_device *idev, const in6_addr *addr, const in6_addr *peer, unsigned plen,
	      unsigned scope, u32 flags, u32 valid_lft, u32 prefered_lft, int *err)
{
	auto *ifp = static_cast<inet6_address *>(kzalloc(sizeof(inet6_address), GFP_ATOMIC));
	if (!ifp) {
		*err = -ENOBUFS;
		return nullptr;
	}
	dst *route = ipv6_local_route_alloc(idev, addr, false);
	if (IS_ERR(route)) {
		*err = int(PTR_ERR(route));
		kfree(ifp);
		return nullptr;
	}
	mark_neigh_parms_set(idev);
	ifp->addr = *addr;
	if (peer)
		ifp->peer_addr = *peer;
	ifp->scope = u16(scope);
	ifp->prefix_len = plen;
	ifp->flags = flags | IFA_F_TENTATIVE;
	ifp->valid_lft = valid_lft;
	ifp->prefered_lft = prefered_lft;
	ifp->cstamp = ifp->tstamp = jiffies;
	ifp->rt = reinterpret_cast<ipv6_route *>(route);
	list_init(&ifp->if_list);
	list_init(&ifp->tmp_list);
	addrconf_dad_init(ifp);
	hlist_node_init(&ifp->addr_lst);
	in6_dev_hold(idev);
	ifp->idev = idev;
	atomic_set(&ifp->refcnt, 1);
	return ifp;
}

// Prefix-route clean-up when an address goes or loses its prefix route.
enum class prefix_cleanup { remove, expire, keep };

// The decision for ifp (the device lock held): keep while another permanent or route-less
// address shares the prefix, expire with the longest-lived other address of it, else
// remove. *expires gets the expiry in jiffies.
prefix_cleanup
prefix_cleanup_decide_locked(const inet6_address *ifp, unsigned long *expires)
{
	prefix_cleanup action = prefix_cleanup::remove;
	*expires = jiffies;
	list_link *pos;
	list_for_each(pos, &ifp->idev->addr_list) {
		const inet6_address *other = list_entry(pos, inet6_address, if_list);
		if (other == ifp || !ipv6_prefix_equal(&other->addr, &ifp->addr, ifp->prefix_len))
			continue;
		if (other->flags & (IFA_F_PERMANENT | IFA_F_NOPREFIXROUTE))
			return prefix_cleanup::keep;
		action = prefix_cleanup::expire;
		// An infinite lifetime counts as a time in the past here.
		const u32 lft = other->valid_lft > ADDRCONF_TIMER_FUZZ_MAX_6
					? ADDRCONF_TIMER_FUZZ_MAX_6
					: other->valid_lft;
		const unsigned long end = other->valid_lft == INFINITY_LIFE_TIME
						  ? other->tstamp - 1
						  : other->tstamp + lft * 100ul;
		if (time_after(end, *expires))
			*expires = end;
	}
	return action;
}

void
prefix_cleanup_apply(const inet6_address *ifp, prefix_cleanup action, unsigned long expires)
{
	if (action == prefix_cleanup::keep)
		return;
	in6_addr prefix;
	ipv6_addr_prefix(&prefix, &ifp->addr, ifp->prefix_len);
	ipv6_route *rt = addrconf_prefix_route_find(&prefix, int(ifp->prefix_len), ifp->idev->dev,
						   0, RTF_GATEWAY | RTF_DEFAULT);
	if (!rt)
		return;
	if (action == prefix_cleanup::remove) {
		(void)ipv6_route_delete(rt);
		return;
	}
	if (!(rt->flags & RTF_EXPIRES)) {
		rt->base.expires = expires;
		rt->flags |= RTF_EXPIRES;
	}
	dst_release(&rt->base);
}

// Takes a temporary address off its list (the device lock held).
void
temporary_unlink_locked(inet6_address *ifp)
{
	list_del_init(&ifp->tmp_list);
	if (ifp->ifpub) {
		inet6_address_put(ifp->ifpub);
		ifp->ifpub = nullptr;
	}
	inet6_address_put(ifp);
}

} // namespace

void
inet6_address_prefix_cleanup(inet6_address *ifp)
{
	prefix_cleanup action;
	unsigned long expires;
	{
		spin_bh_guard guard(&ifp->idev->lock);
		action = prefix_cleanup_decide_locked(ifp, &expires);
	}
	prefix_cleanup_apply(ifp, action, expires);
}

int
ipv6_source_scope(const in6_addr *addr)
{
	return ipv6_addr_any(addr) ? -1 : int(ipv6_addr_scope(addr));
}

void
inet6_address_link_locked(inet6_device *idev, inet6_address *ifp)
{
	const int scope = ipv6_source_scope(&ifp->addr);
	list_link *pos;
	list_for_each(pos, &idev->addr_list) {
		const inet6_address *other = list_entry(pos, inet6_address, if_list);
		if (ipv6_source_scope(&other->addr) <= scope)
			break;
	}
	// pos is the first entry of a scope no wider, or the head: link in front of it.
	list_add_tail(&ifp->if_list, pos);
}

inet6_address *
inet6_address_create(inet6_device *idev, const in6_addr *addr, const in6_addr *peer,
		     unsigned prefix_len, unsigned scope, u32 flags, u32 valid_lft,
		     u32 prefered_lft)
{
	int err = check_address(idev, addr);
	if (err)
		return static_cast<inet6_address *>(ERR_PTR(err));
	inet6_address *ifp = nullptr;
	local_bh_disable();
	if (idev->dead) {
		err = -ENODEV;
	} else if (idev->cnf.disable_ipv6) {
		err = -EACCES;
	} else {
		spin_lock(&inet6_addr_hash_lock);
		if (address_exists_locked(idev, addr))
			err = -EEXIST;
		else
			ifp = address_alloc(idev, addr, peer, prefix_len, scope, flags, valid_lft,
					    prefered_lft, &err);
		if (ifp) {
			inet6_address_hold(ifp);	// the caller's
			hlist_add_head(&ifp->addr_lst,
				       &inet6_addr_hash[inet6_addr_hash_bucket(addr)]);
		}
		spin_unlock(&inet6_addr_hash_lock);
	}
	if (ifp) {
		spin_guard guard(&idev->lock);
		inet6_address_link_locked(idev, ifp);
		if (flags & IFA_F_TEMPORARY) {
			list_add(&ifp->tmp_list, &idev->tempaddr_list);
			inet6_address_hold(ifp);
		}
		// The reference taken at allocation is the device list's.
	}
	local_bh_enable();
	if (!ifp)
		return static_cast<inet6_address *>(ERR_PTR(err));
	(void)inet6addr_notifier_call_chain(NETDEV_UP, ifp);
	return ifp;
}

void
inet6_address_delete(inet6_address *ifp)
{
	ASSERT_RTNL();
	inet6_device *idev = ifp->idev;
	bool was_dead;
	{
		spin_bh_guard guard(&ifp->state_lock);
		was_dead = ifp->dad_state == INET6_IFADDR_STATE_DEAD;
		ifp->dad_state = INET6_IFADDR_STATE_DEAD;
	}
	if (was_dead) {
		inet6_address_put(ifp);
		return;
	}
	{
		spin_bh_guard guard(&inet6_addr_hash_lock);
		hlist_del_init(&ifp->addr_lst);
	}
	prefix_cleanup action = prefix_cleanup::keep;
	unsigned long expires = 0;
	{
		spin_bh_guard guard(&idev->lock);
		if (ifp->flags & IFA_F_TEMPORARY)
			temporary_unlink_locked(ifp);
		if ((ifp->flags & IFA_F_PERMANENT) && !(ifp->flags & IFA_F_NOPREFIXROUTE))
			action = prefix_cleanup_decide_locked(ifp, &expires);
		list_del_init(&ifp->if_list);
	}
	inet6_address_put(ifp);		// the device list's; the caller's keeps it
	addrconf_dad_cancel(ifp);
	addrconf_address_notify(RTM_DELADDR, ifp);
	(void)inet6addr_notifier_call_chain(NETDEV_DOWN, ifp);
	prefix_cleanup_apply(ifp, action, expires);
	ipv6_route_forget_source(idev->dev, &ifp->addr);
	inet6_address_put(ifp);
}

void
inet6_address_destroy(inet6_address *ifp)
{
	if (!hlist_unhashed(&ifp->addr_lst))
		warn_slowpath_fmt(__FILE__, __LINE__, "inet6 address %p freed while hashed\n",
				  ifp);
	if (ifp->dad_pending)
		printk(KERN_NOTICE "IPv6: delayed DAD work was pending while freeing ifa=%p\n",
		       ifp);
	if (ifp->dad_state != INET6_IFADDR_STATE_DEAD) {
		// A reference was dropped too often: keep the record rather than free it
		// under its other holders.
		printk(KERN_WARNING "IPv6: Freeing alive inet6 address %p\n", ifp);
		warn_slowpath_null(__FILE__, __LINE__);
		return;
	}
	in6_dev_put(ifp->idev);
	if (ifp->rt)
		dst_release(&ifp->rt->base);
	call_rcu(&ifp->rcu, inet6_address_rcu_free);
}

} // namespace kernel
