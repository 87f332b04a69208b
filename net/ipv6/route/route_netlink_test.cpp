// IPv6 routes as their requesters see them: route messages from a kernel netlink socket
// (add, duplicate add, replace of a missing route with its message, delete, and hostile or
// impossible requests each refused with its error), notifications to the group's listeners
// and to a requester asking for its echo, reject routes answering with their
// errors, message types and ICMPv6 codes, and a dump resumed through small buffers while
// routes are deleted between them.
#include "route_link_fixture.h"

namespace kernel {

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

KTEST(ip6route, route_messages_reach_listeners_and_echo_requesters_only)
{
	ipv6_link_fixture link;
	KTEST_ASSERT(link.dev != nullptr);
	const u32 oif = u32(link.dev->ifindex);
	const in6_addr dst = a6(0x2001, 0xdb8, 7), ll_gw = a6(0xfe80, 0, 0, 0, 0, 0, 0, 1);
	{
		// Nobody listens to the group: a request asking for its echo still hears it.
		netlink_client6 c;
		KTEST_ASSERT(c.sock != nullptr);
		route_request6 add(RTM_NEWROUTE, NLM_F_CREATE | NLM_F_ECHO, RTN_UNICAST, dst, 64);
		add.gateway(ll_gw).u32_attr(RTA_OIF, oif);
		KTEST_EXPECT_EQ(c.request(add), 0);
		const nlmsghdr *echo = c.message(0);
		KTEST_EXPECT(echo != nullptr && echo->nlmsg_type == RTM_NEWROUTE);
	}
	// A listener on the group hears what another socket changed, unasked.
	netlink_test_socket listener(1u << (RTNLGRP_IPV6_ROUTE - 1));
	KTEST_ASSERT(listener.sock != nullptr);
	netlink_client6 c;
	route_request6 del(RTM_DELROUTE, 0, 0, dst, 64);
	KTEST_EXPECT_EQ(c.request(del), 0);
	KTEST_EXPECT(c.message(0) == nullptr);
	alignas(4) static u8 heard[512];
	const int got = listener.receive(heard, sizeof heard);
	KTEST_EXPECT(got >= int(NLMSG_HDRLEN) &&
		     reinterpret_cast<const nlmsghdr *>(heard)->nlmsg_type == RTM_DELROUTE);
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
	(void)inet6_unregister_icmp_sender(icmp6_error_xmit);
	scope_exit restore([] { (void)inet6_register_icmp_sender(icmp6_error_xmit); });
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
	netlink_dump_state cb = {};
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
