// The lookups the rest of IPv4 asks of the addresses: a source address for a destination,
// the device owning a local address, the confirmation ARP uses, and subnet tests. Every one
// reads under RCU and may run in softirq context, except ifa_find_by_prefix (RTNL).
#include <kernel/locking/rcupdate.h>
#include <kernel/net/core/flow.h>
#include <kernel/net/ipv4/inetdevice.h>
#include <kernel/net/ipv4/ip_fib.h>
#include <lib/string.h>
#include <uapi/netlink/rtnetlink.h>

#include "addr_internal.h"

namespace kernel {

namespace {

bool
is_primary(const in_address *ifa)
{
	return !(ifa->ifa_flags & IFA_F_SECONDARY);
}

// The primary of in_dev for dst at most as wide as scope: the first whose subnet holds dst
// (any one when dst is 0), else the first eligible; 0 when none.
u32
select_on_device(const in_device *in_dev, u32 dst, int scope)
{
	u32 first = 0;
	for (const in_address *ifa = in_dev->ifa_list; ifa && is_primary(ifa);
	     ifa = ifa->ifa_next) {
		if (ifa->ifa_scope > scope)
			continue;
		if (!dst || inet_ifa_match(dst, ifa))
			return ifa->ifa_local;
		if (!first)
			first = ifa->ifa_local;
	}
	return first;
}

// The per-device test of inet_confirm_addr.
u32
ifa_confirm_on_device(const in_device *in_dev, u32 dst, u32 local, int scope)
{
	u32 candidate = 0;
	bool same = false;
	for (const in_address *ifa = in_dev->ifa_list; ifa; ifa = ifa->ifa_next) {
		if (!candidate && (!local || local == ifa->ifa_local) && ifa->ifa_scope <= scope) {
			candidate = ifa->ifa_local;
			if (same)
				break;
		}
		if (same)
			continue;
		same = (!local || inet_ifa_match(local, ifa)) && (!dst || inet_ifa_match(dst, ifa));
		if (!same || !candidate)
			continue;
		if (!local || !dst || inet_ifa_match(candidate, ifa))
			break;
		if (ifa->ifa_scope <= scope) {
			candidate = ifa->ifa_local;
			break;
		}
		same = false;
	}
	return same ? candidate : 0;
}

// The device of a local route to addr in the local table, or null.
net_device *
local_route_device(net_namespace *net, u32 addr)
{
	if (!net->fib || !net->fib->local)
		return nullptr;
	flow_key fl;
	memset(&fl, 0, sizeof(fl));
	fl.u.ip4.daddr = addr;
	fib_lookup_result res;
	if (fib_table_lookup(net->fib->local, &fl, &res, FIB_LOOKUP_NO_REFERENCE) ||
	    res.type != RTN_LOCAL)
		return nullptr;
	return res.fi->nexthops[res.nexthop_index].dev;
}

} // namespace

u32
inet_select_addr(const net_device *dev, u32 dst, int scope)
{
	u32 addr = 0;
	rcu_read_lock();
	if (in_device *in_dev = __in_dev_get_rcu(dev))
		addr = select_on_device(in_dev, dst, scope);
	if (!addr) {
		// Any primary of the namespace that is not link-local will do, loopback first.
		net_device *d;
		for_each_netdev(dev_net(dev), d) {
			in_device *in_dev = __in_dev_get_rcu(d);
			if (!in_dev)
				continue;
			for (in_address *ifa = in_dev->ifa_list; ifa && is_primary(ifa);
			     ifa = ifa->ifa_next)
				if (ifa->ifa_scope != RT_SCOPE_LINK && ifa->ifa_scope <= scope) {
					addr = ifa->ifa_local;
					goto out;
				}
		}
	}
out:
	rcu_read_unlock();
	return addr;
}

net_device *
__ip_dev_find(net_namespace *net, u32 addr, bool devref)
{
	net_device *result = nullptr;
	rcu_read_lock();
	in_address *ifa;
	hlist_for_each_entry(ifa, &ifa_address_hash[ifa_hash_bucket(addr)], hash) {
		net_device *dev = ifa->ifa_dev->dev;
		if (ifa->ifa_local == addr && dev_net(dev) == net) {
			result = dev;
			break;
		}
	}
	if (!result)
		result = local_route_device(net, addr);
	if (result && devref)
		dev_ref_get(result);
	rcu_read_unlock();
	return result;
}

u32
inet_confirm_addr(net_namespace *net, in_device *in_dev, u32 dst, u32 local, int scope)
{
	if (in_dev)
		return ifa_confirm_on_device(in_dev, dst, local, scope);
	u32 addr = 0;
	rcu_read_lock();
	net_device *dev;
	for_each_netdev(net, dev) {
		in_device *d = __in_dev_get_rcu(dev);
		if (d && (addr = ifa_confirm_on_device(d, dst, local, scope)))
			break;
	}
	rcu_read_unlock();
	return addr;
}

int
ifa_prefix_onlink(in_device *in_dev, u32 a, u32 b)
{
	int onlink = 0;
	rcu_read_lock();
	for (in_address *ifa = in_dev->ifa_list; ifa && is_primary(ifa); ifa = ifa->ifa_next)
		if (inet_ifa_match(a, ifa) && (!b || inet_ifa_match(b, ifa))) {
			onlink = 1;
			break;
		}
	rcu_read_unlock();
	return onlink;
}

in_address *
ifa_find_by_prefix(in_device *in_dev, u32 prefix, u32 mask)
{
	for (in_address *ifa = in_dev->ifa_list; ifa && is_primary(ifa); ifa = ifa->ifa_next)
		if (ifa->ifa_mask == mask && inet_ifa_match(prefix, ifa))
			return ifa;
	return nullptr;
}

} // namespace kernel
