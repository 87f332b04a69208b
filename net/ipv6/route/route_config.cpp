// Route configuration: a request (from a route message, the ioctls or router discovery)
// made into a route and inserted, or matched against a table and deleted; multipath
// requests as one route per next hop; the default routes of router discovery; and the bulk
// maintenance of devices that go down or change their MTU and of routers that go away.
//
// Everything here runs under RTNL; the table work takes each table's lock.
#include <kernel/errno.h>
#include <kernel/net/ipv6/addrconf.h>
#include <kernel/net/ipv6/ip6_fib.h>
#include <kernel/net/ipv6/ip6_route.h>
#include "../forward/ipv6_forward.h"
#include <kernel/net/ipv6/ipv6.h>
#include "../ipv6_output.h"
#include <kernel/net/ipv6/ipv6_protocol.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/netlink/netlink.h>
#include <kernel/printk/printk.h>
#include <kernel/time/jiffies.h>
#include <lib/err.h>
#include <lib/netlink.h>
#include <lib/string.h>
#include <uapi/net/if.h>
#include <uapi/netlink/netlink.h>
#include <uapi/netlink/rtnetlink.h>

#include "route_internal.h"
#include "route_drop_count.h"

namespace kernel {

namespace {

// Single requests reach a table through ipv6_route_create and ipv6_route_remove; multipath
// requests and new default routers are turned into requests for them. Creation gathers references
// to a device and its IPv6 state while it validates, then either moves them to the route or gives
// them back at its cleanup label. Removal holds the route under the table's lock and deletes after
// letting the lock go. Bulk maintenance hands callbacks to fib6_clean_all_tables, where -1 has the
// route deleted and 0 keeps it.
fib6_route_table *
request_table(ipv6_route_request *req)
{
	net_namespace *net = req->info.net;
	// Only a netlink request that lacks NLM_F_CREATE gets the warning, and only if the table does
	// not exist yet; the table is made all the same. Requests without a message create it
	// silently.
	if (req->info.nlh && !(req->info.nlh->nlmsg_flags & NLM_F_CREATE)) {
		if (fib6_route_table *t = fib6_find_table(net, req->table))
			return t;
		printk(KERN_WARNING "IPv6: NLM_F_CREATE should be specified when creating new route\n");
	}
	return fib6_find_or_create_table(net, req->table);
}

// The handlers and error of a reject route of type.
void
make_reject(ipv6_route *rt, u8 type, const ipv6_route_netns *state)
{
	const ipv6_route *like;
	switch (type) {
	case RTN_BLACKHOLE:
		like = state->ipv6_blackhole_entry;
		break;
	case RTN_PROHIBIT:
		like = state->ipv6_prohibit_entry;
		break;
	case RTN_POLICY_FAILED:
		like = state->ipv6_policy_fail_entry;
		break;
	default:
		like = state->ipv6_null_entry;
		break;
	}
	rt->base.input = like->base.input;
	rt->base.output = like->base.output;
	rt->base.error = type == RTN_THROW ? s16(-EAGAIN) : like->base.error;
	// Everything but the expiry flag is replaced, so ipv6_route_create must set RTF_EXPIRES before
	// this call and must not assign the request's flags after it.
	rt->flags = RTF_REJECT | RTF_NONEXTHOP | (rt->flags & RTF_EXPIRES);
}

// The gateway must be on-link: a direct route to it, matching the device when one is given.
int
check_gateway(ipv6_route_request *req, net_device **dev, inet6_device **idev)
{
	const unsigned type = ipv6_addr_type(&req->gateway);
	if (type == (IPV6_ADDR_LINKLOCAL | IPV6_ADDR_UNICAST))
		return 0;
	if (!(type & IPV6_ADDR_UNICAST))
		return -EINVAL;
	ipv6_route *grt = rt6_lookup(req->info.net, &req->gateway, nullptr, req->ifindex, true);
	if (!grt)
		return -EHOSTUNREACH;
	int err = 0;
	if (*dev) {
		if (*dev != grt->base.dev)
			err = -EHOSTUNREACH;
	} else {
		*dev = grt->base.dev;
		*idev = grt->idev;
		// The lookup's reference to grt ends below, so the borrowed device needs references of its
		// own. The caller owns them even when an error follows.
		dev_ref_get(*dev);
		if (*idev)
			in6_dev_hold(*idev);
	}
	if (!err && (grt->flags & RTF_GATEWAY))
		err = -EHOSTUNREACH;
	dst_release(&grt->base);
	return err;
}

bool
wants_reject(const ipv6_route_request *req, const net_device *dev)
{
	if (req->flags & RTF_REJECT)
		return true;
	// A prefix put on the loopback device without RTF_LOCAL becomes a reject route: 2001:db8::/32
	// on it is refused, ::1 is not.
	return dev && (dev->flags & IFF_LOOPBACK) && !ipv6_addr_loopback(&req->dst) &&
	       !(req->flags & RTF_LOCAL);
}

void
release_device(net_device *dev, inet6_device *idev)
{
	if (idev)
		in6_dev_put(idev);
	if (dev)
		dev_ref_put(dev);
}

} // namespace

int
ipv6_route_create(ipv6_route_request *req)
{
	net_namespace *net = req->info.net;
	if (req->dst_len > 128 || req->src_len > 128)
		return -EINVAL;
	net_device *dev = nullptr;
	inet6_device *idev = nullptr;
	int err;
	if (req->ifindex) {
		dev = dev_get_by_index(net, req->ifindex);
		if (!dev)
			return -ENODEV;
		idev = in6_dev_get(dev);
		if (!idev) {
			dev_ref_put(dev);
			return -ENODEV;
		}
	}
	if (!req->metric)
		req->metric = 1024;
	fib6_route_table *table = request_table(req);
	ipv6_route *rt = nullptr;
	if (!table) {
		err = -ENOBUFS;
		goto out;
	}
	rt = ipv6_route_alloc(net, nullptr, (req->flags & RTF_ADDRCONF) ? 0 : DST_NOCOUNT, table);
	if (!rt) {
		err = -ENOMEM;
		goto out;
	}
	if (req->flags & RTF_EXPIRES) {
		rt->base.expires = jiffies + req->expires;	// clock ticks are jiffies here
		rt->flags |= RTF_EXPIRES;
	}
	rt->protocol = req->protocol ? req->protocol : RTPROT_BOOT;
	if (ipv6_addr_is_multicast(&req->dst))
		rt->base.input = ip6_multicast_receive;
	else if (req->flags & RTF_LOCAL)
		rt->base.input = ip6_deliver_local;
	else
		rt->base.input = ip6_forward_packet;
	rt->base.output = ip6_output_hook;
	// Bits past the length are cleared: 2001:db8::1 with length 32 is stored as 2001:db8::.
	ipv6_addr_prefix(&rt->dst_key.addr, &req->dst, unsigned(req->dst_len));
	rt->dst_key.plen = req->dst_len;
	if (req->dst_len == 128)
		rt->base.flags |= DST_HOST;
	ipv6_addr_prefix(&rt->src_key.addr, &req->src, unsigned(req->src_len));
	rt->src_key.plen = req->src_len;
	rt->metric = req->metric;
	if (wants_reject(req, dev)) {
		net_device *lo = net->loopback_dev;
		// The loopback's IPv6 state is taken before the old pair is released: on failure dev and
		// idev still hold the old references, which the cleanup then drops exactly once.
		inet6_device *loidev = in6_dev_get(lo);
		if (!loidev) {
			err = -ENODEV;
			goto out;
		}
		release_device(dev, idev);
		dev = lo;
		dev_ref_get(dev);
		idev = loidev;
		make_reject(rt, req->type, ipv6_route_state(net));
		goto install;
	}
	if (req->flags & RTF_GATEWAY) {
		rt->gateway = req->gateway;
		err = check_gateway(req, &dev, &idev);
		if (err)
			goto out;
		// dev is still null here for a link-local gateway given without an interface, since
		// check_gateway fills it in only from a lookup.
		if (!dev || (dev->flags & IFF_LOOPBACK)) {
			err = -EINVAL;
			goto out;
		}
	}
	if (!dev) {
		err = -ENODEV;
		goto out;
	}
	if (!ipv6_addr_any(&req->prefsrc)) {
		if (!ipv6_chk_addr(net, &req->prefsrc, dev, 0)) {
			err = -EINVAL;
			goto out;
		}
		rt->prefsrc.addr = req->prefsrc;
		rt->prefsrc.plen = 128;
	}
	rt->flags = req->flags | (rt->flags & RTF_EXPIRES);
install:
	rt->base.dev = dev;	// the reference taken above moves to the route
	rt->idev = idev;
	rt->table = table;
	// The route owns the references from here, and a failed insert returns without passing the
	// cleanup, which would drop them again.
	return ipv6_route_insert_locked(rt, &req->info, req->mx, req->mx_len);
out:
	release_device(dev, idev);
	if (rt)
		ipv6_route_free_unlinked(rt);
	return err;
}

int
ipv6_route_remove(ipv6_route_request *req)
{
	fib6_route_table *t = fib6_find_table(req->info.net, req->table);
	if (!t)
		return -ESRCH;
	ipv6_route *found = nullptr;
	{
		spin_bh_guard guard(&t->lock);
		fib6_tree_node *fn = fib6_exact_node(&t->root, &req->dst, req->dst_len, &req->src,
						     req->src_len);
		for (ipv6_route *rt = fn ? fn->leaf : nullptr; rt; rt = ipv6_route_next(rt)) {
			// Interface, gateway and metric narrow the match only when the request gives them. The
			// first fit is taken, so without a metric, routes at 512 and 1024 lose only the one at
			// 512, the list being in ascending metric order.
			if (req->ifindex && (!rt->base.dev || rt->base.dev->ifindex != req->ifindex))
				continue;
			if ((req->flags & RTF_GATEWAY) && !ipv6_addr_equal(&req->gateway, &rt->gateway))
				continue;
			if (req->metric && req->metric != rt->metric)
				continue;
			// The hold keeps the route alive once the lock is released; ipv6_route_delete_info
			// takes it over, so nothing is released here.
			dst_hold(&rt->base);
			found = rt;
			break;
		}
	}
	if (!found)
		return -ESRCH;
	return ipv6_route_delete_info(found, &req->info);
}

namespace {

// The single route of next hop nh of req.
void
next_hop_request(const ipv6_route_request *req, const rtnexthop *nh, ipv6_route_request *one)
{
	*one = *req;
	one->mp = nullptr;
	one->mp_len = 0;
	if (nh->rtnh_ifindex)
		one->ifindex = nh->rtnh_ifindex;
	// With the 8-byte header, an rtnh_len of 28 leaves 20 bytes: a 4-byte attribute header and a
	// 16-byte gateway.
	const int attrs = nh->rtnh_len - int(sizeof(rtnexthop));
	if (attrs <= 0)
		return;
	const auto *gw = nla_find(reinterpret_cast<const netlink_attr *>(
					  reinterpret_cast<const u8 *>(nh) + sizeof(rtnexthop)),
				  attrs, RTA_GATEWAY);
	if (gw && nla_len(gw) >= 16) {
		memcpy(&one->gateway, nla_data(gw), 16);
		one->flags |= RTF_GATEWAY;
	}
}

// Applies the first `count` next hops (all with -1): the last error, or 0. Deletions go on
// past failures; an addition stops at its first and reports how far it got.
int
apply_next_hops(ipv6_route_request *req, bool add, int count, int *done)
{
	const u8 *p = static_cast<const u8 *>(req->mp);
	int rem = req->mp_len, err = 0;
	// A count of -1 never equals *done, which rises from 0. A hop that fails on addition returns
	// before the increment: if the third fails, *done is 2, just the hops to take back.
	for (*done = 0; rem >= int(sizeof(rtnexthop)) && *done != count; ++*done) {
		const auto *nh = reinterpret_cast<const rtnexthop *>(p);
		// A length of 0 would give a step of 0 and never end the loop; one past rem would read
		// outside the request.
		if (nh->rtnh_len < sizeof(rtnexthop) || nh->rtnh_len > rem)
			break;
		ipv6_route_request one;
		next_hop_request(req, nh, &one);
		const int res = add ? ipv6_route_create(&one) : ipv6_route_remove(&one);
		if (res) {
			err = res;
			if (add)
				return err;
		}
		// Later next hops join the first.
		if (req->info.nlh)
			const_cast<nlmsghdr *>(req->info.nlh)->nlmsg_flags &= ~NLM_F_EXCL;
		const int step = NLMSG_ALIGN(nh->rtnh_len);
		p += step;
		rem -= step;
	}
	return err;
}

} // namespace

int
ipv6_route_multipath_apply(ipv6_route_request *req, bool add)
{
	int done;
	const int err = apply_next_hops(req, add, -1, &done);
	if (add && err) {
		// Take back the next hops this message added, and only those: a hop that failed
		// (with -EEXIST, say) is not ours to delete, and the add's error is the answer.
		int undone;
		(void)apply_next_hops(req, false, done, &undone);
	}
	return err;
}

ipv6_route *
ipv6_default_router_find(const in6_addr *gateway, net_device *dev)
{
	fib6_route_table *t = fib6_find_table(dev_net(dev), RT6_TABLE_MAIN);
	if (!t)
		return nullptr;
	spin_bh_guard guard(&t->lock);
	// Default routes have prefix length 0, so the root's own list holds them and no descent is
	// needed. The route found is returned with a reference for the caller to release.
	for (ipv6_route *rt = t->root.leaf; rt; rt = ipv6_route_next(rt)) {
		if (rt->base.dev == dev && (rt->flags & (RTF_ADDRCONF | RTF_DEFAULT)) ==
						   (RTF_ADDRCONF | RTF_DEFAULT) &&
		    ipv6_addr_equal(&rt->gateway, gateway)) {
			dst_hold(&rt->base);
			return rt;
		}
	}
	return nullptr;
}

ipv6_route *
ipv6_default_router_add(const in6_addr *gateway, net_device *dev, unsigned preference)
{
	ipv6_route_request req = {};
	req.table = RT6_TABLE_MAIN;
	req.metric = 1024;
	req.ifindex = dev->ifindex;
	// req.expires stays 0, so the route's expiry is the current tick; it lasts only if the caller
	// then sets a real lifetime.
	req.flags = RTF_GATEWAY | RTF_UP | RTF_ADDRCONF | RTF_DEFAULT | RTF_EXPIRES |
		    (preference << RTF_PREF_SHIFT);
	req.gateway = *gateway;
	req.info.net = dev_net(dev);
	(void)ipv6_route_create(&req);
	// The result of the creation is not consulted: an existing route to this gateway is found and
	// returned, and null means there is none.
	return ipv6_default_router_find(gateway, dev);
}

void
ipv6_default_routers_purge(net_namespace *net)
{
	fib6_route_table *t = fib6_find_table(net, RT6_TABLE_MAIN);
	if (!t)
		return;
	// Each deletion needs the lock released, which makes the place in the list unreliable, so the
	// search starts over from the head. Either flag is enough here, where ipv6_default_router_find
	// wants both.
	for (;;) {
		ipv6_route *victim = nullptr;
		{
			spin_bh_guard guard(&t->lock);
			for (ipv6_route *rt = t->root.leaf; rt; rt = ipv6_route_next(rt)) {
				if ((rt->flags & (RTF_DEFAULT | RTF_ADDRCONF)) &&
				    (!rt->idev || in6_dev_accept_ra(rt->idev) != 2)) {
					dst_hold(&rt->base);
					victim = rt;
					break;
				}
			}
		}
		if (!victim)
			return;
		(void)ipv6_route_delete(victim);
	}
}

namespace {

struct device_down_arg {
	net_device *dev;
	net_namespace *net;
};

// A null dev matches every route in the namespace. The null entry is spared in both cases, as it
// serves the root when no other route does.
int
on_device(ipv6_route *rt, void *arg)
{
	auto *a = static_cast<device_down_arg *>(arg);
	if (rt == fib6_null_entry(a->net))
		return 0;
	return (!a->dev || rt->base.dev == a->dev) ? -1 : 0;
}

struct mtu_arg {
	net_device *dev;
	unsigned mtu;
};

int
change_mtu(ipv6_route *rt, void *arg)
{
	auto *a = static_cast<mtu_arg *>(arg);
	if (rt->base.dev != a->dev || !rt->idev)
		return 0;
	if (dst_metric_raw(&rt->base, 1) & (1u << 2))
		return 0;
	const unsigned mtu = dst_metric_raw(&rt->base, 2);
	// A route above the new MTU is lowered; one below it is raised only if it equals the device's
	// current IPv6 MTU, so this must run before that value changes. Going from 1500 to 9000, a
	// route at 1500 becomes 9000 and one at 1400 stays; going to 1280, both become 1280.
	if (mtu >= a->mtu || (mtu < a->mtu && mtu == in6_dev_mtu(rt->idev)))
		dst_metric_set(&rt->base, 2, a->mtu);
	return 0;
}

struct source_arg {
	const net_device *dev;
	const in6_addr *addr;
	net_namespace *net;
};

int
forget_source(ipv6_route *rt, void *arg)
{
	auto *a = static_cast<source_arg *>(arg);
	if (rt != fib6_null_entry(a->net) && rt->base.dev == a->dev && rt->prefsrc.plen &&
	    ipv6_addr_equal(&rt->prefsrc.addr, a->addr))
		rt->prefsrc.plen = 0;
	return 0;
}

int
through_gateway(ipv6_route *rt, void *arg)
{
	const auto *gw = static_cast<const in6_addr *>(arg);
	// Static routes through the gateway stay: a match needs either all three flags of a discovered
	// default router or a clone that has a gateway.
	constexpr u32 router = RTF_GATEWAY | RTF_ADDRCONF | RTF_DEFAULT;
	if (((rt->flags & router) == router || (rt->flags & (RTF_CACHE | RTF_GATEWAY)) ==
						       (RTF_CACHE | RTF_GATEWAY)) &&
	    ipv6_addr_equal(gw, &rt->gateway))
		return -1;
	return 0;
}

} // namespace

void
ipv6_route_device_down(net_namespace *net, net_device *dev)
{
	device_down_arg arg = {dev, net};
	fib6_clean_all_tables(net, on_device, &arg);
	icmp6_host_routes_device_down(dev);
}

void
ipv6_route_device_mtu(net_device *dev, unsigned mtu)
{
	mtu_arg arg = {dev, mtu};
	fib6_clean_all_tables(dev_net(dev), change_mtu, &arg);
}

void
ipv6_route_forget_source(net_device *dev, const in6_addr *addr)
{
	source_arg arg = {dev, addr, dev_net(dev)};
	fib6_clean_all_tables(dev_net(dev), forget_source, &arg);
}

void
ipv6_route_purge_gateway(net_namespace *net, const in6_addr *gateway)
{
	fib6_clean_all_tables(net, through_gateway, const_cast<in6_addr *>(gateway));
}

} // namespace kernel
