// IPv6 routes as their requesters see them: route messages from a kernel netlink socket
// (add, duplicate add, replace of a missing route with its message, delete, and hostile or
// impossible requests each refused with its error), reject routes answering with their
// errors and message types, the output lookup's clones and round robin, and a dump resumed
// through small buffers while routes are deleted between them.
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

namespace {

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

const u8 *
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

// A registered, open test link with IPv6 state, and IPv6 state on the loopback device, as
// address configuration will give them; routes of both go again at the end.
struct ipv6_link_fixture {
	static inline inet6_device link_state, loopback_state;
	net_device *dev = nullptr;
	bool own_loopback_state = false;

	ipv6_link_fixture()
	{
		net_device *d = alloc_netdev(0, "r6test%d", NET_NAME_UNKNOWN, ether_sink_test_setup);
		dev = d ? registered_test_device_open(d) : nullptr;
		if (!dev)
			return;
		link_state = {};
		link_state.dev = dev;
		link_state.cnf.mtu6 = 1500;
		dev->ip6_ptr = &link_state;
		net_device *lo = init_net.loopback_dev;
		if (!lo->ip6_ptr) {
			loopback_state = {};
			loopback_state.dev = lo;
			loopback_state.cnf.mtu6 = int(lo->mtu);
			lo->ip6_ptr = &loopback_state;
			own_loopback_state = true;
		}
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
		dev->ip6_ptr = nullptr;
		if (own_loopback_state)
			init_net.loopback_dev->ip6_ptr = nullptr;
		unregister_netdev(dev);
		free_netdev(dev);
		synchronize_rcu();
	}
};

// The main table's route of exactly this prefix, or null.
ipv6_route *
main_route(const in6_addr &dst, int len)
{
	fib6_route_table *t = fib6_find_table(&init_net, RT6_TABLE_MAIN);
	spin_bh_guard guard(&t->lock);
	fib6_tree_node *fn = fib6_exact_node(&t->root, &dst, len, nullptr, 0);
	return fn ? fn->leaf : nullptr;
}

dst *
output_route(const in6_addr &dst, int oif = 0)
{
	flow_key fl = {};
	fl.common.oif = oif;
	memcpy(fl.u.ip6.daddr, &dst, 16);
	return ip6_route_output(&init_net, nullptr, &fl);
}

} // namespace

