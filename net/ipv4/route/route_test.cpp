// Route decisions on two test links with addresses and routes: the martian table (refused,
// and logged with the link header only under log_martians), reverse-path filtering strict
// and loose over an asymmetric path, the route kinds a received packet gets, and output
// lookups choosing device and source, sharing the nexthop's cached entry until a flush
// makes it stale.
#include <lib/err.h>
#include <kernel/errno.h>
#include <kernel/irq/bottom_half.h>
#include <kernel/ktest.h>
#include <kernel/locking/rcupdate.h>
#include <kernel/net/ipv4/inetdevice.h>
#include <kernel/net/ipv4/ip.h>
#include <kernel/net/ipv4/ip_fib.h>
#include <kernel/net/ipv4/ipv4_mib.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/ipv4/route.h>
#include <kernel/net/netlink/rtnl_lock.h>
#include <kernel/time/timer.h>
#include <ktest/net_test_device.h>
#include <lib/byteorder.h>
#include <lib/string.h>
#include <uapi/netlink/if_addr.h>
#include <uapi/net/icmp.h>
#include <uapi/net/if_ether.h>
#include <uapi/net/ip.h>
#include <uapi/netlink/netlink.h>
#include <uapi/netlink/rtnetlink.h>

#include "input_memo.h"
#include "output_memo.h"
#include "route_internal.h"
#include "route_test_links.h"

namespace kernel {

namespace {

using namespace route_test;

// The two links: a packet from 203.0.113.x on kt0 came in on the wrong side.
class route_fixture : public two_test_links {
public:
	explicit route_fixture(ktest_result *ktest_self) : two_test_links(ktest_self) {}
	[[gnu::noinline]] ~route_fixture() { set_all(IPV4_DEVCONF_LOG_MARTIANS, 0); }

	static void set_all(int id, int value)
	{
		ipv4_devconf_store(ipv4_devconf_all(&init_net), id, value);
	}
	static void set_dev(net_device *dev, int id, int value)
	{
		ipv4_devconf_store(&__in_dev_get_rtnl(dev)->conf, id, value);
	}

	sk_buff *frame(net_device *dev, u32 saddr, u32 daddr)
	{
		return received_frame(dev, saddr, daddr);
	}

	// The route decision for a frame; the route (borrowed or counted) is dropped after
	// inspect has looked at it.
	template <typename F>
	int decide(net_device *dev, u32 saddr, u32 daddr, F inspect)
	{
		sk_buff *skb = frame(dev, saddr, daddr);
		if (!skb)
			return -ENOMEM;
		// As the receive softirq decides: bottom halves off.
		local_bh_disable();
		rcu_read_lock();
		const int err = ip_route_input_noref(skb, daddr, saddr, 0, dev);
		if (!err)
			inspect(skb_route(skb));
		skb_dst_drop(skb);
		rcu_read_unlock();
		local_bh_enable();
		kfree_skb(skb);
		return err;
	}
	int decide(net_device *dev, u32 saddr, u32 daddr)
	{
		return decide(dev, saddr, daddr, [](ipv4_route *) {});
	}

