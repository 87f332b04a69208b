// What the route cases share: addresses written as eight groups, a table of their own that
// they empty again, and routes made by hand on the loopback device.
#pragma once

#include <kernel/net/ipv6/ip6_fib.h>
#include <kernel/net/ipv6/ip6_route.h>
#include <kernel/net/ipv6/ipv6.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/netlink/rtnl_lock.h>
#include <uapi/netlink/netlink.h>
#include <lib/byteorder.h>

#include "route_internal.h"

namespace kernel {

inline in6_addr
a6(u16 g0, u16 g1 = 0, u16 g2 = 0, u16 g3 = 0, u16 g4 = 0, u16 g5 = 0, u16 g6 = 0, u16 g7 = 0)
{
	in6_addr a;
	const u16 g[8] = {g0, g1, g2, g3, g4, g5, g6, g7};
	for (unsigned i = 0; i < 8; i++)
		a.s6_addr16[i] = cpu_to_be16(g[i]);
	return a;
}

struct route_table_fixture {
	static constexpr u32 TABLE = 100;
	fib6_route_table *table;

	route_table_fixture() : table(fib6_find_or_create_table(&init_net, TABLE)) { flush(); }
	~route_table_fixture() { flush(); }

	void flush()
	{
		fib6_clean_all_tables(
			&init_net,
			[](ipv6_route *rt, void *t) { return rt->table == t ? -1 : 0; }, table);
	}

	// A route of dst/dlen from src/slen; gateway routes when gw is given.
	ipv6_route *make(const in6_addr &dst, int dlen, const in6_addr &src = {}, int slen = 0,
			 u32 metric = 1024, const in6_addr *gw = nullptr)
	{
		ipv6_route *rt = ipv6_route_alloc(&init_net, init_net.loopback_dev, DST_NOCOUNT,
						  table);
		if (!rt)
			return nullptr;
		ipv6_addr_prefix(&rt->dst_key.addr, &dst, unsigned(dlen));
		rt->dst_key.plen = dlen;
		if (dlen == 128)
			rt->base.flags |= DST_HOST;
		ipv6_addr_prefix(&rt->src_key.addr, &src, unsigned(slen));
		rt->src_key.plen = slen;
		rt->metric = metric;
		rt->flags = RTF_UP;
		rt->table = table;
		rt->protocol = 3;
		if (gw) {
			rt->gateway = *gw;
			rt->flags |= RTF_GATEWAY;
		}
		return rt;
	}

	// Inserts rt with the request flags of a route message (none: a kernel-made route).
	int insert(ipv6_route *rt, u16 nlflags = 0, bool message = false)
	{
		if (!rt)
			return -ENOMEM;
		nlmsghdr nlh = {};
		nlh.nlmsg_flags = nlflags;
		const fib6_notify_info info = {message ? &nlh : nullptr, &init_net, 0};
		return ipv6_route_insert_locked(rt, &info, nullptr, 0);
	}

	int add(const in6_addr &dst, int dlen, const in6_addr &src = {}, int slen = 0,
		u32 metric = 1024, const in6_addr *gw = nullptr)
	{
		return insert(make(dst, dlen, src, slen, metric, gw));
	}
};

} // namespace kernel