KTEST(ip6route, route_messages_add_replace_delete_and_refuse_bad_ones)
{
	ipv6_link_fixture link;
	KTEST_ASSERT(link.dev != nullptr);
	netlink_client6 c;
	KTEST_ASSERT(c.sock != nullptr);
	const u32 oif = u32(link.dev->ifindex);
	const in6_addr net64 = a6(0x2001, 0xdb8), other = a6(0x2001, 0xdb8, 1),
		       ll_gw = a6(0xfe80, 0, 0, 0, 0, 0, 0, 1), far_gw = a6(0x2001, 0xdb8, 9, 0, 0, 0, 0, 1),
		       via_route = a6(0x2001, 0xdb8, 5, 0, 0, 0, 0, 1);
	// Each request is built in its turn: a table of whole requests would not fit the stack.
	enum gw_form : u8 { NO_GW, LINK_LOCAL, FAR, VIA_ROUTE, MULTICAST, SHORT_ATTR };
	enum oif_form : u8 { NO_OIF, LINK, MISSING };
	static const struct {
		const char *what;
		u16 type, flags;
		u8 prefix_group, dst_len;	// 2001:db8:<group>::/<len>
		gw_form gw;
		oif_form oif;
		bool short_dst;
		u32 table;
		int expect;
		const char *logged;
	} cases[] = {
		{"add", RTM_NEWROUTE, NLM_F_CREATE, 0, 64, LINK_LOCAL, LINK, false, 0, 0, nullptr},
		{"duplicate add", RTM_NEWROUTE, NLM_F_CREATE, 0, 64, LINK_LOCAL, LINK, false, 0,
		 -EEXIST, nullptr},
		{"exclusive add", RTM_NEWROUTE, NLM_F_CREATE | NLM_F_EXCL, 0, 64, LINK_LOCAL, LINK,
		 false, 0, -EEXIST, nullptr},
		{"replace of a missing route", RTM_NEWROUTE, NLM_F_REPLACE, 1, 64, LINK_LOCAL, LINK,
		 false, 0, -ENOENT, "IPv6: Can't replace route, no match found"},
		{"replace with create", RTM_NEWROUTE, NLM_F_REPLACE | NLM_F_CREATE, 1, 64, LINK_LOCAL,
		 LINK, false, 0, 0, nullptr},
		{"prefix too long", RTM_NEWROUTE, NLM_F_CREATE, 1, 129, LINK_LOCAL, LINK, false, 0,
		 -EINVAL, nullptr},
		{"no such device", RTM_NEWROUTE, NLM_F_CREATE, 1, 48, NO_GW, MISSING, false, 0, -ENODEV,
		 nullptr},
		{"no device at all", RTM_NEWROUTE, NLM_F_CREATE, 1, 48, NO_GW, NO_OIF, false, 0,
		 -ENODEV, nullptr},
		{"gateway not on-link", RTM_NEWROUTE, NLM_F_CREATE, 1, 56, FAR, NO_OIF, false, 0,
		 -EHOSTUNREACH, nullptr},
		{"multicast gateway", RTM_NEWROUTE, NLM_F_CREATE, 1, 56, MULTICAST, NO_OIF, false, 0,
		 -EINVAL, nullptr},
		{"destination shorter than its length", RTM_NEWROUTE, NLM_F_CREATE, 1, 64, NO_GW, LINK,
		 true, 0, -EINVAL, nullptr},
		{"gateway attribute too short", RTM_NEWROUTE, NLM_F_CREATE, 1, 56, SHORT_ATTR, LINK,
		 false, 0, -ERANGE, nullptr},
		{"route to a gateway's network", RTM_NEWROUTE, NLM_F_CREATE, 5, 64, LINK_LOCAL, LINK,
		 false, 0, 0, nullptr},
		{"gateway reached through another gateway", RTM_NEWROUTE, NLM_F_CREATE, 6, 64,
		 VIA_ROUTE, NO_OIF, false, 0, -EHOSTUNREACH, nullptr},
		{"delete", RTM_DELROUTE, 0, 0, 64, NO_GW, NO_OIF, false, 0, 0, nullptr},
		{"delete again", RTM_DELROUTE, 0, 0, 64, NO_GW, NO_OIF, false, 0, -ESRCH, nullptr},
		{"delete from a missing table", RTM_DELROUTE, 0, 1, 64, NO_GW, NO_OIF, false, 4000,
		 -ESRCH, nullptr},
	};
	const in6_addr gateways[] = {{}, ll_gw, far_gw, via_route, a6(0xff02, 0, 0, 0, 0, 0, 0, 1),
				     ll_gw};
	for (const auto &k : cases) {
		const in6_addr dst = a6(0x2001, 0xdb8, k.prefix_group);
		route_request6 req(k.type, k.flags, k.type == RTM_NEWROUTE ? RTN_UNICAST : 0, dst,
				   k.short_dst ? 0 : k.dst_len);
		route_request6 *r = &req;
		if (k.short_dst) {
			r->header()->rtm_dst_len = k.dst_len;
			r->raw(RTA_DST, 8, &dst, 4);
		}
		if (k.gw == SHORT_ATTR)
			r->raw(RTA_GATEWAY, 12, &ll_gw, 8);
		else if (k.gw != NO_GW)
			r->gateway(gateways[k.gw]);
		if (k.oif != NO_OIF)
			r->u32_attr(RTA_OIF, k.oif == LINK ? oif : 9999);
		if (k.table)
			r->u32_attr(RTA_TABLE, k.table);
		const u32 mark = ktest_log_mark();
		const int got = c.request(*r);
		if (got != k.expect)
			ktest_fail(ktest_self, __FILE__, __LINE__, "%s: %d, not %d", k.what, got, k.expect);
		if (k.logged && !ktest_logged_since(mark, k.logged))
			ktest_fail(ktest_self, __FILE__, __LINE__, "%s: no \"%s\"", k.what, k.logged);
		if (!strcmp(k.what, "add")) {
			// Up and through a gateway, the default metric, protocol "boot".
			const ipv6_route *rt = main_route(net64, 64);
			KTEST_ASSERT(rt != nullptr);
			KTEST_EXPECT_EQ(rt->flags, 0x3u);
			KTEST_EXPECT_EQ(rt->metric, 1024u);
			KTEST_EXPECT_EQ(rt->protocol, 3);
			KTEST_EXPECT(rt->base.dev == link.dev);
		}
	}
	KTEST_EXPECT(main_route(net64, 64) == nullptr);
	KTEST_EXPECT(main_route(other, 64) != nullptr);
}

namespace {

struct icmp_record {
	int sent;
	u8 type, code;
};
icmp_record icmp_seen;

void
record_icmp(sk_buff *, u8 type, u8 code, u32)
{
	icmp_seen.sent++;
	icmp_seen.type = type;
	icmp_seen.code = code;
}

// A packet to dst sent through route: what ICMPv6 was asked to send about it.
icmp_record
send_through(dst *route, const in6_addr &dst_addr)
{
	icmp_seen = {};
	sk_buff *skb = alloc_skb(256, GFP_KERNEL);
	if (!skb)
		return {-1, 0, 0};
	skb_reset_network_header(skb);
	auto *h = reinterpret_cast<ipv6hdr *>(skb_put(skb, sizeof(ipv6hdr)));
	memset(h, 0, sizeof(*h));
	h->version = 6;
	h->daddr = dst_addr;
	dst_hold(route);
	skb->dst_ref = reinterpret_cast<uintptr_t>(route);
	(void)route->output(nullptr, skb);
	return icmp_seen;
}

} // namespace

