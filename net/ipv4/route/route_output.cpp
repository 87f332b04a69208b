// The output route lookup of local senders: the source address checked or chosen, the
// device found from the output interface or the tables, and an entry taken from the
// nexthop's output cache (or the destination's exception) or made and cached there.
#include <lib/err.h>
#include <kernel/errno.h>
#include <kernel/locking/rcupdate.h>
#include <kernel/net/ipv4/inetdevice.h>
#include <kernel/net/ipv4/ip.h>
#include <kernel/net/ipv4/ip_fib.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/ipv4/route.h>
#include <kernel/net/xfrm/xfrm4.h>
#include <lib/string.h>
#include <uapi/net/if.h>
#include <uapi/net/ip.h>
#include <uapi/net/in.h>

#include "output_memo.h"
#include "route_internal.h"

namespace kernel {

namespace {

constexpr u32 LOOPBACK_ADDR = 0x0100007f;	// 127.0.0.1, network order

ipv4_route *
route_error(int error)
{
	return static_cast<ipv4_route *>(ERR_PTR(error));
}

// The slot a new output route may be cached in, or null.
ipv4_route **
output_cache_slot(const flow_key *fl, fib_nexthop *nh)
{
	if ((fl->common.flags & FLOWI_FLAG_KNOWN_NH) &&
	    !(nh->gateway && nh->scope == RT_SCOPE_LINK))
		return nullptr;
	return &nh->output_cache;
}

// Makes (or finds cached) the output route on dev for the flow and lookup result.
ipv4_route *
make_output_route(const fib_lookup_result *res, const flow_key *fl, int orig_oif,
		  net_device *dev, u32 flags)
{
	in_device *idev = __in_dev_get_rcu(dev);
	if (!idev)
		return route_error(-EINVAL);
	const u32 daddr = fl->u.ip4.daddr;
	const u32 saddr = fl->u.ip4.saddr;
	if (ipv4_is_loopback(saddr) && !(dev->flags & IFF_LOOPBACK) &&
	    !in_dev_conf_or(idev, IPV4_DEVCONF_ROUTE_LOCALNET))
		return route_error(-EINVAL);

	u16 type;
	if (ipv4_is_lbcast(daddr))
		type = RTN_BROADCAST;
	else if (ipv4_is_multicast(daddr))
		type = RTN_MULTICAST;
	else if (ipv4_is_zeronet(daddr))
		return route_error(-EINVAL);
	else
		type = res->type;
	if (dev->flags & IFF_LOOPBACK)
		flags |= RTCF_LOCAL;

	fib_info *fi = res->fi;
	bool do_cache = true;
	if (type == RTN_BROADCAST) {
		flags |= RTCF_BROADCAST | RTCF_LOCAL;
		fi = nullptr;
	} else if (type == RTN_MULTICAST) {
		flags |= RTCF_MULTICAST | RTCF_LOCAL;
		if (!in_dev_mc_check(idev, daddr, saddr, fl->common.proto))
			flags &= ~RTCF_LOCAL;
		else
			do_cache = false;
		// A default route gives no gateway for multicast.
		if (fi && res->prefix_len < 4)
			fi = nullptr;
	}

	ipv4_route **slot = nullptr;
	nexthop_exception *fnhe = nullptr;
	if (fi && do_cache) {
		fib_nexthop *nh = &fi->nexthops[res->nexthop_index];
		fnhe = nexthop_exception_find(nh, daddr);
		slot = fnhe ? &fnhe->output_route : output_cache_slot(fl, nh);
		if (slot) {
			ipv4_route *cached = rcu_dereference(*slot);
			if (cached && cached->entry.obsolete == DST_OBSOLETE_FORCE_CHK &&
			    !ipv4_route_is_expired_genid(cached)) {
				dst_hold(&cached->entry);
				return cached;
			}
		}
	}

	ipv4_route *route = ipv4_route_alloc(dev, flags, type,
					     in_dev_conf_get(idev, IPV4_DEVCONF_NOPOLICY),
					     in_dev_conf_get(idev, IPV4_DEVCONF_NOXFRM),
					     slot != nullptr);
	if (!route)
		return route_error(-ENOBUFS);
	route->iif = orig_oif;
	if ((flags & (RTCF_BROADCAST | RTCF_MULTICAST)) && (flags & RTCF_LOCAL) &&
	    !(dev->flags & IFF_LOOPBACK))
		route->entry.output = ipv4_mc_output;
	ipv4_route_set_nexthop(route, daddr, res, fnhe, fi, type, 0);
	return route;
}

// Source checks and the multicast or broadcast source's own device; 0, a negative error,
// or 1 when the route is to be made on *dev at once.
int
output_check_source(net_namespace *net, flow_key *fl, net_device **dev)
{
	const u32 saddr = fl->u.ip4.saddr;
	const u32 daddr = fl->u.ip4.daddr;
	if (!saddr)
		return 0;
	if (ipv4_is_multicast(saddr) || ipv4_is_lbcast(saddr) || ipv4_is_zeronet(saddr))
		return -EINVAL;
	if (!fl->common.oif && (ipv4_is_multicast(daddr) || ipv4_is_lbcast(daddr))) {
		*dev = __ip_dev_find(net, saddr, false);
		if (!*dev)
			return -EINVAL;
		fl->common.oif = (*dev)->ifindex;
		return 1;
	}
	if (!(fl->common.flags & FLOWI_FLAG_ANYSRC) && !__ip_dev_find(net, saddr, false))
		return -EINVAL;
	return 0;
}

} // namespace

namespace {

// Whether the lookup's answer may be remembered: its key named no output interface, the
// default rules found a single nexthop whose output cache holds the route returned.
bool
output_rememberable(const net_namespace *net, const fib_lookup_result *res, int orig_oif,
		    const ipv4_route *route)
{
	if (orig_oif || fib_net(net)->has_custom_rules || !res->fi || res->fi->nexthop_count != 1 ||
	    (route->route_flags & (RTCF_BROADCAST | RTCF_MULTICAST)))
		return false;
	return route == rcu_dereference(res->fi->nexthops[res->nexthop_index].output_cache);
}

} // namespace

ipv4_route *
__ip_route_output_key(net_namespace *net, flow_key *fl)
{
	rcu_read_guard rcu;
	ipv4_route *remembered;
	if (output_memo_take(net, fl, &remembered))
		return remembered;
	const int generation = atomic_read(&input_memo_generation);
	const u32 daddr = fl->u.ip4.daddr, saddr = fl->u.ip4.saddr;
	const u8 key_flags = fl->common.flags;
	bool chosen_by_table = false;
	const int orig_oif = fl->common.oif;
	const u8 tos = fl->common.tos;
	fl->common.iif = 1;
	fl->common.tos = tos & IPTOS_RT_MASK;
	fl->common.scope = (tos & RTO_ONLINK) ? RT_SCOPE_LINK : RT_SCOPE_UNIVERSE;

	fib_lookup_result res{};
	res.type = RTN_UNICAST;
	u32 flags = 0;
	net_device *dev = nullptr;

	const int source = output_check_source(net, fl, &dev);
	if (source < 0)
		return route_error(source);
	if (source == 1)
		goto make;

	if (fl->common.oif) {
		dev = dev_get_by_index_rcu(net, fl->common.oif);
		if (!dev)
			return route_error(-ENODEV);
		if (!(dev->flags & IFF_UP) || !__in_dev_get_rcu(dev))
			return route_error(-ENETUNREACH);
		const u32 daddr = fl->u.ip4.daddr;
		if (ipv4_is_local_multicast(daddr) || ipv4_is_lbcast(daddr)) {
			if (!fl->u.ip4.saddr)
				fl->u.ip4.saddr = inet_select_addr(dev, 0, RT_SCOPE_LINK);
			goto make;
		}
		if (!fl->u.ip4.saddr) {
			if (ipv4_is_multicast(daddr))
				fl->u.ip4.saddr = inet_select_addr(dev, 0, fl->common.scope);
			else if (!daddr)
				fl->u.ip4.saddr = inet_select_addr(dev, 0, RT_SCOPE_HOST);
		}
	}

	if (!fl->u.ip4.daddr) {
		fl->u.ip4.daddr = fl->u.ip4.saddr;
		if (!fl->u.ip4.daddr)
			fl->u.ip4.daddr = fl->u.ip4.saddr = LOOPBACK_ADDR;
		dev = net->loopback_dev;
		fl->common.oif = dev->ifindex;
		res.type = RTN_LOCAL;
		flags |= RTCF_LOCAL;
		goto make;
	}

	if (fib_route_lookup(net, fl, &res)) {
		res.fi = nullptr;
		res.table = nullptr;
		if (!fl->common.oif)
			return route_error(-ENETUNREACH);
		// Assume the destination is on the link of the interface asked for.
		if (!fl->u.ip4.saddr)
			fl->u.ip4.saddr = inet_select_addr(dev, 0, RT_SCOPE_LINK);
		res.type = RTN_UNICAST;
		goto make;
	}

	if (res.type == RTN_LOCAL) {
		if (!fl->u.ip4.saddr)
			fl->u.ip4.saddr = res.fi && res.fi->prefsrc ? res.fi->prefsrc
								    : fl->u.ip4.daddr;
		dev = net->loopback_dev;
		fl->common.oif = dev->ifindex;
		flags |= RTCF_LOCAL;
		chosen_by_table = true;
		goto make;
	}

	if (res.fi && res.fi->nexthop_count > 1 && !fl->common.oif)
		fib_multipath_select(&res);
	else if (!res.prefix_len && res.table && read_unlocked(&res.table->default_count) > 1 &&
		 res.type == RTN_UNICAST && !fl->common.oif)
		fib_default_route_select(&res);
	else
		chosen_by_table = true;

	if (!fl->u.ip4.saddr)
		fl->u.ip4.saddr = fib_result_prefsrc(net, &res);
	dev = res.fi->nexthops[res.nexthop_index].dev;
	fl->common.oif = dev->ifindex;

make:
	ipv4_route *route = make_output_route(&res, fl, orig_oif, dev, flags);
	if (chosen_by_table && !IS_ERR(route) && output_rememberable(net, &res, orig_oif, route))
		output_memo_store(net, daddr, saddr, tos, key_flags, generation, fl, route);
	return route;
}

void
ipv4_route_source_for_options(u8 *addr, sk_buff *skb, ipv4_route *route)
{
	const iphdr *iph = ip_hdr(skb);
	u32 src = iph->saddr;
	if (route->is_input) {
		flow_key fl{};
		fl.u.ip4.daddr = iph->daddr;
		fl.u.ip4.saddr = iph->saddr;
		fl.common.tos = iph->tos & 0x1e;
		fl.common.oif = route->entry.dev->ifindex;
		fl.common.iif = skb->dev->ifindex;
		fl.common.mark = skb->mark;
		fib_lookup_result res{};
		rcu_read_guard rcu;
		if (!fib_route_lookup(dev_net(route->entry.dev), &fl, &res))
			src = fib_result_prefsrc(dev_net(route->entry.dev), &res);
		else
			src = inet_select_addr(route->entry.dev, ipv4_route_nexthop(route, iph->daddr),
					       RT_SCOPE_UNIVERSE);
	}
	memcpy(addr, &src, 4);
}

ipv4_route *
ip_route_output_flow(net_namespace *net, flow_key *fl, const sock *sk)
{
	ipv4_route *route = __ip_route_output_key(net, fl);
	if (IS_ERR(route) || !fl->common.proto || !xfrm4_output_applies(net, sk))
		return route;
	// The IPsec lookup: the route itself, a bundle in front of it, or an error.
	dst *d = xfrm_lookup_route(xfrm_net_of(net), &route->entry, fl, const_cast<sock *>(sk), 0);
	return reinterpret_cast<ipv4_route *>(d);
}

} // namespace kernel
