// What the route cases that talk to the kernel share: route messages built by hand (hostile
// lengths included), a kernel netlink socket that sends them and reads the answers, a
// registered test link with IPv6 state (and IPv6 state on the loopback device) as address
// configuration will give them, and lookups of the main table.
#pragma once

#include <lib/err.h>
#include <kernel/errno.h>
#include <kernel/ktest.h>
#include <kernel/locking/rcu_sync.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/net/ipv6/ip6_fib.h>
#include <kernel/net/ipv6/ip6_route.h>
#include <kernel/net/ipv6/ipv6_device.h>
#include <kernel/net/ipv6/ipv6_icmp.h>
#include <kernel/net/ipv6/ipv6_mib.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/netlink/netlink.h>
#include <kernel/net/netlink/rtnl_lock.h>
#include <kernel/net/core/skbuff.h>
#include <kernel/net/core/socket.h>
#include <kernel/scope_exit.h>
#include <kernel/time/jiffies.h>
#include <ktest/net_test_device.h>
#include <ktest/netlink_test_client.h>
#include <lib/netlink.h>
#include <lib/string.h>
#include <uapi/netlink/netlink.h>
#include <uapi/netlink/rtnetlink.h>
#include <uapi/net/socket.h>
#include <uapi/net/sockaddr.h>

#include "route_test_fixture.h"

namespace kernel {

// A route message: rtmsg, then attributes, lengths as given (hostile ones included).
struct route_request6 : netlink_test_request {
	route_request6(u16 type, u16 flags, u8 route_type, const in6_addr &dst, u8 dst_len)
		: netlink_test_request(type, flags, &blank, sizeof(blank))
	{
		rtmsg *rtm = header();
		rtm->rtm_family = 10;
		rtm->rtm_dst_len = dst_len;
		rtm->rtm_type = route_type;
		if (dst_len)
			raw(RTA_DST, 20, &dst, 16);
	}
	rtmsg *header() { return reinterpret_cast<rtmsg *>(buf + NLMSG_HDRLEN); }
	route_request6 &gateway(const in6_addr &gw)
	{
		raw(RTA_GATEWAY, 20, &gw, 16);
		return *this;
	}

private:
	static constexpr rtmsg blank = {};
};

using netlink_client6 = netlink_test_client;

inline const u8 *
attribute_of(const nlmsghdr *h, u16 type)
{
	return netlink_test_attribute(h, sizeof(rtmsg), type);
}

// A registered, open test link with the IPv6 state address configuration gives it (the
// loopback device has its own); routes of the link go again at the end.
struct ipv6_link_fixture {
	net_device *dev = nullptr;

	ipv6_link_fixture()
	{
		net_device *d = alloc_netdev(0, "r6test%d", NET_NAME_UNKNOWN, ether_sink_test_setup);
		dev = d ? registered_test_device_open(d) : nullptr;
	}
	~ipv6_link_fixture()
	{
		if (!dev)
			return;
		rtnl_lock();
		ipv6_route_device_down(&init_net, dev);
		fib6_clean_all_tables(
			&init_net,
			[](ipv6_route *rt, void *) {
				return rt->table && rt->table->id == RT6_TABLE_MAIN && rt->metric != ~0u
					       ? -1
					       : 0;
			},
			nullptr);
		rtnl_unlock();
		unregister_netdev(dev);
		free_netdev(dev);
		synchronize_rcu();
	}
	inet6_device *state() const { return __in6_dev_get(dev); }
};

// A unicast route of the main table to prefix/len out of dev (through gateway, when given),
// as a boot-time route is made: 0 or the creation's error.
inline int
main_route_add(const in6_addr &prefix, int len, const net_device *dev,
	       const in6_addr *gateway = nullptr)
{
	ipv6_route_request req = {};
	req.table = RT6_TABLE_MAIN;
	req.metric = 1024;
	req.dst_len = len;
	req.dst = prefix;
	req.ifindex = dev->ifindex;
	req.flags = RTF_UP;
	if (gateway) {
		req.flags |= RTF_GATEWAY;
		req.gateway = *gateway;
	}
	req.protocol = RTPROT_BOOT;
	req.type = RTN_UNICAST;
	req.info.net = &init_net;
	rtnl_lock();
	const int err = ipv6_route_create(&req);
	rtnl_unlock();
	return err;
}

// The main table's route of exactly this prefix, or null.
inline ipv6_route *
main_route(const in6_addr &dst, int len)
{
	fib6_route_table *t = fib6_find_table(&init_net, RT6_TABLE_MAIN);
	spin_bh_guard guard(&t->lock);
	fib6_tree_node *fn = fib6_exact_node(&t->root, &dst, len, nullptr, 0);
	return fn ? fn->leaf : nullptr;
}

inline dst *
output_route(const in6_addr &dst, int oif = 0)
{
	flow_key fl = {};
	fl.common.oif = oif;
	memcpy(fl.u.ip6.daddr, &dst, 16);
	return ip6_route_output(&init_net, nullptr, &fl);
}

} // namespace kernel