KTEST(ip6route, reject_routes_answer_with_their_errors_and_message_types)
{
	KTEST_ASSERT_EQ(inet6_register_icmp_sender(record_icmp), 0);
	scope_exit unregister([] { (void)inet6_unregister_icmp_sender(record_icmp); });
	ipv6_link_fixture link;
	KTEST_ASSERT(link.dev != nullptr);
	netlink_client6 c;
	KTEST_ASSERT(c.sock != nullptr);
	// The error a lookup reports, the type a message shows, and the Destination
	// Unreachable code a packet sent through it earns (-1: none, it goes silently).
	struct {
		u8 type;
		u16 third_group;
		int error;
		u8 reported;
		int code;
	} rows[] = {
		{RTN_UNREACHABLE, 0x71, -ENETUNREACH, RTN_UNREACHABLE, 0},
		{RTN_PROHIBIT, 0x72, -EACCES, RTN_PROHIBIT, 1},
		{RTN_BLACKHOLE, 0x73, -EINVAL, RTN_BLACKHOLE, -1},
		// Policy failure carries -EACCES, which messages report as prohibit.
		{RTN_POLICY_FAILED, 0x74, -EACCES, RTN_PROHIBIT, 5},
		{RTN_THROW, 0x75, -EAGAIN, RTN_THROW, 0},
	};
	for (const auto &row : rows) {
		const in6_addr p = a6(0x2001, 0xdb8, row.third_group);
		route_request6 r(RTM_NEWROUTE, NLM_F_CREATE, row.type, p, 48);
		KTEST_EXPECT_EQ(c.request(r), 0);
		const ipv6_route *rt = main_route(p, 48);
		KTEST_ASSERT(rt != nullptr);
		KTEST_EXPECT_EQ(rt->base.error, row.error);
		KTEST_EXPECT(rt->base.dev == init_net.loopback_dev);
		KTEST_EXPECT_EQ(rt->flags & (RTF_REJECT | RTF_NONEXTHOP), 0x00200200u);
		// What a lookup under the prefix answers, and what a message of it says.
		const in6_addr inside = a6(0x2001, 0xdb8, row.third_group, 1, 0, 0, 0, 1);
		dst *entry = output_route(inside);
		KTEST_EXPECT_EQ(entry->error, row.error);
		const u64 no_routes = ip6_stats_read(&init_net, IPSTATS6_OUTNOROUTES);
		const icmp_record sent = send_through(entry, inside);
		KTEST_EXPECT_EQ(sent.sent, row.code < 0 ? 0 : 1);
		if (row.code >= 0) {
			KTEST_EXPECT_EQ(sent.type, 1);
			KTEST_EXPECT_EQ(int(sent.code), row.code);
			KTEST_EXPECT_EQ(ip6_stats_read(&init_net, IPSTATS6_OUTNOROUTES), no_routes + 1);
		}
		dst_release(entry);
		sk_buff *skb = alloc_skb(1024, GFP_KERNEL);
		KTEST_ASSERT(skb != nullptr);
		const int len = ipv6_route_fill_message(&init_net, skb, const_cast<ipv6_route *>(rt),
							nullptr, nullptr, 0, RTM_NEWROUTE, 0, 0, false, 0);
		KTEST_EXPECT(len > 0);
		auto *h = reinterpret_cast<nlmsghdr *>(skb->data);
		KTEST_EXPECT_EQ(static_cast<rtmsg *>(nlmsg_data(h))->rtm_type, row.reported);
		kfree_skb(skb);
		KTEST_EXPECT(rt6_lookup(&init_net, &p, nullptr, 0, false) == nullptr);
	}
	// A route through the loopback device to a non-loopback destination is unreachable.
	route_request6 r(RTM_NEWROUTE, NLM_F_CREATE, RTN_UNICAST, a6(0x2001, 0xdb8, 0x76), 48);
	r.u32_attr(RTA_OIF, u32(init_net.loopback_dev->ifindex));
	KTEST_EXPECT_EQ(c.request(r), 0);
	const ipv6_route *lo_rt = main_route(a6(0x2001, 0xdb8, 0x76), 48);
	KTEST_ASSERT(lo_rt != nullptr);
	KTEST_EXPECT_EQ(lo_rt->base.error, -ENETUNREACH);
	// Nothing covers it: the null entry.
	dst *none = output_route(a6(0x3fff, 1));
	KTEST_EXPECT(none == &fib6_null_entry(&init_net)->base);
	KTEST_EXPECT_EQ(none->error, -ENETUNREACH);
	const icmp_record sent = send_through(none, a6(0x3fff, 1));
	KTEST_EXPECT_EQ(sent.sent, 1);
	KTEST_EXPECT_EQ(int(sent.code), 0);
	dst_release(none);
}