	// A route to dst/32 of the main table through 192.0.2.1 on kt0.
	route_config host_route_via_kt0(u32 dst) const
	{
		return gateway_route_config(dst, 32, ip(192, 0, 2, 1), kt0);
	}
};

} // namespace

KTEST(ipv4_route, martians_are_refused_and_logged_only_with_log_martians)
{
	route_fixture f(ktest_self);
	if (!f.ready)
		return;
	struct row {
		u32 saddr, daddr;
		const char *message;
	};
	const row rows[] = {
		{ip(127, 0, 0, 1), ip(192, 0, 2, 2),
		 "IPv4: martian source 192.0.2.2 from 127.0.0.1, on dev kt0"},
		{ip(0, 0, 0, 5), ip(192, 0, 2, 2),
		 "IPv4: martian source 192.0.2.2 from 0.0.0.5, on dev kt0"},
		{ip(0, 0, 0, 0), ip(192, 0, 2, 2),
		 "IPv4: martian source 192.0.2.2 from 0.0.0.0, on dev kt0"},
		{ip(224, 0, 0, 9), ip(192, 0, 2, 2),
		 "IPv4: martian source 192.0.2.2 from 224.0.0.9, on dev kt0"},
		{ip(255, 255, 255, 255), ip(192, 0, 2, 2),
		 "IPv4: martian source 192.0.2.2 from 255.255.255.255, on dev kt0"},
		{ip(192, 0, 2, 1), ip(0, 1, 2, 3),
		 "IPv4: martian destination 0.1.2.3 from 192.0.2.1, dev kt0"},
		{ip(192, 0, 2, 1), ip(127, 0, 0, 1),
		 "IPv4: martian destination 127.0.0.1 from 192.0.2.1, dev kt0"},
	};
	msleep(5001);	// a fresh interval of the network rate limit
	for (const row &r : rows) {
		const u32 quiet = ktest_log_mark();
		KTEST_EXPECT_EQ(f.decide(f.kt0, r.saddr, r.daddr), -EINVAL);
		KTEST_EXPECT(!ktest_logged_since(quiet, "martian"));
	}
	route_fixture::set_all(IPV4_DEVCONF_LOG_MARTIANS, 1);
	for (const row &r : rows) {
		const u32 mark = ktest_log_mark();
		KTEST_EXPECT_EQ(f.decide(f.kt0, r.saddr, r.daddr), -EINVAL);
		if (!ktest_logged_since(mark, r.message))
			ktest_fail(ktest_self, __FILE__, __LINE__, "not logged: %s", r.message);
		const bool source = strstr(r.message, "source") != nullptr;
		KTEST_EXPECT_EQ(ktest_logged_since(mark, "ll header: 00000000: a0 a1 a2"), source);
	}
}

KTEST(ipv4_route, received_packets_get_their_route_kind)
{
	route_fixture f(ktest_self);
	if (!f.ready)
		return;
	// DHCP: from 0.0.0.0 to the limited broadcast, no source check.
	KTEST_EXPECT_EQ(f.decide(f.kt0, 0, ip(255, 255, 255, 255),
				 [&](ipv4_route *rt) {
					 KTEST_EXPECT_EQ(rt->route_type, RTN_BROADCAST);
					 KTEST_EXPECT(rt->route_flags & RTCF_BROADCAST);
					 KTEST_EXPECT(rt->route_flags & RTCF_LOCAL);
				 }),
			0);
	KTEST_EXPECT_EQ(f.decide(f.kt0, ip(192, 0, 2, 1), ip(192, 0, 2, 255),
				 [&](ipv4_route *rt) {
					 KTEST_EXPECT_EQ(rt->route_type, RTN_BROADCAST);
				 }),
			0);
	ipv4_route *first = nullptr;
	KTEST_EXPECT_EQ(f.decide(f.kt0, ip(192, 0, 2, 1), ip(192, 0, 2, 2),
				 [&](ipv4_route *rt) {
					 KTEST_EXPECT_EQ(rt->route_type, RTN_LOCAL);
					 KTEST_EXPECT(rt->route_flags & RTCF_LOCAL);
					 KTEST_EXPECT(rt->is_input);
					 KTEST_EXPECT(rt->entry.input == ipv4_deliver_local);
					 first = rt;
				 }),
			0);
	// The second packet takes the nexthop's cached input route.
	KTEST_EXPECT_EQ(f.decide(f.kt0, ip(192, 0, 2, 7), ip(192, 0, 2, 2),
				 [&](ipv4_route *rt) { KTEST_EXPECT(rt == first); }),
			0);
	// Forwarding off: a foreign destination gets an unreachable route answering nothing.
	KTEST_EXPECT_EQ(f.decide(f.kt0, ip(192, 0, 2, 1), ip(203, 0, 113, 5),
				 [&](ipv4_route *rt) {
					 KTEST_EXPECT_EQ(rt->route_type, RTN_UNREACHABLE);
					 KTEST_EXPECT_EQ(rt->entry.error, EHOSTUNREACH);
					 KTEST_EXPECT(rt->entry.input == ipv4_route_error_input);
				 }),
			0);
	// A packet that is not IPv4 on a broadcast route is refused.
	sk_buff *arp = f.frame(f.kt0, ip(192, 0, 2, 1), ip(255, 255, 255, 255));
	if (arp) {
		arp->protocol = cpu_to_be16(ETH_P_ARP);
		rcu_read_lock();
		KTEST_EXPECT_EQ(ip_route_input_noref(arp, ip(255, 255, 255, 255), ip(192, 0, 2, 1),
						     0, f.kt0),
				-EINVAL);
		skb_dst_drop(arp);
		rcu_read_unlock();
		kfree_skb(arp);
	}
}

KTEST(ipv4_route, reverse_path_filter_strict_and_loose_over_an_asymmetric_path)
{
	route_fixture f(ktest_self);
	if (!f.ready)
		return;
	struct row {
		int rp_filter;
		u32 saddr;
		int expect;
	};
	const row rows[] = {
		{0, ip(203, 0, 113, 9), 0},		// off: anything goes
		{1, ip(203, 0, 113, 9), -EXDEV},	// strict: its way back is kt1
		{2, ip(203, 0, 113, 9), 0},		// loose: some way back exists
		{1, ip(192, 0, 2, 77), 0},		// on the link it came from
		{2, ip(192, 0, 2, 77), 0},
		{0, ip(10, 9, 9, 9), 0},
		{1, ip(10, 9, 9, 9), -EXDEV},		// no way back at all
		{2, ip(10, 9, 9, 9), -EXDEV},
	};
	route_fixture::set_all(IPV4_DEVCONF_RP_FILTER, 0);
	for (const row &r : rows) {
		route_fixture::set_dev(f.kt0, IPV4_DEVCONF_RP_FILTER, r.rp_filter);
		const int err = f.decide(f.kt0, r.saddr, ip(192, 0, 2, 2));
		if (err != r.expect)
			ktest_fail(ktest_self, __FILE__, __LINE__, "rp_filter %d from %pI4: %d not %d",
				   r.rp_filter, &r.saddr, err, r.expect);
	}
	// "all" raises the device's value.
	route_fixture::set_dev(f.kt0, IPV4_DEVCONF_RP_FILTER, 0);
	route_fixture::set_all(IPV4_DEVCONF_RP_FILTER, 1);
	KTEST_EXPECT_EQ(f.decide(f.kt0, ip(203, 0, 113, 9), ip(192, 0, 2, 2)), -EXDEV);
	route_fixture::set_all(IPV4_DEVCONF_RP_FILTER, 0);
}

// With filtering off a forwarded packet is still refused when the route back to its source
// is not unicast: the host's own and broadcast addresses (local table), and a local or
// broadcast route added to the main table, which the check must not leave unread.
KTEST(ipv4_route, unfiltered_sources_that_route_back_as_local_or_broadcast_are_refused)
{
	route_fixture f(ktest_self);
	if (!f.ready)
		return;
	route_fixture::set_all(IPV4_DEVCONF_RP_FILTER, 0);
	route_fixture::set_dev(f.kt0, IPV4_DEVCONF_RP_FILTER, 0);
	route_fixture::set_dev(f.kt0, IPV4_DEVCONF_FORWARDING, 1);
	auto route_in_main = [&](int (*change)(fib_table *, route_config *), u8 type, u32 dst) {
		route_config cfg{};
		cfg.dst = dst;
		cfg.dst_len = 25;
		cfg.oif = f.kt1->ifindex;
		cfg.table = RT_TABLE_MAIN;
		cfg.type = type;
		cfg.scope = type == RTN_LOCAL ? RT_SCOPE_HOST : RT_SCOPE_LINK;
		cfg.protocol = RTPROT_STATIC;
		cfg.net = &init_net;
		cfg.nlflags = NLM_F_CREATE | NLM_F_EXCL;
		rtnl_lock();
		const int err = change(fib_table_create(&init_net, RT_TABLE_MAIN), &cfg);
		rtnl_unlock();
		return err;
	};
	struct row {
		u32 saddr;
		int expect;
	};
	const row plain[] = {
		{ip(192, 0, 2, 77), 0},
		{ip(203, 0, 113, 9), 0},		// back by the other link: no matter
		{ip(10, 9, 9, 9), 0},			// no way back: no matter
		{ip(192, 0, 2, 2), -EINVAL},		// this host's own
		{ip(198, 51, 100, 2), -EINVAL},
		{ip(198, 51, 100, 255), -EINVAL},	// a broadcast address
		{ip(203, 0, 113, 130), 0},
		{ip(203, 0, 113, 9), 0},
	};
	auto check = [&](const row *rows, size_t count, const char *what) {
		for (size_t i = 0; i < count; i++) {
			const int err = f.decide(f.kt0, rows[i].saddr, ip(198, 51, 100, 7));
			if (err != rows[i].expect)
				ktest_fail(ktest_self, __FILE__, __LINE__, "%s: from %pI4: %d not %d",
					   what, &rows[i].saddr, err, rows[i].expect);
		}
	};
	check(plain, sizeof(plain) / sizeof(plain[0]), "plain");
	const row with_routes[] = {
		{ip(203, 0, 113, 130), -EINVAL},	// broadcast 203.0.113.128/25 in main
		{ip(203, 0, 113, 9), -EINVAL},		// local 203.0.113.0/25 in main
		{ip(192, 0, 2, 77), 0},
	};
	KTEST_EXPECT_EQ(route_in_main(fib_table_add_route, RTN_BROADCAST, ip(203, 0, 113, 128)), 0);
	KTEST_EXPECT_EQ(route_in_main(fib_table_add_route, RTN_LOCAL, ip(203, 0, 113, 0)), 0);
	check(with_routes, sizeof(with_routes) / sizeof(with_routes[0]), "main routes");
	KTEST_EXPECT_EQ(route_in_main(fib_table_remove_route, RTN_BROADCAST, ip(203, 0, 113, 128)),
			0);
	KTEST_EXPECT_EQ(route_in_main(fib_table_remove_route, RTN_LOCAL, ip(203, 0, 113, 0)), 0);
	check(plain, sizeof(plain) / sizeof(plain[0]), "routes removed");
	// accept_local lets the host's own addresses through.
	route_fixture::set_dev(f.kt0, IPV4_DEVCONF_ACCEPT_LOCAL, 1);
	KTEST_EXPECT_EQ(f.decide(f.kt0, ip(192, 0, 2, 2), ip(198, 51, 100, 7)), 0);
	route_fixture::set_dev(f.kt0, IPV4_DEVCONF_ACCEPT_LOCAL, 0);
	route_fixture::set_dev(f.kt0, IPV4_DEVCONF_FORWARDING, 0);
}

KTEST(ipv4_route, output_lookups_choose_device_and_source)
{
	route_fixture f(ktest_self);
	if (!f.ready)
		return;
	struct row {
		u32 daddr, saddr;
		int oif;
		u8 flags;
		int expect;	// 0 or the error
		net_device *dev;
		u32 source;
	};
	net_device *lo = init_net.loopback_dev;
	const row rows[] = {
		{ip(198, 51, 100, 7), 0, 0, 0, 0, f.kt1, ip(198, 51, 100, 2)},
		{ip(203, 0, 113, 5), 0, 0, 0, 0, f.kt1, ip(198, 51, 100, 2)},
		{ip(192, 0, 2, 9), 0, 0, 0, 0, f.kt0, ip(192, 0, 2, 2)},
		// An interface with no route there: taken to be on its link.
		{ip(192, 0, 2, 9), 0, f.kt1->ifindex, 0, 0, f.kt1, ip(198, 51, 100, 2)},
		{ip(192, 0, 2, 2), 0, 0, 0, 0, lo, ip(192, 0, 2, 2)},
		{0, 0, 0, 0, 0, lo, ip(127, 0, 0, 1)},
		{ip(192, 0, 2, 9), ip(198, 51, 100, 2), 0, 0, 0, f.kt0, ip(198, 51, 100, 2)},
		{ip(192, 0, 2, 9), ip(192, 0, 2, 200), 0, 0, -EINVAL, nullptr, 0},
		{ip(192, 0, 2, 9), ip(192, 0, 2, 200), 0, FLOWI_FLAG_ANYSRC, 0, f.kt0,
		 ip(192, 0, 2, 200)},
		{ip(192, 0, 2, 9), ip(224, 0, 0, 1), 0, 0, -EINVAL, nullptr, 0},
		{ip(10, 9, 9, 9), 0, 0, 0, -ENETUNREACH, nullptr, 0},
		{ip(192, 0, 2, 9), 0, 4242, 0, -ENODEV, nullptr, 0},
	};
	for (const row &r : rows) {
		flow_key fl{};
		fl.u.ip4.daddr = r.daddr;
		fl.u.ip4.saddr = r.saddr;
		fl.common.oif = r.oif;
		fl.common.flags = r.flags;
		ipv4_route *rt = __ip_route_output_key(&init_net, &fl);
		if (IS_ERR(rt)) {
			if (PTR_ERR(rt) != r.expect)
				ktest_fail(ktest_self, __FILE__, __LINE__, "to %pI4: %ld not %d",
					   &r.daddr, PTR_ERR(rt), r.expect);
			continue;
		}
		if (r.expect || rt->entry.dev != r.dev || fl.u.ip4.saddr != r.source)
			ktest_fail(ktest_self, __FILE__, __LINE__, "to %pI4: %s from %pI4",
				   &r.daddr, rt->entry.dev->name, &fl.u.ip4.saddr);
		dst_release(&rt->entry);
	}
	// A link that is down gives -ENETUNREACH.
	rtnl_lock();
	KTEST_EXPECT_EQ(dev_change_flags(f.kt1, f.kt1->flags & ~IFF_UP), 0);
	rtnl_unlock();
	flow_key fl{};
	fl.u.ip4.daddr = ip(198, 51, 100, 7);
	fl.common.oif = f.kt1->ifindex;
	ipv4_route *rt = __ip_route_output_key(&init_net, &fl);
	KTEST_EXPECT(IS_ERR(rt) && PTR_ERR(rt) == -ENETUNREACH);
	if (!IS_ERR(rt))
		dst_release(&rt->entry);
}

// A flow's later packets take the remembered decision; each change it rests on must be seen
// at once: filtering, forwarding, a better route, local sources.
KTEST(ipv4_route, a_remembered_flow_follows_every_change_its_decision_rests_on)
{
	route_fixture f(ktest_self);
	if (!f.ready)
		return;
	const u32 away = ip(198, 51, 100, 7);		// forwarded out of kt1
	const u32 here = ip(192, 0, 2, 2);		// kt0's address
	const u32 remote = ip(203, 0, 113, 9);		// its way back is kt1
	const u32 own = ip(198, 51, 100, 2);		// kt1's address
	route_config host_route = f.host_route_via_kt0(away);
	enum class way { kt1, kt0, local, nowhere };
	struct row {
		int forwarding, rp_filter, accept_local;
		bool host_route;	// away/32 back out through kt0
		u32 saddr, daddr;
		int expect;
		way out;
	};
	const row rows[] = {
		{1, 0, 0, false, remote, away, 0, way::kt1},
		{1, 0, 0, false, remote, away, 0, way::kt1},
		{1, 0, 0, false, remote, away, 0, way::kt1},
		{1, 1, 0, false, remote, away, -EXDEV, way::nowhere},
		{1, 0, 0, false, remote, away, 0, way::kt1},
		{0, 0, 0, false, remote, away, 0, way::nowhere},
		{1, 0, 0, false, remote, away, 0, way::kt1},
		{1, 0, 0, true, remote, away, 0, way::kt0},
		{1, 0, 0, false, remote, away, 0, way::kt1},
		{1, 0, 1, false, own, away, 0, way::kt1},
		{1, 0, 1, false, own, away, 0, way::kt1},
		{1, 0, 0, false, own, away, -EINVAL, way::nowhere},
		// Delivered here: forwarding plays no part, filtering does.
		{0, 0, 0, false, remote, here, 0, way::local},
		{0, 0, 0, false, remote, here, 0, way::local},
		{1, 0, 0, false, remote, here, 0, way::local},
		{0, 1, 0, false, remote, here, -EXDEV, way::nowhere},
		{0, 0, 0, false, remote, here, 0, way::local},
		{0, 0, 1, false, own, here, 0, way::local},
		{0, 0, 1, false, own, here, 0, way::local},
		{0, 0, 0, false, own, here, -EINVAL, way::nowhere},
	};
	bool routed = false;
	ipv4_route *last = nullptr;
	for (const row &r : rows) {
		route_fixture::set_dev(f.kt0, IPV4_DEVCONF_FORWARDING, r.forwarding);
		route_fixture::set_dev(f.kt0, IPV4_DEVCONF_RP_FILTER, r.rp_filter);
		route_fixture::set_dev(f.kt0, IPV4_DEVCONF_ACCEPT_LOCAL, r.accept_local);
		if (r.host_route != routed) {
			rtnl_lock();
			fib_table *main = fib_table_create(&init_net, RT_TABLE_MAIN);
			KTEST_EXPECT_EQ(r.host_route ? fib_table_add_route(main, &host_route)
						     : fib_table_remove_route(main, &host_route),
					0);
			rtnl_unlock();
			routed = r.host_route;
		}
		way out = way::nowhere;
		const int err = f.decide(f.kt0, r.saddr, r.daddr, [&](ipv4_route *rt) {
			last = rt;
			if (rt->entry.input == ipv4_forward)
				out = rt->entry.dev == f.kt1 ? way::kt1 : way::kt0;
			else if (rt->entry.input == ipv4_deliver_local)
				out = way::local;
		});
		if (err != r.expect || out != r.out)
			ktest_fail(ktest_self, __FILE__, __LINE__,
				   "forwarding %d rp_filter %d accept_local %d %pI4 to %pI4: %d way %d",
				   r.forwarding, r.rp_filter, r.accept_local, &r.saddr, &r.daddr, err,
				   int(out));
	}
	// The flow of the last row that got a route was remembered with it.
	KTEST_EXPECT(input_memo_slot(here, own)->route == last);
	route_fixture::set_dev(f.kt0, IPV4_DEVCONF_FORWARDING, 0);
	route_fixture::set_dev(f.kt0, IPV4_DEVCONF_RP_FILTER, 0);
	route_fixture::set_dev(f.kt0, IPV4_DEVCONF_ACCEPT_LOCAL, 0);
}

namespace {

// Earlier cases may have left the rules walk on, under which nothing is remembered: off
// for the guard's scope.
struct default_rules_guard {
	fib_netns *fn = fib_net(&init_net);
	bool had_custom_rules = fn->has_custom_rules;
	default_rules_guard() { fn->has_custom_rules = false; }
	~default_rules_guard() { fn->has_custom_rules = had_custom_rules; }
};

} // namespace

// A flow remembered on a device without addresses (whose loss flushes no route) is not
// forwarded once the device's IPv4 state is gone (its MTU below 68).
KTEST(ipv4_route, a_remembered_flow_ends_with_its_devices_ipv4_state)
{
	route_fixture f(ktest_self);
	if (!f.ready)
		return;
	default_rules_guard default_rules;
	net_device *bare = make_link("kt2");
	KTEST_ASSERT(bare);
	const u32 away = ip(198, 51, 100, 7), remote = ip(203, 0, 113, 9);
	route_fixture::set_dev(bare, IPV4_DEVCONF_FORWARDING, 1);
	auto forwarded = [&] {
		bool out = false;
		const int err = f.decide(bare, remote, away, [&](ipv4_route *rt) {
			out = rt->entry.input == ipv4_forward && rt->entry.dev == f.kt1;
		});
		return err ? err : out ? 1 : 0;
	};
	KTEST_EXPECT_EQ(forwarded(), 1);
	KTEST_EXPECT_EQ(forwarded(), 1);
	KTEST_EXPECT(input_memo_slot(away, remote)->dev == bare);
	rtnl_lock();
	KTEST_EXPECT_EQ(dev_set_mtu(bare, 60), 0);
	rtnl_unlock();
	KTEST_EXPECT(!__in_dev_get_rtnl(bare));
	KTEST_EXPECT_EQ(forwarded(), -EINVAL);
	rtnl_lock();
	KTEST_EXPECT_EQ(dev_set_mtu(bare, 1500), 0);
	rtnl_unlock();
	KTEST_EXPECT(__in_dev_get_rtnl(bare));
	drop_link(bare);
}

// A destination's next output lookups take the remembered answer, filled in as the tables
// would fill it; a better route, a route for another type of service and an exception for
// the destination are each seen at the next lookup.
KTEST(ipv4_route, a_remembered_output_lookup_follows_routes_tos_and_exceptions)
{
	route_fixture f(ktest_self);
	if (!f.ready)
		return;
	const u32 away = ip(203, 0, 113, 5);
	flow_key key{};
	key.u.ip4.daddr = away;
	key.common.mark = 7;
	key.common.proto = IPPROTO_UDP;
	struct answer {
		ipv4_route *route;	// compared only, not used
		net_device *dev;
		unsigned pmtu;
	};
	auto lookup = [&](u8 tos, flow_key *filled = nullptr) {
		flow_key fl = key;
		fl.common.tos = tos;
		ipv4_route *rt = __ip_route_output_key(&init_net, &fl);
		if (filled)
			*filled = fl;
		if (IS_ERR(rt))
			return answer{};
		const answer a = {rt, rt->entry.dev, rt->pmtu};
		dst_release(&rt->entry);
		return a;
	};
	// The pair of lookups is kept apart from softirqs that might take the slot in between.
	default_rules_guard default_rules;
	flow_key first_fl, second_fl;
	local_bh_disable();
	const answer first = lookup(0x04, &first_fl);
	const answer second = lookup(0x04, &second_fl);
	local_bh_enable();
	KTEST_ASSERT(first.route && first.dev == f.kt1);
	KTEST_EXPECT(second.route == first.route &&
		     output_memo_slot(away, 0)->route == first.route);
	KTEST_EXPECT(!memcmp(&first_fl, &second_fl, sizeof(flow_key)));
	KTEST_EXPECT(first_fl.u.ip4.saddr == ip(198, 51, 100, 2) &&
		     first_fl.common.oif == f.kt1->ifindex && first_fl.common.iif == 1 &&
		     first_fl.common.tos == 0x04 && first_fl.common.scope == RT_SCOPE_UNIVERSE);

	route_config better = f.host_route_via_kt0(away);
	route_config for_tos = better;
	for_tos.dst = ip(203, 0, 113, 0);
	for_tos.dst_len = 24;
	for_tos.tos = 0x08;
	struct step {
		route_config *cfg;
		bool add;
		u8 tos;
		net_device *dev;
	};
	const step steps[] = {
		{&better, true, 0, f.kt0},	{nullptr, false, 0, f.kt0},
		{&better, false, 0, f.kt1},	{nullptr, false, 0, f.kt1},
		{&for_tos, true, 0, f.kt1},	{nullptr, false, 0x08, f.kt0},
		{nullptr, false, 0, f.kt1},	{nullptr, false, 0x08, f.kt0},
		{&for_tos, false, 0x08, f.kt1},
	};
	for (const step &s : steps) {
		if (s.cfg) {
			rtnl_lock();
			fib_table *main = fib_table_create(&init_net, RT_TABLE_MAIN);
			KTEST_EXPECT_EQ(s.add ? fib_table_add_route(main, s.cfg)
					      : fib_table_remove_route(main, s.cfg),
					0);
			rtnl_unlock();
		}
		const answer a = lookup(s.tos);
		if (a.dev != s.dev)
			ktest_fail(ktest_self, __FILE__, __LINE__, "tos %u: %s", unsigned(s.tos),
				   a.dev ? a.dev->name : "no route");
	}

	// A learned path MTU for the destination makes its own route.
	KTEST_EXPECT(lookup(0).pmtu == 0);
	fib_lookup_result res{};
	flow_key fl{};
	fl.u.ip4.daddr = away;
	{
		rcu_read_guard rcu;
		KTEST_ASSERT(!fib_route_lookup(&init_net, &fl, &res) && res.fi);
		nexthop_exception_update(&res.fi->nexthops[res.nexthop_index], away, 0, 1400,
					 jiffies + ip_rt_mtu_expires);
	}
	const answer after = lookup(0);
	KTEST_EXPECT(after.pmtu == 1400 && after.dev == f.kt1);
	KTEST_EXPECT(lookup(0).route == after.route);
}

KTEST(ipv4_route, a_flush_makes_cached_routes_stale_and_the_next_lookup_builds_anew)
{
	route_fixture f(ktest_self);
	if (!f.ready)
		return;
	auto lookup = [&]() {
		flow_key fl{};
		fl.u.ip4.daddr = ip(203, 0, 113, 5);
		return __ip_route_output_key(&init_net, &fl);
	};
	ipv4_route *first = lookup();
	ipv4_route *second = lookup();
	KTEST_EXPECT(!IS_ERR(first) && first == second);
	if (IS_ERR(first) || IS_ERR(second))
		return;
	KTEST_EXPECT(first->uses_gateway && first->gateway == ip(198, 51, 100, 1));
	KTEST_EXPECT(first->entry.ops->check(&first->entry, 0) == &first->entry);
	const int genid = rt_genid_ipv4(&init_net);
	ipv4_route_cache_flush(&init_net);
	KTEST_EXPECT_EQ(rt_genid_ipv4(&init_net), genid + 1);
	KTEST_EXPECT(first->entry.ops->check(&first->entry, 0) == nullptr);
	ipv4_route *third = lookup();
	KTEST_EXPECT(!IS_ERR(third) && third != first);
	// The holder of the old entry can still use it until it checks.
	KTEST_EXPECT(first->entry.dev == f.kt1);
	dst_release(&first->entry);
	dst_release(&second->entry);
	if (!IS_ERR(third))
		dst_release(&third->entry);
}

KTEST(ipv4_route, unreachable_answers_follow_the_peer_bucket_and_counters)
{
	route_fixture f(ktest_self);
	if (!f.ready)
		return;
	net_namespace *net = &init_net;
	ipv4_mib *mib = net_ipv4_mib(net);
	// Forwarding off: nothing is answered, the lookup's failure counts InAddrErrors.
	const u64 addr_errors = mib->ip[IPSTATS_MIB_INADDRERRORS];
	const u32 unreach = mib->icmpmsg[256 + ICMP_DEST_UNREACH];
	auto feed = [&](u32 saddr, int count) {
		for (int i = 0; i < count; i++) {
			sk_buff *skb = f.frame(f.kt0, saddr, ip(10, 9, 9, 9));
			if (!skb)
				return;
			rcu_read_lock();
			if (!ip_route_input_noref(skb, ip(10, 9, 9, 9), saddr, 0, f.kt0))
				skb_dst(skb)->input(skb);
			else
				kfree_skb(skb);
			rcu_read_unlock();
		}
	};
	feed(ip(192, 0, 2, 31), 3);
	KTEST_EXPECT_EQ(mib->ip[IPSTATS_MIB_INADDRERRORS], addr_errors + 3);
	KTEST_EXPECT_EQ(mib->icmpmsg[256 + ICMP_DEST_UNREACH], unreach);

	// Forwarding on: network unreachable answers from one new source, metered by its peer's
	// bucket (500 full, 100 an answer), whose tokens ICMP's own per-peer limit (100 an
	// error) spends too: two answers at once, then one after two seconds.
	route_fixture::set_dev(f.kt0, IPV4_DEVCONF_FORWARDING, 1);
	const u64 no_routes = mib->ip[IPSTATS_MIB_INNOROUTES];
	feed(ip(192, 0, 2, 32), 20);
	const u32 burst = mib->icmpmsg[256 + ICMP_DEST_UNREACH] - unreach;
	KTEST_EXPECT_EQ(mib->ip[IPSTATS_MIB_INNOROUTES], no_routes + 20);
	KTEST_EXPECT_EQ(burst, 2u);
	msleep(2100);
	feed(ip(192, 0, 2, 32), 20);
	const u32 later = mib->icmpmsg[256 + ICMP_DEST_UNREACH] - unreach - burst;
	KTEST_EXPECT_EQ(later, 1u);
	// Another source has a bucket of its own.
	feed(ip(192, 0, 2, 33), 1);
	KTEST_EXPECT_EQ(mib->icmpmsg[256 + ICMP_DEST_UNREACH] - unreach - burst - later, 1u);
	route_fixture::set_dev(f.kt0, IPV4_DEVCONF_FORWARDING, 0);
}

KTEST(ipv4_route, an_uncached_route_held_across_unregistration_moves_to_loopback)
{
	route_fixture f(ktest_self);
	if (!f.ready)
		return;
	// A known nexthop on the link itself is not shared: the entry is the caller's alone.
	flow_key fl{};
	fl.u.ip4.daddr = ip(198, 51, 100, 7);
	fl.common.flags = FLOWI_FLAG_KNOWN_NH;
	ipv4_route *held = __ip_route_output_key(&init_net, &fl);
	KTEST_ASSERT(!IS_ERR(held));
	KTEST_EXPECT(held->entry.flags & DST_NOCACHE);
	KTEST_EXPECT_EQ(held->gateway, ip(198, 51, 100, 7));
	drop_link(f.kt1);	// returns only once nothing holds kt1
	f.kt1 = nullptr;
	KTEST_EXPECT(held->entry.dev == init_net.loopback_dev);
	dst_release(&held->entry);
}

KTEST(ipv4_route, redirects_back_out_of_the_same_link_back_off_and_stop_at_nine)
{
	route_fixture f(ktest_self);
	if (!f.ready)
		return;
	ipv4_mib *mib = net_ipv4_mib(&init_net);
	const u32 before = mib->icmpmsg[256 + ICMP_REDIRECT];
	route_fixture::set_dev(f.kt0, IPV4_DEVCONF_FORWARDING, 1);
	route_fixture::set_all(IPV4_DEVCONF_LOG_MARTIANS, 1);
	// A packet from 192.0.2.1 forwarded towards 203.0.113.5 through 198.51.100.1.
	auto redirect = [&]() {
		sk_buff *skb = f.frame(f.kt0, ip(192, 0, 2, 1), ip(203, 0, 113, 5));
		if (!skb)
			return;
		rcu_read_lock();
		if (!ip_route_input_noref(skb, ip(203, 0, 113, 5), ip(192, 0, 2, 1), 0, f.kt0))
			ipv4_send_redirect(skb);
		skb_dst_drop(skb);
		rcu_read_unlock();
		kfree_skb(skb);
	};
	msleep(5001);	// a fresh interval of the network rate limit for the message
	const u32 mark = ktest_log_mark();
	redirect();
	redirect();	// too soon after the first
	KTEST_EXPECT_EQ(mib->icmpmsg[256 + ICMP_REDIRECT] - before, 1u);
	// Each later one waits twice as long; after nine the host is taken to ignore them.
	for (int i = 0; i < 130; i++) {
		msleep(100);
		redirect();
	}
	KTEST_EXPECT_EQ(mib->icmpmsg[256 + ICMP_REDIRECT] - before, 9u);
	KTEST_EXPECT(ktest_logged_since(
		mark, "IPv4: host 192.0.2.1/if"));
	KTEST_EXPECT(ktest_logged_since(mark, "ignores redirects for 203.0.113.5 to 198.51.100.1"));
	// Quiet for longer than redirect_silence: it starts over.
	msleep(21000);
	redirect();
	KTEST_EXPECT_EQ(mib->icmpmsg[256 + ICMP_REDIRECT] - before, 10u);
	route_fixture::set_dev(f.kt0, IPV4_DEVCONF_FORWARDING, 0);
}

} // namespace kernel
