// Route lookups and maintenance: the output lookup's clones, siblings and round robin, the
// overload of the destination cache, route queries, path MTU, router discovery's default
// routes, multipath rollback, local, ICMPv6 host and blackhole routes, and the bulk changes
// of device MTUs, gone routers and gone sources.
#include <kernel/irq/bottom_half.h>

#include "route_link_fixture.h"
#include "route_memo.h"

namespace kernel {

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
	// can be had: the covering route answers itself, for gateway and on-link routes alike,
	// and adds no entry. Within max_size, clones come again.
	ipv6_route_netns *state = ipv6_route_state(&init_net);
	const ipv6_route_sysctls saved = state->sysctl;
	const unsigned saved_thresh = state->ops.gc_thresh;
	KTEST_EXPECT(state->ops.entries >= 2);
	state->ops.gc_thresh = 1;
	state->sysctl.max_size = 1;
	const auto entries = state->ops.entries;
	const in6_addr overloaded[] = {a6(0x2001, 0xdb8, 0x12, 0, 0, 0, 0, 1),
				       a6(0x2001, 0xdb8, 0x30, 0, 0, 0, 0, 9)};
	for (const in6_addr &d : overloaded) {
		dst *unc = output_route(d);
		auto *u = reinterpret_cast<ipv6_route *>(unc);
		KTEST_EXPECT_EQ(unc->error, 0);
		KTEST_EXPECT(u->node != nullptr && !(u->flags & RTF_CACHE) && u->dst_key.plen < 128);
		dst_release(unc);
	}
	KTEST_EXPECT_EQ(state->ops.entries, entries);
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
	link.state()->cnf.mtu6 = 1450;
	ipv6_route_device_mtu(link.dev, 9000);
	KTEST_EXPECT_EQ(dst_metric_raw(&main_route(a6(0x2001, 0xdb8, 0x70), 64)->base, 2), 9000u);
	KTEST_EXPECT_EQ(dst_metric_raw(&main_route(a6(0x2001, 0xdb8, 0x71), 64)->base, 2), 1400u);
	link.state()->cnf.mtu6 = 1500;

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

namespace {

// An output lookup as the receive and forwarding paths make it, with bottom halves off.
dst *
output_route_bh(const in6_addr &daddr, u32 mark = 0)
{
	flow_key fl = {};
	fl.common.mark = mark;
	memcpy(fl.u.ip6.daddr, &daddr, 16);
	local_bh_disable();
	dst *entry = ip6_route_output(&init_net, nullptr, &fl);
	local_bh_enable();
	return entry;
}

} // namespace

// Repeated lookups of one flow are answered from what the first one found; the answer must
// follow every change a full lookup would see.
KTEST(ip6route, repeated_lookups_follow_every_change_of_the_tables)
{
	ipv6_link_fixture link;
	KTEST_ASSERT(link.dev != nullptr);
	netlink_client6 c;
	KTEST_ASSERT(c.sock != nullptr);
	const in6_addr prefix = a6(0x2001, 0xdb8, 0x70);
	const in6_addr dest = a6(0x2001, 0xdb8, 0x70, 0, 0, 0, 0, 5);
	route_request6 onlink(RTM_NEWROUTE, NLM_F_CREATE, RTN_UNICAST, prefix, 64);
	onlink.u32_attr(RTA_OIF, u32(link.dev->ifindex));
	KTEST_ASSERT(c.request(onlink) == 0);

	// The clone, then the clone again, counted as used each time.
	dst *clone = output_route_bh(dest);
	KTEST_ASSERT(reinterpret_cast<ipv6_route *>(clone)->flags & RTF_CACHE);
	const auto uses = clone->use_count;
	for (u32 mark = 0; mark < 3; mark++) {
		dst *again = output_route_bh(dest, mark & 1);
		KTEST_EXPECT(again == clone);
		dst_release(again);
	}
	KTEST_EXPECT(clone->use_count == uses + 3);

	// A host route of the destination in the local table, which the rules ask first.
	dst *local = ipv6_local_route_alloc(link.state(), &dest, false);
	KTEST_ASSERT(!IS_ERR(local));
	dst_hold(local);
	KTEST_EXPECT_EQ(ipv6_route_insert(reinterpret_cast<ipv6_route *>(local)), 0);
	dst *now_local = output_route_bh(dest);
	KTEST_EXPECT(now_local == local);
	dst_release(now_local);
	KTEST_EXPECT_EQ(ipv6_route_delete(reinterpret_cast<ipv6_route *>(local)), 0);
	dst_release(local);
	dst *back = output_route_bh(dest);
	KTEST_EXPECT(back == clone);
	dst_release(back);

	// The prefix's lifetime runs out: its clone goes with it, whatever was found before.
	ipv6_route *origin = main_route(prefix, 64);
	KTEST_ASSERT(origin != nullptr);
	origin->base.expires = jiffies - 1;
	origin->flags |= RTF_EXPIRES;
	dst *expired = output_route_bh(dest);
	KTEST_EXPECT(expired != clone);
	KTEST_EXPECT_EQ(expired->error, -ENETUNREACH);
	dst_release(expired);
	origin->flags &= ~RTF_EXPIRES;

	// The prefix deleted: nothing leads there any more.
	route_request6 del(RTM_DELROUTE, 0, RTN_UNICAST, prefix, 64);
	KTEST_EXPECT_EQ(c.request(del), 0);
	dst *gone = output_route_bh(dest);
	KTEST_EXPECT_EQ(gone->error, -ENETUNREACH);
	dst_release(gone);
	dst_release(clone);
}

namespace {

// The table the answer of a process-context output lookup came from.
u32
answering_table(const in6_addr &daddr)
{
	dst *entry = output_route(daddr);
	const ipv6_route *rt = reinterpret_cast<const ipv6_route *>(entry);
	const u32 id = rt->table ? rt->table->id : 0;
	dst_release(entry);
	return id;
}

} // namespace

// The local table is asked before main: every route it holds over a destination wins, at
// any prefix length, and main answers again once it is gone.
KTEST(ip6route, local_table_routes_over_a_destination_are_never_passed_over)
{
	ipv6_link_fixture link;
	KTEST_ASSERT(link.dev != nullptr);
	netlink_client6 c;
	KTEST_ASSERT(c.sock != nullptr);
	route_request6 main_prefix(RTM_NEWROUTE, NLM_F_CREATE, RTN_UNICAST,
				   a6(0x2001, 0xdb8, 0x74), 48);
	main_prefix.u32_attr(RTA_OIF, u32(link.dev->ifindex));
	KTEST_ASSERT(c.request(main_prefix) == 0);

	struct local_case {
		in6_addr prefix;
		u8 plen;
		in6_addr dest;
		bool crowded;	// five other lengths present in the local table too
	};
	const local_case cases[] = {
		{a6(0x2001, 0xdb8, 0x74, 1, 0, 0, 0, 5), 128, a6(0x2001, 0xdb8, 0x74, 1, 0, 0, 0, 5), false},
		{a6(0x2001, 0xdb8, 0x74, 2), 64, a6(0x2001, 0xdb8, 0x74, 2, 0, 0, 0, 9), false},
		{a6(0x2001, 0xdb8, 0x74, 3, 0x8000), 65, a6(0x2001, 0xdb8, 0x74, 3, 0x8000, 0, 0, 1), false},
		{a6(0, 0, 0), 0, a6(0x2001, 0xdb8, 0x74, 4, 0, 0, 0, 1), false},
		{a6(0x2001, 0xdb8, 0x74, 5), 64, a6(0x2001, 0xdb8, 0x74, 5, 0, 0, 0, 2), true},
	};
	const u8 crowd_lengths[] = {56, 57, 58, 59, 60};
	for (const local_case &k : cases) {
		KTEST_EXPECT_EQ(answering_table(k.dest), RT6_TABLE_MAIN);
		if (k.crowded)
			for (u8 len : crowd_lengths) {
				route_request6 other(RTM_NEWROUTE, NLM_F_CREATE, RTN_UNICAST,
						     a6(0x2001, 0xdb8, 0x75), len);
				other.header()->rtm_table = u8(RT6_TABLE_LOCAL);
				other.u32_attr(RTA_OIF, u32(link.dev->ifindex));
				KTEST_EXPECT_EQ(c.request(other), 0);
			}
		route_request6 add(RTM_NEWROUTE, NLM_F_CREATE, RTN_UNICAST, k.prefix, k.plen);
		add.header()->rtm_table = u8(RT6_TABLE_LOCAL);
		add.u32_attr(RTA_OIF, u32(link.dev->ifindex));
		KTEST_ASSERT(c.request(add) == 0);
		KTEST_EXPECT_EQ(answering_table(k.dest), RT6_TABLE_LOCAL);
		// Beside it, a destination the local table does not cover goes on to main.
		KTEST_EXPECT_EQ(answering_table(a6(0x2001, 0xdb8, 0x74, 0xff, 0, 0, 0, 1)),
				k.plen ? RT6_TABLE_MAIN : RT6_TABLE_LOCAL);
		// By its metric: the clone the lookup left beside a host route has another.
		route_request6 del(RTM_DELROUTE, 0, RTN_UNICAST, k.prefix, k.plen);
		del.header()->rtm_table = u8(RT6_TABLE_LOCAL);
		del.u32_attr(RTA_PRIORITY, 1024);
		KTEST_EXPECT_EQ(c.request(del), 0);
		if (k.crowded)
			for (u8 len : crowd_lengths) {
				route_request6 other(RTM_DELROUTE, 0, RTN_UNICAST,
						     a6(0x2001, 0xdb8, 0x75), len);
				other.header()->rtm_table = u8(RT6_TABLE_LOCAL);
				KTEST_EXPECT_EQ(c.request(other), 0);
			}
		KTEST_EXPECT_EQ(answering_table(k.dest), RT6_TABLE_MAIN);
	}
}

KTEST(ip6route, an_answers_output_memo_never_takes_its_requests_input_memo_slot)
{
	fib6_netns *fib = &ipv6_route_state(&init_net)->fib;
	const in6_addr self = a6(0x2001, 0xdb8, 0, 0, 0, 0, 0, 2);
	const in6_addr peer = a6(0x2001, 0xdb8, 0, 0, 0, 0, 0, 0x41);
	const u32 *s = reinterpret_cast<const u32 *>(&self), *p = reinterpret_cast<const u32 *>(&peer);
	for (u32 ifindex = 2; ifindex <= 4096; ifindex++) {
		const ipv6_route_memo *in = ipv6_route_memo_slot_of(fib, 0, ifindex, s, p);
		// Output flows come from the loopback device (index 1), or from no device.
		const ipv6_route_memo *out = ipv6_route_memo_slot_of(fib, ifindex, 1, p, s);
		const ipv6_route_memo *unbound = ipv6_route_memo_slot_of(fib, 0, 0, p, s);
		if (in == out || in == unbound)
			ktest_fail(ktest_self, __FILE__, __LINE__, "interface %u: one slot for both", ifindex);
	}
}

} // namespace kernel