KTEST(ip6route, output_lookups_clone_round_robin_and_honour_the_interface)
{
	ipv6_link_fixture link;
	KTEST_ASSERT(link.dev != nullptr);
	netlink_client6 c;
	KTEST_ASSERT(c.sock != nullptr);
	const u32 oif = u32(link.dev->ifindex);
	const in6_addr r1 = a6(0xfe80, 0, 0, 0, 0, 0, 0, 1), r2 = a6(0xfe80, 0, 0, 0, 0, 0, 0, 2);
	// Two default routes of one metric through two routers, neither router known: equal-cost
	// siblings, which flows spread over, and a round-robin pointer that moves on.
	const in6_addr *const routers[] = {&r1, &r2};
	for (const in6_addr *gw : routers) {
		route_request6 r(RTM_NEWROUTE, NLM_F_CREATE, RTN_UNICAST, {}, 0);
		r.gateway(*gw).u32_attr(RTA_OIF, oif);
		KTEST_EXPECT_EQ(c.request(r), 0);
	}
	fib6_tree_node *root = &fib6_find_table(&init_net, RT6_TABLE_MAIN)->root;
	KTEST_EXPECT_EQ(root->leaf->sibling_count, 1u);
	dst *first = output_route(a6(0x2001, 0xdb8, 0x10, 0, 0, 0, 0, 1));
	auto *a = reinterpret_cast<ipv6_route *>(first);
	KTEST_EXPECT_EQ(first->error, 0);
	KTEST_EXPECT(a->flags & RTF_CACHE);
	KTEST_EXPECT(root->rr_ptr == ipv6_route_next(root->leaf));
	int through_r1 = 0, through_r2 = 0;
	for (u16 i = 0; i < 16; i++) {
		dst *e = output_route(a6(0x2001, 0xdb8, 0x11, i, 0, 0, 0, u16(i * 13 + 1)));
		auto *rt = reinterpret_cast<ipv6_route *>(e);
		through_r1 += ipv6_addr_equal(&rt->gateway, &r1) && (rt->flags & RTF_CACHE);
		through_r2 += ipv6_addr_equal(&rt->gateway, &r2) && (rt->flags & RTF_CACHE);
		dst_release(e);
	}
	KTEST_EXPECT_EQ(through_r1 + through_r2, 16);
	KTEST_EXPECT(through_r1 > 0 && through_r2 > 0);
	// The same destination again finds its clone, valid under its cookie.
	dst *again = output_route(a6(0x2001, 0xdb8, 0x10, 0, 0, 0, 0, 1));
	KTEST_EXPECT(again == first);
	const u32 cookie = ipv6_route_cookie(a);
	KTEST_EXPECT(ipv6_route_check(first, cookie) == first);
	dst_release(again);
	// An on-link prefix: the clone is a host route of the destination, its gateway the
	// destination itself.
	route_request6 onlink(RTM_NEWROUTE, NLM_F_CREATE, RTN_UNICAST, a6(0x2001, 0xdb8, 0x30), 64);
	onlink.u32_attr(RTA_OIF, oif);
	KTEST_EXPECT_EQ(c.request(onlink), 0);
	const in6_addr host = a6(0x2001, 0xdb8, 0x30, 0, 0, 0, 0, 7);
	dst *h = output_route(host);
	auto *hr = reinterpret_cast<ipv6_route *>(h);
	KTEST_EXPECT_EQ(hr->dst_key.plen, 128);
	KTEST_EXPECT(ipv6_addr_equal(&hr->gateway, &host));
	KTEST_EXPECT(h->flags & DST_HOST);
	KTEST_EXPECT_EQ(ipv6_route_mtu(h), 1500u);
	KTEST_EXPECT_EQ(ipv6_route_default_advmss(h), 1440u);
	dst_release(h);
	// A link-local destination on another interface: strict, so nothing.
	dst *strict = output_route(a6(0xfe80, 0, 0, 0, 0, 0, 0, 9), 9999);
	KTEST_EXPECT_EQ(strict->error, -ENETUNREACH);
	dst_release(strict);
	// Above max_size the destination collector reports overload once it ran, and no clone
	// can be had: the lookup answers with the null entry. Within it, clones come again.
	ipv6_route_netns *state = ipv6_route_state(&init_net);
	const ipv6_route_sysctls saved = state->sysctl;
	const unsigned saved_thresh = state->ops.gc_thresh;
	KTEST_EXPECT(state->ops.entries >= 2);
	state->ops.gc_thresh = 1;
	state->sysctl.max_size = 1;
	dst *refused = output_route(a6(0x2001, 0xdb8, 0x12, 0, 0, 0, 0, 1));
	KTEST_EXPECT(refused == &fib6_null_entry(&init_net)->base);
	dst_release(refused);
	state->sysctl = saved;
	state->ops.gc_thresh = saved_thresh;
	dst *granted = output_route(a6(0x2001, 0xdb8, 0x12, 0, 0, 0, 0, 1));
	KTEST_EXPECT(reinterpret_cast<ipv6_route *>(granted)->flags & RTF_CACHE);
	dst_release(granted);
	// Deleting the default route the clone came from prunes it: its check fails.
	route_request6 del(RTM_DELROUTE, 0, 0, {}, 0);
	del.gateway(a->gateway);
	KTEST_EXPECT_EQ(c.request(del), 0);
	KTEST_EXPECT(a->node == nullptr);
	KTEST_EXPECT(ipv6_route_check(first, cookie) == nullptr);
	dst_release(first);
}

