// A Redirect taken by the route it arrived through (RFC 4861 section 8.3): the route's
// destination is better reached through the target, or is on the link itself when the
// target is the destination. The target's neighbour entry learns the advertised link-layer
// address, and a host route for the destination with the target as next hop replaces the
// route's own clone for it. Anything doubtful drops the message without a trace.
//
// Runs in the receive softirq; the table takes its own lock for the insert and delete.
#include <kernel/net/core/dst.h>
#include <kernel/net/core/neighbour.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/ipv6/ip6_route.h>
#include <kernel/net/ipv6/ipv6_device.h>
#include <kernel/net/ipv6/ndisc.h>
#include <lib/err.h>
#include <lib/string.h>
#include <uapi/netlink/neighbour.h>

#include "route_internal.h"

namespace kernel {

namespace {

// The redirect's message, from its ICMPv6 header to the end of the packet.
struct redirect_view {
	in6_addr target;
	in6_addr dest;
	const u8 *options;
	int options_len;
};

bool
read_redirect(const sk_buff *skb, redirect_view *rd)
{
	const u8 *msg = skb->head + skb->l4_off;
	const int len = int(skb->tail - msg);
	if (len < int(sizeof(rd_msg)))
		return false;
	memcpy(&rd->target, msg + __builtin_offsetof(rd_msg, target), sizeof(rd->target));
	memcpy(&rd->dest, msg + __builtin_offsetof(rd_msg, dest), sizeof(rd->dest));
	rd->options = msg + sizeof(rd_msg);
	rd->options_len = len - int(sizeof(rd_msg));
	return true;
}

// Only a host that takes redirects on the device listens to them.
bool
device_takes_redirects(const net_device *dev)
{
	const inet6_device *idev = __in6_dev_get(dev);
	return idev && !idev->cnf.forwarding && idev->cnf.accept_redirects;
}

neighbour *
target_entry(const in6_addr *target, net_device *dev)
{
	if (neighbour *n = neigh_lookup(&ndisc_table, target, dev))
		return n;
	neighbour *n = neigh_create(&ndisc_table, target, dev);
	return IS_ERR(n) ? nullptr : n;
}

// The host route for the destination through the entry's address; false when it could not
// be made or inserted (the insert frees it then).
bool
install_redirected(ipv6_route *rt, const in6_addr *dest, const neighbour *n, bool on_link)
{
	ipv6_route *nrt = ipv6_route_clone(rt, dest);
	if (!nrt)
		return false;
	nrt->flags = RTF_UP | RTF_DYNAMIC | RTF_CACHE | (on_link ? 0 : RTF_GATEWAY);
	memcpy(&nrt->gateway, n->key, sizeof(nrt->gateway));
	if (ipv6_route_insert(nrt))
		return false;
	netevent_redirect event = {&rt->base, &nrt->base, const_cast<neighbour *>(n), dest};
	(void)call_netevent_notifiers(NETEVENT_REDIRECT, &event);
	return true;
}

} // namespace

void
ipv6_route_redirect(dst *entry, sock *, sk_buff *skb)
{
	net_device *dev = skb->dev;
	redirect_view rd;
	if (!read_redirect(skb, &rd) || ipv6_addr_is_multicast(&rd.dest))
		return;
	const bool on_link = ipv6_addr_equal(&rd.target, &rd.dest);
	if (!on_link && ipv6_addr_type(&rd.target) != (IPV6_ADDR_UNICAST | IPV6_ADDR_LINKLOCAL))
		return;
	if (!device_takes_redirects(dev))
		return;
	const u8 *lladdr;
	if (ndisc_redirect_lladdr(rd.options, rd.options_len, dev, &lladdr))
		return;
	auto *rt = reinterpret_cast<ipv6_route *>(entry);
	if (rt == fib6_null_entry(dev_net(dev)))
		return;
	entry->confirm_pending = 1;
	neighbour *n = target_entry(&rd.target, dev);
	if (!n)
		return;
	(void)neigh_update(n, lladdr, NUD_STALE,
			   NEIGH_UPDATE_F_OVERRIDE | NEIGH_UPDATE_F_WEAK_OVERRIDE |
				   (on_link ? 0
					    : NEIGH_UPDATE_F_OVERRIDE_ISROUTER |
						      NEIGH_UPDATE_F_ISROUTER));
	if (install_redirected(rt, &rd.dest, n, on_link) && (rt->flags & RTF_CACHE)) {
		// The old clone goes: the deletion takes a reference of its own.
		dst_hold(entry);
		(void)ipv6_route_delete(rt);
	}
	neigh_put(n);
}

} // namespace kernel
