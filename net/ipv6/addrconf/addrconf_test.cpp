// Cases of IPv6 interface state and addresses: the device list's scope order and the hash
// lookups with their device and strictness rules, the refused additions, the prefix route
// an address leaves behind, the settings' side effects (disable_ipv6, forwarding with its
// netconf messages, the MTU floor), the link-local address every Ethernet device gets, and
// the records kept (and reported) when a reference bug would free them alive.
#include <kernel/errno.h>
#include <kernel/ktest.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/net/ipv6/addrconf.h>
#include <kernel/net/ipv6/ip6_fib.h>
#include <kernel/net/ipv6/ip6_route.h>
#include <kernel/net/netlink/netlink.h>
#include <kernel/net/netlink/rtnl_lock.h>
#include <kernel/net/core/socket.h>
#include <kernel/notifier.h>
#include <kernel/sysctl/sysctl.h>
#include <kernel/sysctl/sysctl_registry.h>
#include <kernel/time/jiffies.h>
#include <ktest/net_test_device.h>
#include <ktest/netlink_test_client.h>
#include <lib/err.h>
#include <lib/string.h>
#include <lib/text/vsprintf.h>
#include <uapi/net/if_arp.h>
#include <uapi/net/ipv6_route.h>
#include <uapi/netlink/netconf.h>
#include <uapi/netlink/netlink.h>
#include <uapi/net/socket.h>

#include "addrconf_internal.h"
#include "addrconf_test_fixture.h"

namespace kernel {

namespace {

// The address chain's events, as "+addr" and "-addr".
struct event_log {
	notifier_block nb;
	char text[512];
};
event_log events;

int
record_event(notifier_block *, unsigned long event, void *data)
{
	const auto *ifp = static_cast<inet6_address *>(data);
	const size_t len = strlen(events.text);
	snprintf(events.text + len, sizeof(events.text) - len, "%c%pI6c ",
		 event == NETDEV_UP ? '+' : '-', &ifp->addr);
	return NOTIFY_DONE;
}

// A registered Ethernet test device (not opened unless asked), with IPv6 state.
struct device_fixture {
	net_device *dev = nullptr;

	explicit device_fixture(bool open = false)
	{
		net_device *d = alloc_netdev(0, "a6test%d", NET_NAME_UNKNOWN, ether_sink_test_setup);
		if (!d)
			return;
		if (open) {
			dev = registered_test_device_open(d);
			return;
		}
		if (register_netdev(d))
			free_netdev(d);
		else
			dev = d;
	}
	~device_fixture()
	{
		if (!dev)
			return;
		unregister_netdev(dev);
		free_netdev(dev);
	}
	inet6_device *idev() const { return __in6_dev_get(dev); }