namespace {

// How often each route (told apart by its metric, 1024 + its index) was dumped.
struct dumped {
	int times[256];
	int count = 0;
};

// A dump of every table in buffers of size bytes, between(cb) after each but the last.
template <typename Between>
int
dump_in_pieces(unsigned size, dumped *out, Between between)
{
	sk_buff *request = alloc_skb(256, GFP_KERNEL);
	if (!request)
		return -ENOMEM;
	nlmsghdr request_header = {};
	request_header.nlmsg_len = NLMSG_HDRLEN;
	request_header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
	netlink_callback cb = {};
	cb.skb = request;
	cb.nlh = &request_header;
	int pieces = 0;
	for (; pieces < 2000; pieces++) {
		sk_buff *skb = alloc_skb(size, GFP_KERNEL);
		const int got = fib6_netlink_dump(skb, &cb);
		for (u8 *p = skb->data; p < skb->tail;) {
			auto *h = reinterpret_cast<nlmsghdr *>(p);
			const u8 *table = attribute_of(h, RTA_TABLE);
			const u8 *prio = attribute_of(h, RTA_PRIORITY);
			u32 id = 0, metric = 0;
			if (table)
				memcpy(&id, table, 4);
			if (prio)
				memcpy(&metric, prio, 4);
			if (id == route_table_fixture::TABLE && metric >= 1024 && metric < 1024 + 256) {
				out->times[metric - 1024]++;
				out->count++;
			}
			p += NLMSG_ALIGN(h->nlmsg_len);
		}
		kfree_skb(skb);
		if (got <= 0)
			break;
		between();
	}
	if (cb.done)
		cb.done(&cb);
	kfree_skb(request);
	return pieces;
}

} // namespace

KTEST(ip6route, a_dump_in_small_buffers_while_routes_go_gives_the_rest_once)
{
	route_table_fixture f;
	KTEST_ASSERT(f.table != nullptr);
	constexpr int N = 150;
	ipv6_route *routes[N];
	for (int i = 0; i < N; i++) {
		// Prefixes of several lengths that nest and branch, two routes on some.
		routes[i] = f.make(a6(0x2001, 0xdb8, u16(i * 37), u16(i)), 36 + (i % 6) * 14, {}, 0,
				   1024 + u32(i));
		KTEST_ASSERT_EQ(f.insert(routes[i]), 0);
	}
	auto *whole = static_cast<dumped *>(kzalloc(sizeof(dumped), GFP_KERNEL));
	auto *pieces = static_cast<dumped *>(kzalloc(sizeof(dumped), GFP_KERNEL));
	KTEST_ASSERT(whole && pieces);
	const int one = dump_in_pieces(65536, whole, [] {});
	KTEST_EXPECT_EQ(whole->count, N);
	KTEST_EXPECT(one <= 2);
	// Between buffers, one route of every few goes: some already sent, some not yet.
	bool gone[N] = {};
	int next = 0, deleted = 0;
	const int buffers = dump_in_pieces(600, pieces, [&] {
		for (int k = 0; k < 3 && next < N; k++, next += 7) {
			const int i = (next * 11) % N;
			if (gone[i])
				continue;
			gone[i] = true;
			deleted++;
			dst_hold(&routes[i]->base);
			(void)ipv6_route_delete(routes[i]);
		}
	});
	KTEST_EXPECT(buffers > 5);
	KTEST_EXPECT(deleted > 20);
	int dup = 0, missed = 0;
	for (int i = 0; i < N; i++) {
		dup += pieces->times[i] > 1;
		missed += !gone[i] && pieces->times[i] != 1;
	}
	KTEST_EXPECT_EQ(dup, 0);
	KTEST_EXPECT_EQ(missed, 0);
	kfree(whole);
	kfree(pieces);
}

} // namespace kernel

