// What the route cases that talk to the kernel share: route messages built by hand (hostile
// lengths included), a kernel netlink socket that sends them and reads the answers, a
// registered test link with IPv6 state (and IPv6 state on the loopback device) as address
// configuration will give them, and lookups of the main table.
#pragma once

#include <kernel/err.h>
#include <kernel/errno.h>
#include <kernel/ktest.h>
#include <kernel/locking/rcu_sync.h>
#include <kernel/mm/slab.h>
#include <kernel/net/ip6_fib.h>
#include <kernel/net/ip6_route.h>
#include <kernel/net/ipv6_device.h>
#include <kernel/net/ipv6_icmp.h>
#include <kernel/net/ipv6_mib.h>
#include <kernel/net/net_namespace.h>
#include <kernel/net/netdevice.h>
#include <kernel/net/netlink.h>
#include <kernel/net/rtnl_lock.h>
#include <kernel/net/skbuff.h>
#include <kernel/net/socket.h>
#include <kernel/scope_exit.h>
#include <kernel/time/jiffies.h>
#include <ktest/net_test_device.h>
#include <lib/netlink.h>
#include <lib/string.h>
#include <uapi/netlink.h>
#include <uapi/rtnetlink.h>
#include <uapi/socket.h>
#include <uapi/sockaddr.h>

#include "route_test_fixture.h"

namespace kernel {

// A route message: rtmsg, then attributes, lengths as given (hostile ones included).
struct route_request6 {
	alignas(4) u8 buf[512] = {};
	int len = NLMSG_HDRLEN + int(sizeof(rtmsg));

	route_request6(u16 type, u16 flags, u8 route_type, const in6_addr &dst, u8 dst_len)
	{
		auto *nlh = reinterpret_cast<nlmsghdr *>(buf);
		nlh->nlmsg_type = type;
		nlh->nlmsg_flags = u16(NLM_F_REQUEST | NLM_F_ACK | flags);
		rtmsg *rtm = header();
		rtm->rtm_family = 10;
		rtm->rtm_dst_len = dst_len;
		rtm->rtm_type = route_type;
		if (dst_len)
			raw(RTA_DST, 20, &dst, 16);
	}
	rtmsg *header() { return reinterpret_cast<rtmsg *>(buf + NLMSG_HDRLEN); }
	route_request6 &raw(u16 type, u16 claimed, const void *data, int n)
	{
		auto *a = reinterpret_cast<netlink_attr *>(buf + len);
		a->nla_type = type;
		a->nla_len = claimed;
		memcpy(buf + len + NLA_HDRLEN, data, size_t(n));
		len += NLA_ALIGN(NLA_HDRLEN + n);
		return *this;
	}
	route_request6 &u32_attr(u16 type, u32 v) { return raw(type, 8, &v, 4); }
	route_request6 &gateway(const in6_addr &gw) { return raw(RTA_GATEWAY, 20, &gw, 16); }
};

struct netlink_client6 {
	socket *sock = nullptr;
	u32 seq = 0;
	netlink_client6()
	{
		if (sock_create_kern(AF_NETLINK, SOCK_RAW, NETLINK_ROUTE, &sock))
			sock = nullptr;
	}
	~netlink_client6()
	{
		if (sock)
			sock_release(sock);
	}
	// The acknowledgement's error, or 1 when none came.
	int request(route_request6 &r)
	{
		auto *nlh = reinterpret_cast<nlmsghdr *>(r.buf);
		nlh->nlmsg_len = u32(r.len);
		nlh->nlmsg_seq = ++seq;
		sockaddr_nl to = {.nl_family = AF_NETLINK};
		msghdr m = {.msg_name = &to, .msg_namelen = sizeof(to)};
		kvec vec = {r.buf, size_t(r.len)};
		if (kernel_sendmsg(sock, &m, &vec, 1, size_t(r.len)) != r.len)
			return 1;
		alignas(4) static u8 reply[1024];
		msghdr in = {};
		kvec rvec = {reply, sizeof(reply)};
		const int got = kernel_recvmsg(sock, &in, &rvec, 1, sizeof(reply), MSG_DONTWAIT);
		auto *h = reinterpret_cast<nlmsghdr *>(reply);
		if (got < int(NLMSG_HDRLEN + sizeof(nlmsgerr)) || h->nlmsg_type != NLMSG_ERROR)
			return 1;
		return static_cast<nlmsgerr *>(nlmsg_data(h))->error;
	}
};

inline const u8 *
attribute_of(const nlmsghdr *h, u16 type)
{
	const u8 *p = reinterpret_cast<const u8 *>(h) + NLMSG_HDRLEN + sizeof(rtmsg);
	int left = int(h->nlmsg_len) - int(NLMSG_HDRLEN + sizeof(rtmsg));
	while (left >= int(NLA_HDRLEN)) {
		const auto *a = reinterpret_cast<const netlink_attr *>(p);
		if (a->nla_len < NLA_HDRLEN || a->nla_len > left)
			return nullptr;
		if ((a->nla_type & NLA_TYPE_MASK) == type)
			return p + NLA_HDRLEN;
		p += NLA_ALIGN(a->nla_len);
		left -= NLA_ALIGN(a->nla_len);
	}
	return nullptr;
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
