// The senders' route lookup against the routing tables: no route counts "Ip6OutNoRoutes",
// a flow without a source needs an address to choose, and a route found hands back the
// final destination a routing header had replaced.
#include <kernel/errno.h>
#include <kernel/ktest.h>
#include <kernel/net/core/dst.h>
#include <kernel/net/core/flow.h>
#include <kernel/net/ipv6/ip6_route.h>
#include "ipv6_output.h"
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/netlink/rtnl_lock.h>
#include <lib/err.h>

#include "ipv6_test_frames.h"

namespace kernel {

namespace {

using namespace ipv6_test;

flow_key
flow_to(const in6_addr &daddr, const in6_addr *saddr)
{
	flow_key fl{};
	fl.common.proto = NEXTHDR_UDP;
	memcpy(fl.u.ip6.daddr, &daddr, 16);
	if (saddr)
		memcpy(fl.u.ip6.saddr, saddr, 16);
	return fl;
}

ipv6_route_request
documentation_route(const net_device *dev)
{
	ipv6_route_request req{};
	req.table = 254;
	req.metric = 1024;
	req.dst = addr6(0x2001, 0xdb8, 0, 0, 0, 0, 0, 0);
	req.dst_len = 32;
	req.ifindex = dev->ifindex;
	req.flags = 0x0001;	// up
	req.protocol = 3;
	req.info.net = &init_net;
	return req;
}

} // namespace

KTEST(ipv6_dst_lookup, what_a_sender_gets_for_its_flow)
{
	const in6_addr elsewhere = addr6(0x3fff, 0, 0, 0, 0, 0, 0, 1);

	// No route: the null entry's error, counted.
	const u64 no_routes = ip6_stats_read(&init_net, IPSTATS6_OUTNOROUTES);
	flow_key fl = flow_to(elsewhere, &own_addr);
	dst *route = reinterpret_cast<dst *>(1);
	KTEST_EXPECT_EQ(ip6_dst_lookup(nullptr, &route, &fl), -ENETUNREACH);
	KTEST_EXPECT(route == nullptr);
	KTEST_EXPECT_EQ(ip6_stats_read(&init_net, IPSTATS6_OUTNOROUTES), no_routes + 1);

	// Without a source the flow needs an address of this host, and there is none.
	fl = flow_to(elsewhere, nullptr);
	KTEST_EXPECT_EQ(ip6_dst_lookup(nullptr, &route, &fl), -EADDRNOTAVAIL);

	// A route to 2001:db8::/32 on the first Ethernet port, through its IPv6 state; a
	// routing header had put its first hop in the flow.
	rtnl_lock();
	net_device *lo = __dev_get_by_name(&init_net, "eth0");
	rtnl_unlock();
	KTEST_ASSERT(lo && lo->ip6_ptr);
	ipv6_route_request req = documentation_route(lo);
	rtnl_lock();
	const int added = ipv6_route_create(&req);
	rtnl_unlock();
	KTEST_ASSERT_EQ(added, 0);
	const in6_addr final_dst = addr6(0x2001, 0xdb8, 0, 0, 0, 0, 0, 0xdd);
	fl = flow_to(peer_addr, &own_addr);
	dst *found = ip6_dst_lookup_flow(nullptr, &fl, &final_dst);
	KTEST_EXPECT_EQ(IS_ERR(found) ? PTR_ERR(found) : 0, 0);
	if (!IS_ERR_OR_NULL(found)) {
		KTEST_EXPECT(found->dev == lo);
		KTEST_EXPECT_EQ(found->error, 0);
		dst_release(found);
	}
	KTEST_EXPECT_EQ(fl.u.ip6.daddr[15], 0xdd);
	req = documentation_route(lo);
	rtnl_lock();
	KTEST_EXPECT_EQ(ipv6_route_remove(&req), 0);
	rtnl_unlock();
}

} // namespace kernel