namespace kernel {

namespace {

// The first message of the answer to r (not an acknowledgement): copied into out, or false.
bool
query(netlink_client6 &c, route_request6 &r, u8 *out, int size)
{
	auto *nlh = reinterpret_cast<nlmsghdr *>(r.buf);
	nlh->nlmsg_len = u32(r.len);
	nlh->nlmsg_seq = ++c.seq;
	sockaddr_nl to = {.nl_family = AF_NETLINK};
	msghdr m = {.msg_name = &to, .msg_namelen = sizeof(to)};
	kvec vec = {r.buf, size_t(r.len)};
	if (kernel_sendmsg(c.sock, &m, &vec, 1, size_t(r.len)) != r.len)
		return false;
	msghdr in = {};
	kvec rvec = {out, size_t(size)};
	const int got = kernel_recvmsg(c.sock, &in, &rvec, 1, size_t(size), MSG_DONTWAIT);
	return got >= int(NLMSG_HDRLEN + sizeof(rtmsg)) &&
	       reinterpret_cast<nlmsghdr *>(out)->nlmsg_type == RTM_NEWROUTE;
}

} // namespace

KTEST(ip6route, queries_path_mtu_default_routers_and_multipath_rollback)
{
	ipv6_link_fixture link;
	KTEST_ASSERT(link.dev != nullptr);
	netlink_client6 c;
	KTEST_ASSERT(c.sock != nullptr);
	const u32 oif = u32(link.dev->ifindex);
	const in6_addr gw = a6(0xfe80, 0, 0, 0, 0, 0, 0, 1), net40 = a6(0x2001, 0xdb8, 0x40);
	route_request6 add(RTM_NEWROUTE, NLM_F_CREATE, RTN_UNICAST, net40, 64);
	add.gateway(gw).u32_attr(RTA_OIF, oif);
	KTEST_EXPECT_EQ(c.request(add), 0);

	// A query answers with the destination and source as /128s, the route's gateway and
	// device.
	const in6_addr host = a6(0x2001, 0xdb8, 0x40, 0, 0, 0, 0, 5);
	route_request6 get(RTM_GETROUTE, 0, 0, host, 128);
	alignas(4) static u8 reply[1024];
	KTEST_ASSERT(query(c, get, reply, sizeof(reply)));
	const auto *h = reinterpret_cast<const nlmsghdr *>(reply);
	const auto *rtm = static_cast<const rtmsg *>(nlmsg_data(h));
	KTEST_EXPECT_EQ(rtm->rtm_dst_len, 128);
	KTEST_EXPECT_EQ(rtm->rtm_src_len, 128);
	KTEST_EXPECT_EQ(rtm->rtm_family, 10);
	const u8 *d = attribute_of(h, RTA_DST), *s = attribute_of(h, RTA_SRC);
	const u8 *g = attribute_of(h, RTA_GATEWAY), *o = attribute_of(h, RTA_OIF);
	KTEST_ASSERT(d && s && g && o);
	KTEST_EXPECT(memcmp(d, &host, 16) == 0);
	const in6_addr any = {};
	KTEST_EXPECT(memcmp(s, &any, 16) == 0);
	KTEST_EXPECT(memcmp(g, &gw, 16) == 0);
	u32 got_oif;
	memcpy(&got_oif, o, 4);
	KTEST_EXPECT_EQ(got_oif, oif);
	// The query's lookup made the destination's clone; drain the acknowledgement.
	{
		msghdr in = {};
		kvec rvec = {reply, sizeof(reply)};
		(void)kernel_recvmsg(c.sock, &in, &rvec, 1, sizeof(reply), MSG_DONTWAIT);
	}

	// Packet Too Big of 1000 for the host: its clone takes 1280 for 600 s; the configured
	// route keeps its MTU; a report above the path MTU changes nothing.
	sk_buff *skb = alloc_skb(256, GFP_KERNEL);
	KTEST_ASSERT(skb != nullptr);
	auto *ip6 = reinterpret_cast<ipv6hdr *>(skb_put(skb, sizeof(ipv6hdr)));
	memset(ip6, 0, sizeof(*ip6));
	ip6->version = 6;
	ip6->daddr = host;
	ip6_update_pmtu(skb, &init_net, __builtin_bswap32(1000), 0, 0);
	dst *clone = output_route(host);
	auto *crt = reinterpret_cast<ipv6_route *>(clone);
	KTEST_EXPECT(crt->flags & RTF_CACHE);
	KTEST_EXPECT_EQ(dst_metric_raw(clone, 2), 1280u);
	KTEST_EXPECT(crt->flags & RTF_MODIFIED);
	KTEST_EXPECT(crt->flags & RTF_EXPIRES);
	KTEST_EXPECT_EQ(long(clone->expires - jiffies) > 60000 - 100, true);
	KTEST_EXPECT_EQ(dst_metric_raw(&main_route(net40, 64)->base, 2), 0u);
	ip6_update_pmtu(skb, &init_net, __builtin_bswap32(9000), 0, 0);
	KTEST_EXPECT_EQ(dst_metric_raw(clone, 2), 1280u);
	KTEST_EXPECT_EQ(ipv6_route_mtu(clone), 1280u);
	dst_release(clone);
	kfree_skb(skb);

	// Router discovery's default route: found again, and purged with the rest.
	const in6_addr router = a6(0xfe80, 0, 0, 0, 0, 0, 0, 0x99);
	ipv6_route *dflt = ipv6_default_router_add(&router, link.dev, 1);
	KTEST_ASSERT(dflt != nullptr);
	KTEST_EXPECT_EQ(dflt->flags, 0x00450003u | (1u << 27));
	KTEST_EXPECT_EQ(dflt->metric, 1024u);
	ipv6_route *again = ipv6_default_router_find(&router, link.dev);
	KTEST_EXPECT(again == dflt);
	dst_release(&again->base);
	dst_release(&dflt->base);
	ipv6_default_routers_purge(&init_net);
	KTEST_EXPECT(ipv6_default_router_find(&router, link.dev) == nullptr);

	// Multipath: the second next hop's device is missing, so the first goes again and the
	// second one's error is the answer.
	const in6_addr mp = a6(0x2001, 0xdb8, 0x50);
	route_request6 multi(RTM_NEWROUTE, NLM_F_CREATE, RTN_UNICAST, mp, 64);
	alignas(4) u8 hops[64] = {};
	auto *first = reinterpret_cast<rtnexthop *>(hops);
	first->rtnh_len = sizeof(rtnexthop) + 20;
	first->rtnh_ifindex = int(oif);
	auto *gw_attr = reinterpret_cast<netlink_attr *>(hops + sizeof(rtnexthop));
	gw_attr->nla_len = 20;
	gw_attr->nla_type = RTA_GATEWAY;
	memcpy(hops + sizeof(rtnexthop) + NLA_HDRLEN, &gw, 16);
	auto *second = reinterpret_cast<rtnexthop *>(hops + 28);
	second->rtnh_len = sizeof(rtnexthop);
	second->rtnh_ifindex = 9999;
	multi.raw(RTA_MULTIPATH, u16(NLA_HDRLEN + 36), hops, 36);
	KTEST_EXPECT_EQ(c.request(multi), -ENODEV);
	KTEST_EXPECT(main_route(mp, 64) == nullptr);
	// The second next hop exists already: the first goes again, the one that was there
	// before stays.
	route_request6 existing(RTM_NEWROUTE, NLM_F_CREATE, RTN_UNICAST, mp, 64);
	existing.gateway(gw).u32_attr(RTA_OIF, oif);
	KTEST_EXPECT_EQ(c.request(existing), 0);
	const in6_addr gw2 = a6(0xfe80, 0, 0, 0, 0, 0, 0, 2);
	memcpy(hops + sizeof(rtnexthop) + NLA_HDRLEN, &gw2, 16);
	*second = *first;
	auto *gw_attr2 = reinterpret_cast<netlink_attr *>(hops + 28 + sizeof(rtnexthop));
	*gw_attr2 = *gw_attr;
	memcpy(hops + 28 + sizeof(rtnexthop) + NLA_HDRLEN, &gw, 16);
	route_request6 clash(RTM_NEWROUTE, NLM_F_CREATE, RTN_UNICAST, mp, 64);
	clash.raw(RTA_MULTIPATH, u16(NLA_HDRLEN + 56), hops, 56);
	KTEST_EXPECT_EQ(c.request(clash), -EEXIST);
	const ipv6_route *left = main_route(mp, 64);
	KTEST_ASSERT(left != nullptr);
	KTEST_EXPECT(ipv6_addr_equal(&left->gateway, &gw));
	KTEST_EXPECT(ipv6_route_next(left) == nullptr);
}

} // namespace kernel

