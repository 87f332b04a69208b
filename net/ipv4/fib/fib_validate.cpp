// The reverse-path check of received packets (rp_filter: 0 off, 1 strict, 2 loose) and the
// choice of the local address a reply to a packet goes out from.
//
// Both run under RCU from the receive path; they never lock.
#include <kernel/errno.h>
#include <kernel/net/core/flow.h>
#include <kernel/net/ipv4/inetdevice.h>
#include <kernel/net/ipv4/ip.h>
#include <kernel/net/ipv4/route.h>
#include <kernel/net/core/skbuff.h>
#include <lib/byteorder.h>
#include <uapi/netlink/netconf.h>

#include "fib_internal.h"
#include "fib_trie.h"

namespace kernel {

namespace {

bool
fib_result_uses_device(const fib_lookup_result *res, const net_device *dev)
{
	for (int i = 0; i < res->fi->nexthop_count; i++) {
		if (res->fi->nexthops[i].dev == dev)
			return true;
	}
	return false;
}

const fib_nexthop *
fib_result_nexthop(const fib_lookup_result *res)
{
	return &res->fi->nexthops[res->nexthop_index];
}

// Whether realms or redirects need the full check even with filtering off.
bool
fib_validate_needed(net_namespace *net, int mode, const net_device *dev, const in_device *idev,
		    int oif)
{
	return mode || fib_net(net)->class_tag_users ||
	       (dev->ifindex == oif && in_dev_conf_or(idev, IPV4_DEVCONF_SEND_REDIRECTS));
}

int
fib_validate_last_resort(int mode, u32 *class_tag)
{
	if (mode)
		return -EXDEV;
	*class_tag = 0;
	return 0;
}

bool
fib_table_routes_only_unicast(const fib_table *table)
{
	return !table || !read_unlocked(&table->non_unicast_count);
}

// Without custom rules, main and default tables that hold no route of a routing type other
// than unicast answer unicast or nothing: then only the local table can refuse a source.
bool
fib_only_local_table_refuses(const fib_netns *fn)
{
	return !fn->has_custom_rules && fib_table_routes_only_unicast(fn->main) &&
	       fib_table_routes_only_unicast(fn->fallback);
}

// The check with nothing asked of it but the type of the route back (filtering off, no
// realms, no redirect to judge, local sources refused), when only the local table can
// refuse: what the full walk would answer, from the local table alone.
int
fib_validate_by_local_table(const fib_netns *fn, u32 src, u8 tos, u32 *class_tag)
{
	*class_tag = 0;
	// Most sources are not this host's: the local table's filter says so without a lookup.
	if (!fn->local || fib_prefix_filter_rules_out(&fn->local->filter, be32_to_cpu(src)))
		return 0;
	flow_key fl;
	flow_key_ipv4_clear(&fl);
	fl.u.ip4.daddr = src;
	fl.common.tos = tos;
	fib_lookup_result res;
	if (fib_table_lookup(fn->local, &fl, &res, FIB_LOOKUP_NO_REFERENCE) == 0 &&
	    res.type != RTN_UNICAST)
		return -EINVAL;
	return 0;
}

// The full check, through the rules or all three tables. Out of line, so that the common
// answers above do not pay for its frame.
[[gnu::noinline]] int
fib_validate_by_lookup(sk_buff *skb, u32 src, u32 dst, u8 tos, int oif, net_device *dev,
		       in_device *idev, u32 *class_tag, int mode, bool accept_local, bool needed)
{
	net_namespace *net = dev_net(dev);
	flow_key fl;
	flow_key_ipv4_clear(&fl);
	fl.u.ip4.daddr = src;
	fl.u.ip4.saddr = dst;
	fl.common.tos = tos;
	fl.common.scope = RT_SCOPE_UNIVERSE;
	fl.common.iif = oif ? oif : 1;
	fl.common.mark = in_dev_conf_or(idev, IPV4_DEVCONF_SRC_VMARK) ? skb->mark : 0;
	fib_lookup_result res = {};
	if (fib_route_lookup(net, &fl, &res))
		return fib_validate_last_resort(mode, class_tag);
	if (res.type != RTN_UNICAST && (res.type != RTN_LOCAL || !accept_local))
		return -EINVAL;
	if (!needed)
		return fib_validate_last_resort(mode, class_tag);

	const u32 nh_tag = fib_result_nexthop(&res)->class_tag;
	*class_tag = (nh_tag ? nh_tag : res.class_tag) << 16 | res.class_tag >> 16;
	if (fib_result_uses_device(&res, dev))
		return fib_result_nexthop(&res)->scope >= RT_SCOPE_HOST;
	if (!idev->ifa_list)
		return fib_validate_last_resort(mode, class_tag);
	if (mode == 1)
		return -EXDEV;
	// Loose mode: some route back through dev will do.
	fl.common.oif = dev->ifindex;
	if (fib_route_lookup(net, &fl, &res) == 0 && res.type == RTN_UNICAST)
		return fib_result_nexthop(&res)->scope >= RT_SCOPE_HOST;
	return 0;
}

} // namespace

int
fib_validate_source(sk_buff *skb, u32 src, u32 dst, u8 tos, int oif, net_device *dev,
		    in_device *idev, u32 *class_tag)
{
	net_namespace *net = dev_net(dev);
	const int mode = skb->ipsec_path ? 0 : in_dev_conf_max(idev, IPV4_DEVCONF_RP_FILTER);
	const bool accept_local = in_dev_conf_or(idev, IPV4_DEVCONF_ACCEPT_LOCAL);
	const bool needed = fib_validate_needed(net, mode, dev, idev, oif);
	if (!needed) {
		if (accept_local) {
			*class_tag = 0;
			return 0;
		}
		// Without rules the mark and the input interface select nothing.
		if (fib_only_local_table_refuses(fib_net(net)))
			return fib_validate_by_local_table(fib_net(net), src, tos, class_tag);
	}
	return fib_validate_by_lookup(skb, src, dst, tos, oif, dev, idev, class_tag, mode,
				      accept_local, needed);
}

bool
fib_validate_source_by_tables(net_namespace *net, const in_device *idev)
{
	return !in_dev_conf_max(idev, IPV4_DEVCONF_RP_FILTER) && !fib_net(net)->class_tag_users &&
	       (in_dev_conf_or(idev, IPV4_DEVCONF_ACCEPT_LOCAL) ||
		fib_only_local_table_refuses(fib_net(net)));
}

u32
fib_reply_spec_dst(sk_buff *skb)
{
	const ipv4_route *route = skb_route(skb);
	const iphdr *iph = ip_hdr(skb);
	if ((route->route_flags & (RTCF_LOCAL | RTCF_BROADCAST | RTCF_MULTICAST)) == RTCF_LOCAL)
		return iph->daddr;
	net_device *dev = skb->dev;
	in_device *idev = __in_dev_get_rcu(dev);
	if (!idev)
		return 0;
	const u32 src = iph->saddr;
	if (reinterpret_cast<const u8 *>(&src)[0] == 0)
		return inet_select_addr(dev, src, RT_SCOPE_LINK);
	flow_key fl;
	flow_key_ipv4_clear(&fl);
	fl.u.ip4.daddr = src;
	fl.common.iif = 1;
	fl.common.tos = iph->tos & 0x1e;
	fl.common.scope = RT_SCOPE_UNIVERSE;
	fl.common.mark = in_dev_conf_or(idev, IPV4_DEVCONF_SRC_VMARK) ? skb->mark : 0;
	fib_lookup_result res = {};
	if (fib_route_lookup(dev_net(dev), &fl, &res) == 0)
		return fib_result_prefsrc(dev_net(dev), &res);
	return inet_select_addr(dev, src, RT_SCOPE_UNIVERSE);
}

} // namespace kernel