	// Adds a permanent address: 0 or the error.
	int add(const in6_addr &addr, unsigned plen, u32 flags = IFA_F_PERMANENT,
		u32 valid = INFINITY_LIFE_TIME)
	{
		rtnl_lock();
		inet6_address *ifp = inet6_address_create(idev(), &addr, nullptr, plen,
							  ipv6_addr_type(&addr) & IPV6_ADDR_SCOPE_MASK,
							  flags, valid, valid);
		rtnl_unlock();
		if (IS_ERR(ifp))
			return int(PTR_ERR(ifp));
		inet6_address_put(ifp);
		return 0;
	}
	// Deletes an address of this device: 0, or -ENOENT.
	int remove(const in6_addr &addr)
	{
		inet6_address *ifp = inet6_address_lookup(&init_net, &addr, dev, 1);
		if (!ifp)
			return -ENOENT;
		rtnl_lock();
		inet6_address_delete(ifp);
		rtnl_unlock();
		return 0;
	}
	void make_usable(const in6_addr &addr)
	{
		inet6_address *ifp = inet6_address_lookup(&init_net, &addr, dev, 1);
		if (!ifp)
			return;
		ifp->flags &= ~IFA_F_TENTATIVE;
		inet6_address_put(ifp);
	}
	// The device list in order, as "addr/plen ".
	const char *list()
	{
		static char text[256];
		text[0] = 0;
		list_link *pos;
		list_for_each(pos, &idev()->addr_list) {
			const inet6_address *ifp = list_entry(pos, inet6_address, if_list);
			const size_t len = strlen(text);
			snprintf(text + len, sizeof(text) - len, "%pI6c/%u ", &ifp->addr,
				 ifp->prefix_len);
		}
		return text;
	}
};

void
events_start()
{
	events.nb = {record_event, nullptr, 0};
	events.text[0] = 0;
	(void)register_inet6addr_notifier(&events.nb);
}

void
events_stop()
{
	(void)unregister_inet6addr_notifier(&events.nb);
}

ipv6_route *
main_route(const in6_addr &prefix, int plen)
{
	fib6_route_table *t = fib6_find_table(&init_net, RT6_TABLE_MAIN);
	spin_bh_guard guard(&t->lock);
	fib6_tree_node *fn = fib6_exact_node(&t->root, &prefix, plen, nullptr, 0);
	return fn ? fn->leaf : nullptr;
}

// The entry name of a device's (or "all"'s, "default"'s) settings directory.
const sysctl_table *
conf_entry(const inet6_device_config *cnf, const char *name)
{
	if (!cnf->sysctl_header)
		return nullptr;
	for (const sysctl_table *t = cnf->sysctl_header->caller_table; t->procname; t++)
		if (!strcmp(t->procname, name))
			return t;
	return nullptr;
}

// Writes text through the entry's handler, as a write to its /proc/sys file would.
int
conf_write(const inet6_device_config *cnf, const char *name, const char *text)
{
	const sysctl_table *t = conf_entry(cnf, name);
	if (!t)
		return -ENOENT;
	size_t len = strlen(text);
	s64 pos = 0;
	return t->handler(t, 1, user_ptr<void>(reinterpret_cast<uintptr_t>(text)), &len, &pos);
}

// A routing-netlink listener on the IPv6 address and netconf groups.
struct group_listener : netlink_test_socket {
	group_listener()
		: netlink_test_socket(1u << (RTNLGRP_IPV6_IFADDR - 1) |
				      1u << (RTNLGRP_IPV6_NETCONF - 1))
	{
	}
	// The queued messages of type as "type:ifindex " (netconf) or "type " (addresses).
	const char *drain()
	{
		static char text[256];
		text[0] = 0;
		alignas(4) static u8 buf[2048];
		for (;;) {
			const int got = receive(buf, sizeof(buf));
			if (got < int(NLMSG_HDRLEN))
				break;
			const auto *h = reinterpret_cast<const nlmsghdr *>(buf);
			const size_t len = strlen(text);
			if (h->nlmsg_type == RTM_NEWNETCONF) {
				const u8 *p = buf + NLMSG_HDRLEN + 4;	// netconfmsg, padded
				s32 ifindex;
				memcpy(&ifindex, p + NLA_HDRLEN, 4);
				snprintf(text + len, sizeof(text) - len, "netconf:%d ", ifindex);
			} else {
				snprintf(text + len, sizeof(text) - len, "%u ", h->nlmsg_type);
			}
		}
		return text;
	}
};

} // namespace

KTEST(addrconf, the_device_list_keeps_scope_order_and_lookups_follow_device_rules)
{
	device_fixture one, other;
	KTEST_ASSERT(one.dev && other.dev && one.idev() && other.idev());
	events_start();
	const in6_addr g1 = addr6(0x2001, 0xdb8, 1, 0, 0, 0, 0, 1);
	const in6_addr g2 = addr6(0x2001, 0xdb8, 2, 0, 0, 0, 0, 1);
	const in6_addr site = addr6(0xfec0, 0, 0, 0, 0, 0, 0, 1);
	const in6_addr ll = addr6(0xfe80, 0, 0, 0, 0, 0, 0, 1);
	KTEST_EXPECT_EQ(one.add(ll, 64), 0);
	KTEST_EXPECT_EQ(one.add(g1, 64), 0);
	KTEST_EXPECT_EQ(one.add(site, 64), 0);
	KTEST_EXPECT_EQ(one.add(g2, 48), 0);
	KTEST_EXPECT_STREQ(one.list(),
			   "2001:db8:2::1/48 2001:db8:1::1/64 fec0::1/64 fe80::1/64 ");
	KTEST_EXPECT_EQ(inet6_address_count(one.idev()), 4);

	// Tentative addresses are found by lookup but are not usable.
	KTEST_EXPECT(!ipv6_chk_addr(&init_net, &g1, one.dev, 1));
	inet6_address *ifp = inet6_address_lookup(&init_net, &g1, one.dev, 1);
	KTEST_EXPECT(ifp && (ifp->flags & (IFA_F_TENTATIVE | IFA_F_PERMANENT)) ==
				    (IFA_F_TENTATIVE | IFA_F_PERMANENT));
	if (ifp)
		inet6_address_put(ifp);
	one.make_usable(g1);
	one.make_usable(ll);
	const struct {
		const in6_addr *addr;
		net_device *dev;
		int strict;
		bool usable;
	} cases[] = {
		{&g1, one.dev, 1, true},     {&g1, nullptr, 1, true},   {&g1, other.dev, 0, true},
		{&g1, other.dev, 1, false},  {&ll, one.dev, 1, true},   {&ll, other.dev, 0, false},
		{&ll, nullptr, 0, true},     {&g2, one.dev, 1, false},
	};
	for (const auto &c : cases)
		KTEST_EXPECT_EQ(ipv6_chk_addr(&init_net, c.addr, c.dev, c.strict), c.usable);

	// Prefixes by the addresses' own lengths, or the caller's.
	const in6_addr in_g1 = addr6(0x2001, 0xdb8, 1, 0, 9), outside = addr6(0x2001, 0xdb8, 3),
		       other_32 = addr6(0x2001, 0xdb9);
	KTEST_EXPECT(ipv6_chk_prefix(&in_g1, one.dev));
	KTEST_EXPECT(!ipv6_chk_prefix(&outside, one.dev));
	KTEST_EXPECT(ipv6_chk_custom_prefix(&outside, 32, one.dev));
	KTEST_EXPECT(!ipv6_chk_custom_prefix(&other_32, 32, one.dev));

	// The link-local pick walks from the end and skips banned flags.
	in6_addr picked = {};
	KTEST_EXPECT_EQ(inet6_linklocal_pick(one.idev(), &picked, IFA_F_TENTATIVE), 0);
	KTEST_EXPECT(ipv6_addr_equal(&picked, &ll));
	KTEST_EXPECT_EQ(inet6_linklocal_pick(other.idev(), &picked, IFA_F_TENTATIVE),
			-EADDRNOTAVAIL);

	KTEST_EXPECT_EQ(one.remove(g2), 0);
	KTEST_EXPECT_EQ(one.remove(g2), -ENOENT);
	KTEST_EXPECT_STREQ(one.list(), "2001:db8:1::1/64 fec0::1/64 fe80::1/64 ");
	KTEST_EXPECT_STREQ(events.text,
			   "+fe80::1 +2001:db8:1::1 +fec0::1 +2001:db8:2::1 -2001:db8:2::1 ");
	events_stop();
}

KTEST(addrconf, additions_that_cannot_be_are_refused_and_change_nothing)
{
	device_fixture one, other;
	KTEST_ASSERT(one.dev && other.dev && one.idev());
	const in6_addr g = addr6(0x2001, 0xdb8, 7, 0, 0, 0, 0, 1);
	KTEST_EXPECT_EQ(one.add(g, 64), 0);
	const struct {
		in6_addr addr;
		int err;
	} cases[] = {
		{addr6(0), -EADDRNOTAVAIL},
		{addr6(0xff02, 0, 0, 0, 0, 0, 0, 1), -EADDRNOTAVAIL},
		{addr6(0, 0, 0, 0, 0, 0, 0, 1), -EADDRNOTAVAIL},	// ::1 off loopback
		{g, -EEXIST},
	};
	for (const auto &c : cases)
		KTEST_EXPECT_EQ(one.add(c.addr, 64), c.err);
	KTEST_EXPECT_EQ(inet6_address_count(one.idev()), 1);
	// The same address on another device is allowed.
	KTEST_EXPECT_EQ(other.add(g, 64), 0);
	other.idev()->cnf.disable_ipv6 = 1;
	KTEST_EXPECT_EQ(other.add(addr6(0x2001, 0xdb8, 8, 0, 0, 0, 0, 1), 64), -EACCES);
	other.idev()->cnf.disable_ipv6 = 0;
	other.idev()->dead = 1;
	KTEST_EXPECT_EQ(other.add(addr6(0x2001, 0xdb8, 8, 0, 0, 0, 0, 1), 64), -ENODEV);
	other.idev()->dead = 0;
	KTEST_EXPECT_EQ(inet6_address_count(other.idev()), 1);
}

KTEST(addrconf, the_last_permanent_address_of_a_prefix_takes_its_route_along)
{
	device_fixture one;
	KTEST_ASSERT(one.dev && one.idev());
	const in6_addr prefix = addr6(0x2001, 0xdb8, 0x40);
	const in6_addr a = addr6(0x2001, 0xdb8, 0x40, 0, 0, 0, 0, 1);
	const in6_addr b = addr6(0x2001, 0xdb8, 0x40, 0, 0, 0, 0, 2);
	rtnl_lock();
	addrconf_prefix_route_add(&prefix, 64, one.dev, 0, RTF_ADDRCONF | RTF_PREFIX_RT);
	rtnl_unlock();

	// Alone: the route goes with the address.
	KTEST_EXPECT_EQ(one.add(a, 64), 0);
	KTEST_EXPECT(main_route(prefix, 64) != nullptr);
	KTEST_EXPECT_EQ(one.remove(a), 0);
	KTEST_EXPECT(main_route(prefix, 64) == nullptr);

	// An autoconfigured address of the prefix remains: the route expires with it.
	rtnl_lock();
	addrconf_prefix_route_add(&prefix, 64, one.dev, 0, RTF_ADDRCONF | RTF_PREFIX_RT);
	rtnl_unlock();
	KTEST_EXPECT_EQ(one.add(a, 64), 0);
	KTEST_EXPECT_EQ(one.add(b, 64, 0, 600), 0);
	KTEST_EXPECT_EQ(one.remove(a), 0);
	ipv6_route *rt = main_route(prefix, 64);
	KTEST_ASSERT(rt != nullptr);
	KTEST_EXPECT(rt->flags & RTF_EXPIRES);
	KTEST_EXPECT(time_after(rt->base.expires, jiffies + 500 * HZ));

	// A second permanent address keeps it as it is.
	KTEST_EXPECT_EQ(one.add(a, 64), 0);
	KTEST_EXPECT_EQ(one.add(addr6(0x2001, 0xdb8, 0x40, 0, 0, 0, 0, 3), 64), 0);
	const unsigned long expires = rt->base.expires;
	KTEST_EXPECT_EQ(one.remove(a), 0);
	KTEST_EXPECT(main_route(prefix, 64) == rt && rt->base.expires == expires);
}

KTEST(addrconf, interface_identifiers_follow_the_link_type)
{
	device_fixture one;
	KTEST_ASSERT(one.dev);
	const u8 mac[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
	memcpy(one.dev->dev_addr, mac, 6);
	const struct {
		u16 type;
		u16 dev_id;
		int result;
		u8 eui[8];
	} cases[] = {
		{ARPHRD_ETHER, 0, 0, {0x02, 0x11, 0x22, 0xff, 0xfe, 0x33, 0x44, 0x55}},
		{ARPHRD_ETHER, 0x1234, 0, {0x00, 0x11, 0x22, 0x12, 0x34, 0x33, 0x44, 0x55}},
		{ARPHRD_FDDI, 0, 0, {0x02, 0x11, 0x22, 0xff, 0xfe, 0x33, 0x44, 0x55}},
		{ARPHRD_LOOPBACK, 0, -1, {}},
	};
	const u16 type = one.dev->type;
	for (const auto &c : cases) {
		one.dev->type = c.type;
		one.dev->dev_id = c.dev_id;
		u8 eui[8] = {};
		KTEST_EXPECT_EQ(addrconf_interface_id(eui, one.dev), c.result);
		if (c.result == 0)
			KTEST_EXPECT_EQ(memcmp(eui, c.eui, 8), 0);
	}
	one.dev->type = type;
	one.dev->dev_id = 0;
}

KTEST(addrconf, every_device_has_its_state_and_ethernet_links_their_link_local_address)
{
	device_fixture opened(true);
	KTEST_ASSERT(opened.dev);
	rtnl_lock();
	// Loopback is brought up by user space; bring it up for the look when it is not.
	net_device *lo = init_net.loopback_dev;
	const bool lo_was_up = lo->flags & IFF_UP;
	if (!lo_was_up)
		KTEST_EXPECT_EQ(dev_open(lo), 0);
	net_device *dev;
	for_each_netdev(&init_net, dev) {
		inet6_device *idev = __in6_dev_get(dev);
		KTEST_EXPECT(idev != nullptr || dev->mtu < IPV6_MIN_MTU);
		if (!idev)
			continue;
		if (dev->flags & IFF_LOOPBACK) {
			const in6_addr lo = addr6(0, 0, 0, 0, 0, 0, 0, 1);
			KTEST_EXPECT(ipv6_chk_addr(&init_net, &lo, dev, 1));
			KTEST_EXPECT_EQ(idev->cnf.accept_dad, -1);
			continue;
		}
		if (dev->type != ARPHRD_ETHER || !(idev->if_flags & IF_READY))
			continue;
		in6_addr ll = addr6(0xfe80);
		KTEST_EXPECT_EQ(addrconf_interface_id(ll.s6_addr + 8, dev), 0);
		inet6_address *ifp = inet6_address_lookup(&init_net, &ll, dev, 1);
		KTEST_EXPECT(ifp != nullptr);
		if (!ifp)
			continue;
		// Tentative until duplicate detection passes it, so not yet a usable source.
		KTEST_EXPECT_EQ(ifp->flags, IFA_F_PERMANENT | IFA_F_TENTATIVE);
		KTEST_EXPECT_EQ(ifp->prefix_len, 64u);
		KTEST_EXPECT_EQ(ifp->scope, IPV6_ADDR_LINKLOCAL);
		KTEST_EXPECT(!ipv6_chk_addr(&init_net, &ll, dev, 1));
		inet6_address_put(ifp);
		ipv6_route *rt = addrconf_prefix_route_find(&ll, 64, dev, 0, 0);
		KTEST_EXPECT(rt != nullptr);
		if (rt)
			dst_release(&rt->base);
	}
	if (!lo_was_up)
		(void)dev_close(lo);
	rtnl_unlock();
	KTEST_EXPECT(opened.idev() && (opened.idev()->if_flags & IF_READY));
}

KTEST(addrconf, disable_ipv6_and_the_mtu_floor_remove_and_restore_state)
{
	device_fixture one(true);
	KTEST_ASSERT(one.dev && one.idev());
	in6_addr ll = addr6(0xfe80);
	KTEST_ASSERT_EQ(addrconf_interface_id(ll.s6_addr + 8, one.dev), 0);
	const in6_addr g = addr6(0x2001, 0xdb8, 0x50, 0, 0, 0, 0, 1);
	KTEST_EXPECT_EQ(one.add(g, 64), 0);
	KTEST_EXPECT_EQ(inet6_address_count(one.idev()), 2);
	{
		group_listener groups;
		KTEST_ASSERT(groups.sock);
		inet6_device *idev = one.idev();
		// Off: every address goes (one RTM_DELADDR each), the state stays.
		KTEST_EXPECT_EQ(conf_write(&idev->cnf, "disable_ipv6", "1"), 0);
		KTEST_EXPECT(one.idev() == idev);
		KTEST_EXPECT_EQ(inet6_address_count(idev), 0);
		KTEST_EXPECT_STREQ(groups.drain(), "21 21 ");
		// On again: the link-local address comes back, the one added by hand does not.
		KTEST_EXPECT_EQ(conf_write(&idev->cnf, "disable_ipv6", "0"), 0);
		const char *list = one.list();
		char want[64];
		snprintf(want, sizeof(want), "%pI6c/64 ", &ll);
		KTEST_EXPECT_STREQ(list, want);
	}

	// The mtu setting stays within 1280 and the device's MTU.
	KTEST_EXPECT_EQ(conf_write(&one.idev()->cnf, "mtu", "1279"), -EINVAL);
	KTEST_EXPECT_EQ(conf_write(&one.idev()->cnf, "mtu", "1501"), -EINVAL);
	KTEST_EXPECT_EQ(conf_write(&one.idev()->cnf, "mtu", "1400"), 0);
	KTEST_EXPECT_EQ(one.idev()->cnf.mtu6, 1400);
	KTEST_EXPECT_EQ(conf_write(init_net.ipv6.devconf_dflt, "mtu", "9000"), 0);
	KTEST_EXPECT_EQ(conf_write(init_net.ipv6.devconf_dflt, "mtu", "1280"), 0);

	// Below 1280 the device loses its IPv6 state; 1280 brings it back.
	rtnl_lock();
	KTEST_EXPECT_EQ(dev_set_mtu(one.dev, 1200), 0);
	KTEST_EXPECT(one.idev() == nullptr);
	KTEST_EXPECT(!ipv6_chk_prefix(&ll, one.dev));
	KTEST_EXPECT_EQ(dev_set_mtu(one.dev, 1280), 0);
	rtnl_unlock();
	KTEST_ASSERT(one.idev() != nullptr);
	KTEST_EXPECT_EQ(one.idev()->cnf.mtu6, 1280);
	rtnl_lock();
	KTEST_EXPECT_EQ(dev_set_mtu(one.dev, 1500), 0);
	rtnl_unlock();
	KTEST_EXPECT_EQ(one.idev()->cnf.mtu6, 1500);
}

KTEST(addrconf, forwarding_on_all_reaches_every_device_and_tells_once)
{
	device_fixture one;
	KTEST_ASSERT(one.dev && one.idev());
	inet6_device_config *all = init_net.ipv6.devconf_all;
	group_listener groups;
	KTEST_ASSERT(groups.sock);
	KTEST_EXPECT_EQ(conf_write(all, "forwarding", "1"), 0);
	KTEST_EXPECT_EQ(one.idev()->cnf.forwarding, 1);
	KTEST_EXPECT_EQ(init_net.ipv6.devconf_dflt->forwarding, 1);
	KTEST_EXPECT_EQ(ipv6_devconf_all_forwarding(&init_net), 1);
	const char *sent = groups.drain();
	char mine[32];
	snprintf(mine, sizeof(mine), "netconf:%d ", one.dev->ifindex);
	KTEST_EXPECT(strstr(sent, mine) != nullptr);
	KTEST_EXPECT(strstr(sent, "netconf:-1 ") != nullptr);
	KTEST_EXPECT(!ipv6_accept_ra(one.idev()));
	// The same value again: nothing to tell.
	KTEST_EXPECT_EQ(conf_write(all, "forwarding", "1"), 0);
	KTEST_EXPECT_STREQ(groups.drain(), "");
	KTEST_EXPECT_EQ(conf_write(all, "forwarding", "0"), 0);
	KTEST_EXPECT(strstr(groups.drain(), "netconf:-1 ") != nullptr);
	KTEST_EXPECT(ipv6_accept_ra(one.idev()));
	// "default" tells about itself only.
	KTEST_EXPECT_EQ(conf_write(init_net.ipv6.devconf_dflt, "proxy_ndp", "1"), 0);
	KTEST_EXPECT_STREQ(groups.drain(), "netconf:-2 ");
	KTEST_EXPECT_EQ(conf_write(init_net.ipv6.devconf_dflt, "proxy_ndp", "0"), 0);
	(void)groups.drain();
}

// The records a reference bug would free alive are kept and reported with a backtrace;
// the warnings make this a suite of its own.
KTEST(addrconf_freeing_alive, records_are_kept_and_reported)
{
	if (!ktest_named_alone("addrconf_freeing_alive"))
		return;
	device_fixture one;
	KTEST_ASSERT(one.dev && one.idev());
	const u32 mark = ktest_log_mark();

	auto *idev = static_cast<inet6_device *>(kzalloc(sizeof(inet6_device), GFP_KERNEL));
	KTEST_ASSERT(idev);
	idev->dev = one.dev;
	dev_ref_get(one.dev);
	list_init(&idev->addr_list);
	init_timer(&idev->rs_timer);
	atomic_set(&idev->refcnt, 1);
	in6_dev_put(idev);
	KTEST_EXPECT(ktest_logged_since(mark, "Freeing alive inet6 device"));
	// Kept: still readable, and still holding its device.
	KTEST_EXPECT_EQ(idev->dev, one.dev);
	idev->dead = 1;
	in6_dev_finish_destroy(idev);

	const in6_addr g = addr6(0x2001, 0xdb8, 0x60, 0, 0, 0, 0, 1);
	KTEST_EXPECT_EQ(one.add(g, 64), 0);
	inet6_address *ifp = inet6_address_lookup(&init_net, &g, one.dev, 1);
	KTEST_ASSERT(ifp);
	// Two puts too many: the lookup's and the device list's.
	inet6_address_put(ifp);
	inet6_address_put(ifp);
	KTEST_EXPECT(ktest_logged_since(mark, "IPv6: Freeing alive inet6 address"));
	KTEST_EXPECT(ipv6_addr_equal(&ifp->addr, &g));
	atomic_set(&ifp->refcnt, 1);	// the device list's, given back
	KTEST_EXPECT_EQ(one.remove(g), 0);
}

} // namespace kernel