namespace kernel {

KTEST(ip6route, local_icmp_and_blackhole_routes_keep_their_shapes)
{
	ipv6_link_fixture link;
	KTEST_ASSERT(link.dev != nullptr);
	inet6_device *idev = __in6_dev_get(link.dev);
	// A local address's host route: on the loopback device for the local table, and the
	// answer of output lookups for the address itself.
	const in6_addr local = a6(0x2001, 0xdb8, 0x60, 0, 0, 0, 0, 1);
	dst *entry = ipv6_local_route_alloc(idev, &local, false);
	KTEST_ASSERT(!IS_ERR(entry));
	auto *rt = reinterpret_cast<ipv6_route *>(entry);
	KTEST_EXPECT_EQ(rt->flags, 0x80200001u);
	KTEST_EXPECT(entry->flags & DST_HOST);
	KTEST_EXPECT(entry->dev == init_net.loopback_dev);
	KTEST_EXPECT(rt->table && rt->table->id == RT6_TABLE_LOCAL);
	dst_hold(entry);
	KTEST_EXPECT_EQ(ipv6_route_insert(rt), 0);
	dst *found = output_route(local);
	KTEST_EXPECT(found == entry);
	dst_release(found);
	sk_buff *skb = alloc_skb(1024, GFP_KERNEL);
	KTEST_ASSERT(skb != nullptr);
	KTEST_EXPECT(ipv6_route_fill_message(&init_net, skb, rt, nullptr, nullptr, 0, RTM_NEWROUTE,
					     0, 0, false, 0) > 0);
	KTEST_EXPECT_EQ(static_cast<rtmsg *>(nlmsg_data(reinterpret_cast<nlmsghdr *>(skb->data)))
				->rtm_type,
			RTN_LOCAL);
	kfree_skb(skb);
	KTEST_EXPECT_EQ(ipv6_route_delete(rt), 0);
	dst_release(entry);

	// ICMPv6's host routes: the default hop limit, kept until their last user goes.
	flow_key fl = {};
	const in6_addr peer = a6(0x2001, 0xdb8, 0x61, 0, 0, 0, 0, 9);
	memcpy(fl.u.ip6.daddr, &peer, 16);
	const int before = icmp6_host_route_gc();
	dst *icmp = icmp6_host_route_alloc(link.dev, &fl);
	KTEST_ASSERT(!IS_ERR(icmp));
	auto *irt = reinterpret_cast<ipv6_route *>(icmp);
	KTEST_EXPECT(ipv6_addr_equal(&irt->gateway, &peer));
	KTEST_EXPECT_EQ(irt->dst_key.plen, 128);
	KTEST_EXPECT_EQ(dst_metric_raw(icmp, 10), 0u);
	KTEST_EXPECT(irt->node == nullptr);
	KTEST_EXPECT_EQ(icmp6_host_route_gc(), before + 1);
	dst_release(icmp);
	KTEST_EXPECT_EQ(icmp6_host_route_gc(), before);
	// A device without IPv6 state has none.
	void *state = link.dev->ip6_ptr;
	link.dev->ip6_ptr = nullptr;
	KTEST_EXPECT_EQ(PTR_ERR(icmp6_host_route_alloc(link.dev, &fl)), -ENODEV);
	link.dev->ip6_ptr = state;

	// The blackhole copy of a route drops everything, keeps its keys, and takes the
	// device's MTU.
	dst *lo_rt = output_route(a6(0x3fff, 2));
	dst *hole = ipv6_blackhole_route(&init_net, lo_rt);
	KTEST_ASSERT(!IS_ERR(hole));
	KTEST_EXPECT(hole->input == dst_discard_input && hole->output == dst_discard_sk);
	KTEST_EXPECT_EQ(hole->ops->mtu(hole), hole->dev->mtu);
	KTEST_EXPECT(hole->ops->cow_metrics(hole, hole->metrics) == nullptr);
	dst_release(hole);
}

} // namespace kernel

