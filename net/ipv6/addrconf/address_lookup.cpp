// The address questions the rest of IPv6 asks: is this address ours (bind, neighbour
// discovery, route sources), which link-local address to use, does an address lie in one of
// a device's prefixes. The hash is read under RCU with bottom halves off; the device list
// under the device state's lock.
#include <kernel/irq/bottom_half.h>
#include <kernel/locking/rcupdate.h>
#include <kernel/net/ipv6/addrconf.h>
#include <kernel/errno.h>

#include "addrconf_internal.h"

namespace kernel {

namespace {

// The hashed entry for addr that the device test admits, or null (RCU, bottom halves off).
inet6_address *
hash_find(const in6_addr *addr, const net_device *dev, int strict, bool tentative_too)
{
	hlist_node *pos;
	hlist_for_each(pos, &inet6_addr_hash[inet6_addr_hash_bucket(addr)]) {
		inet6_address *ifp = hlist_entry(pos, inet6_address, addr_lst);
		if (!ipv6_addr_equal(&ifp->addr, addr))
			continue;
		if (!tentative_too && (ifp->flags & IFA_F_TENTATIVE))
			continue;
		if (!dev || ifp->idev->dev == dev ||
		    (!strict && !(ifp->scope & (IPV6_ADDR_LINKLOCAL | IPV6_ADDR_LOOPBACK))))
			return ifp;
	}
	return nullptr;
}

// Some address of dev's list agrees with addr in its first plen bits (plen 0: the
// address's own prefix length).
bool
prefix_match(const in6_addr *addr, unsigned plen, const net_device *dev)
{
	bool found = false;
	rcu_read_lock();
	inet6_device *idev = __in6_dev_get(dev);
	if (idev) {
		spin_bh_guard guard(&idev->lock);
		list_link *pos;
		list_for_each(pos, &idev->addr_list) {
			const inet6_address *ifp = list_entry(pos, inet6_address, if_list);
			if (ipv6_prefix_equal(addr, &ifp->addr, plen ? plen : ifp->prefix_len)) {
				found = true;
				break;
			}
		}
	}
	rcu_read_unlock();
	return found;
}

} // namespace

bool
ipv6_chk_addr(net_namespace *, const in6_addr *addr, const net_device *dev, int strict)
{
	rcu_read_lock();
	local_bh_disable();
	const bool found = hash_find(addr, dev, strict, false) != nullptr;
	local_bh_enable();
	rcu_read_unlock();
	return found;
}

inet6_address *
inet6_address_lookup(net_namespace *, const in6_addr *addr, const net_device *dev, int strict)
{
	rcu_read_lock();
	local_bh_disable();
	inet6_address *ifp = hash_find(addr, dev, strict, true);
	if (ifp)
		inet6_address_hold(ifp);
	local_bh_enable();
	rcu_read_unlock();
	return ifp;
}

bool
ipv6_chk_prefix(const in6_addr *addr, const net_device *dev)
{
	return prefix_match(addr, 0, dev);
}

bool
ipv6_chk_custom_prefix(const in6_addr *addr, unsigned plen, const net_device *dev)
{
	// A zero length agrees with everything; the shared walk reads 0 as "own length".
	if (plen == 0) {
		inet6_device *idev = in6_dev_get(dev);
		const bool any = idev && inet6_address_count(idev) > 0;
		if (idev)
			in6_dev_put(idev);
		return any;
	}
	return prefix_match(addr, plen, dev);
}

int
inet6_linklocal_pick(inet6_device *idev, in6_addr *out, u32 banned)
{
	spin_bh_guard guard(&idev->lock);
	list_link *pos;
	// Link-local addresses sit at the end of the list, behind every wider scope.
	list_for_each_prev(pos, &idev->addr_list) {
		const inet6_address *ifp = list_entry(pos, inet6_address, if_list);
		if (ifp->scope > IPV6_ADDR_LINKLOCAL)
			break;
		if (ifp->scope == IPV6_ADDR_LINKLOCAL && !(ifp->flags & banned)) {
			*out = ifp->addr;
			return 0;
		}
	}
	return -EADDRNOTAVAIL;
}

int
inet6_address_count(inet6_device *idev)
{
	spin_bh_guard guard(&idev->lock);
	int n = 0;
	list_link *pos;
	list_for_each(pos, &idev->addr_list)
		n++;
	return n;
}

} // namespace kernel