namespace kernel {

KTEST(ip6route, device_mtu_gone_routers_and_gone_sources_reach_every_route)
{
	ipv6_link_fixture link;
	KTEST_ASSERT(link.dev != nullptr);
	netlink_client6 c;
	KTEST_ASSERT(c.sock != nullptr);
	const u32 oif = u32(link.dev->ifindex);
	const in6_addr gw = a6(0xfe80, 0, 0, 0, 0, 0, 0, 7);
	// Routes with MTUs of 1500 (the device's), 1400 and a locked 1400.
	struct {
		u16 group;
		u32 mtu;
		bool locked;
		u32 after;	// the MTU once the device's drops to 1450
	} rows[] = {
		{0x70, 1500, false, 1450},
		{0x71, 1400, false, 1400},
		{0x72, 1400, true, 1400},
	};
	for (const auto &row : rows) {
		route_request6 r(RTM_NEWROUTE, NLM_F_CREATE, RTN_UNICAST, a6(0x2001, 0xdb8, row.group),
				 64);
		r.gateway(gw).u32_attr(RTA_OIF, oif);
		alignas(4) u8 mx[16];
		auto *a = reinterpret_cast<netlink_attr *>(mx);
		a->nla_len = 8;
		a->nla_type = 2;	// MTU
		memcpy(mx + 4, &row.mtu, 4);
		a = reinterpret_cast<netlink_attr *>(mx + 8);
		a->nla_len = 8;
		a->nla_type = 1;	// locks
		const u32 locks = row.locked ? 1u << 2 : 0;
		memcpy(mx + 12, &locks, 4);
		r.raw(RTA_METRICS, u16(NLA_HDRLEN + 16), mx, 16);
		KTEST_EXPECT_EQ(c.request(r), 0);
	}
	ipv6_route_device_mtu(link.dev, 1450);
	for (const auto &row : rows)
		KTEST_EXPECT_EQ(dst_metric_raw(&main_route(a6(0x2001, 0xdb8, row.group), 64)->base, 2),
				row.after);
	// A route below the new MTU follows it up only when it had the device's own MTU.
	link.link_state.cnf.mtu6 = 1450;
	ipv6_route_device_mtu(link.dev, 9000);
	KTEST_EXPECT_EQ(dst_metric_raw(&main_route(a6(0x2001, 0xdb8, 0x70), 64)->base, 2), 9000u);
	KTEST_EXPECT_EQ(dst_metric_raw(&main_route(a6(0x2001, 0xdb8, 0x71), 64)->base, 2), 1400u);
	link.link_state.cnf.mtu6 = 1500;

	// A preferred source that goes is forgotten by the routes of its device.
	ipv6_route *with_src = main_route(a6(0x2001, 0xdb8, 0x71), 64);
	with_src->prefsrc.addr = a6(0x2001, 0xdb8, 0x71, 0, 0, 0, 0, 1);
	with_src->prefsrc.plen = 128;
	const in6_addr gone = with_src->prefsrc.addr;
	ipv6_route_forget_source(link.dev, &gone);
	KTEST_EXPECT_EQ(with_src->prefsrc.plen, 0);

	// A router that goes takes its default route and the clones through it, not the
	// configured routes through it.
	ipv6_route *dflt = ipv6_default_router_add(&gw, link.dev, 0);
	KTEST_ASSERT(dflt != nullptr);
	dst_release(&dflt->base);
	dst *clone = output_route(a6(0x2001, 0xdb8, 0x70, 0, 0, 0, 0, 1));
	auto *crt = reinterpret_cast<ipv6_route *>(clone);
	KTEST_EXPECT(crt->flags & RTF_CACHE);
	ipv6_route_purge_gateway(&init_net, &gw);
	KTEST_EXPECT(crt->node == nullptr);
	KTEST_EXPECT(ipv6_default_router_find(&gw, link.dev) == nullptr);
	KTEST_EXPECT(main_route(a6(0x2001, 0xdb8, 0x70), 64) != nullptr);
	dst_release(clone);
}

} // namespace kernel
