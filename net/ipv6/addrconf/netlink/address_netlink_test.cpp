// Address requests as a netlink client and an ioctl caller make them: additions refused
// with their errors, replacement in place, the peer form, removal, the single-address
// reply with its lifetimes and 64-bit time stamps, and the three address ioctls' errors.
#include <kernel/time/jiffies.h>
#include <uapi/netlink/if_link.h>
#include <uapi/net/sockios.h>

#include "../addrconf_test_fixture.h"

namespace kernel {

namespace {

struct address_request {
	netlink_test_request r;
	address_request(u16 type, u16 flags, u8 plen, u32 ifindex, u8 hdr_flags = 0)
		: r(type, flags, &header_of(plen, ifindex, hdr_flags), sizeof(ifaddrmsg))
	{
	}
	static const ifaddrmsg &header_of(u8 plen, u32 ifindex, u8 flags)
	{
		static ifaddrmsg h;
		h = {.ifa_family = 10, .ifa_prefixlen = plen, .ifa_flags = flags, .ifa_scope = 0,
		     .ifa_index = ifindex};
		return h;
	}
	address_request &attr(u16 type, const in6_addr &a) { r.attr(type, &a, 16); return *this; }
	address_request &lifetimes(u32 prefered, u32 valid)
	{
		const ifa_cacheinfo ci = {.ifa_prefered = prefered, .ifa_valid = valid, .cstamp = 0,
					  .tstamp = 0};
		r.attr(IFA_CACHEINFO, &ci, sizeof(ci));
		return *this;
	}
};

} // namespace

KTEST(addrconf_netlink, address_requests_add_replace_refuse_and_remove)
{
	link6_fixture link;
	KTEST_ASSERT(link.dev && link.idev());
	netlink_test_client c;
	KTEST_ASSERT(c.sock != nullptr);
	const u32 ifindex = u32(link.dev->ifindex);
	const in6_addr a = addr6(0x2001, 0xdb8, 0x80, 0, 0, 0, 0, 1);
	const in6_addr b = addr6(0x2001, 0xdb8, 0x81, 0, 0, 0, 0, 1);
	const in6_addr peer = addr6(0x2001, 0xdb8, 0x82, 0, 0, 0, 0, 2);
	enum form : u8 { PLAIN, NO_ADDRESS, LOCAL_AND_PEER, LOCAL_EQUAL };
	static const struct {
		const char *what;
		u16 type, flags;
		u8 plen;
		bool b_addr, bad_index;
		form f;
		u32 prefered, valid, attr_flags;
		int expect;
	} cases[] = {
		{"add with lifetimes", RTM_NEWADDR, NLM_F_CREATE, 64, false, false, PLAIN, 600, 1200, 0, 0},
		{"add again", RTM_NEWADDR, NLM_F_CREATE, 64, false, false, PLAIN, 600, 1200, 0, -EEXIST},
		{"replace, exclusive", RTM_NEWADDR, NLM_F_REPLACE | NLM_F_EXCL, 64, false, false, PLAIN,
		 600, 1200, 0, -EEXIST},
		{"replace", RTM_NEWADDR, NLM_F_REPLACE, 64, false, false, PLAIN, 0, 900, 0, 0},
		{"replace with preferred above valid", RTM_NEWADDR, NLM_F_REPLACE, 64, false, false,
		 PLAIN, 900, 600, 0, -EINVAL},
		{"valid 0", RTM_NEWADDR, NLM_F_CREATE, 64, true, false, PLAIN, 0, 0, 0, -EINVAL},
		{"preferred above valid", RTM_NEWADDR, NLM_F_CREATE, 64, true, false, PLAIN, 20, 10, 0,
		 -EINVAL},
		{"prefix length 129", RTM_NEWADDR, NLM_F_CREATE, 129, true, false, PLAIN, 10, 10, 0,
		 -EINVAL},
		{"temporary management on a /48", RTM_NEWADDR, NLM_F_CREATE, 48, true, false, PLAIN,
		 INFINITY_LIFE_TIME, INFINITY_LIFE_TIME, IFA_F_MANAGETEMPADDR, -EINVAL},
		{"no address", RTM_NEWADDR, NLM_F_CREATE, 64, true, false, NO_ADDRESS, 10, 10, 0, -EINVAL},
		{"no such device", RTM_NEWADDR, NLM_F_CREATE, 64, true, true, PLAIN, 10, 10, 0, -ENODEV},
		{"local and peer", RTM_NEWADDR, NLM_F_CREATE, 64, true, false, LOCAL_AND_PEER,
		 INFINITY_LIFE_TIME, INFINITY_LIFE_TIME, 0, 0},
		{"delete of another prefix length", RTM_DELADDR, 0, 48, false, false, PLAIN, 0, 0, 0,
		 -EADDRNOTAVAIL},
		{"delete", RTM_DELADDR, 0, 64, false, false, PLAIN, 0, 0, 0, 0},
		{"delete again", RTM_DELADDR, 0, 64, false, false, PLAIN, 0, 0, 0, -EADDRNOTAVAIL},
		{"delete on no device", RTM_DELADDR, 0, 64, false, true, PLAIN, 0, 0, 0, -ENODEV},
		{"local equal to address", RTM_NEWADDR, NLM_F_CREATE, 64, false, false, LOCAL_EQUAL,
		 INFINITY_LIFE_TIME, INFINITY_LIFE_TIME, 0, 0},
	};
	for (const auto &k : cases) {
		address_request req(k.type, k.flags, k.plen, k.bad_index ? 9999 : ifindex);
		const in6_addr &addr = k.b_addr ? b : a;
		if (k.f == PLAIN)
			req.attr(IFA_LOCAL, addr);
		else if (k.f == LOCAL_AND_PEER)
			req.attr(IFA_LOCAL, addr).attr(IFA_ADDRESS, peer);
		else if (k.f == LOCAL_EQUAL)
			req.attr(IFA_LOCAL, addr).attr(IFA_ADDRESS, addr);
		if (k.type == RTM_NEWADDR)
			req.lifetimes(k.prefered, k.valid);
		if (k.attr_flags)
			req.r.u32_attr(IFA_FLAGS, k.attr_flags);
		const int err = c.request(req.r);
		if (err != k.expect)
			ktest_fail(ktest_self, __FILE__, __LINE__, "%s: %d, not %d", k.what, err, k.expect);
		if (!strcmp(k.what, "replace")) {
			// In place: the new lifetimes, deprecated by preferred 0, not permanent.
			inet6_address *ifp = link.find(a);
			KTEST_ASSERT(ifp != nullptr);
			KTEST_EXPECT_EQ(ifp->valid_lft, 900u);
			KTEST_EXPECT_EQ(ifp->prefered_lft, 0u);
			KTEST_EXPECT(ifp->flags & IFA_F_DEPRECATED);
			KTEST_EXPECT(!(ifp->flags & IFA_F_PERMANENT));
			inet6_address_put(ifp);
		}
		if (!strcmp(k.what, "local and peer")) {
			inet6_address *ifp = link.find(b);
			KTEST_ASSERT(ifp != nullptr);
			KTEST_EXPECT(ipv6_addr_equal(&ifp->peer_addr, &peer));
			KTEST_EXPECT(ifp->flags & IFA_F_PERMANENT);
			inet6_address_put(ifp);
		}
	}
	inet6_address *ifp = link.find(a);
	KTEST_ASSERT(ifp != nullptr);
	KTEST_EXPECT(ipv6_addr_any(&ifp->peer_addr));
	inet6_address_put(ifp);
}

KTEST(addrconf_netlink, the_address_reply_carries_what_is_left_and_64_bit_stamps)
{
	link6_fixture link;
	KTEST_ASSERT(link.dev && link.idev());
	netlink_test_client c;
	KTEST_ASSERT(c.sock != nullptr);
	const in6_addr a = addr6(0x2001, 0xdb8, 0x90, 0, 0, 0, 0, 1);
	KTEST_ASSERT_EQ(link.add(a, 64, 0, 1000, 500), 0);
	inet6_address *ifp = link.find(a);
	KTEST_ASSERT(ifp != nullptr);
	// 300 s into its lifetimes, created 5.8 days after start-up: hundredths of a second
	// beyond what 32 bits hold once multiplied by 100.
	{
		spin_bh_guard guard(&ifp->lock);
		ifp->tstamp = jiffies - 300 * HZ;
		ifp->cstamp = static_cast<unsigned long>(INITIAL_JIFFIES) + 50000000;
	}
	address_request get(RTM_GETADDR, 0, 64, u32(link.dev->ifindex));
	get.attr(IFA_ADDRESS, a);
	(void)c.request(get.r);
	const nlmsghdr *h = c.message(0);
	KTEST_ASSERT(h && h->nlmsg_type == RTM_NEWADDR);
	const auto *m = static_cast<const ifaddrmsg *>(nlmsg_data(h));
	KTEST_EXPECT_EQ(m->ifa_scope, 0);
	KTEST_EXPECT_EQ(m->ifa_prefixlen, 64);
	const u8 *p = netlink_test_attribute(h, sizeof(ifaddrmsg), IFA_CACHEINFO);
	KTEST_ASSERT(p != nullptr);
	ifa_cacheinfo ci;
	memcpy(&ci, p, sizeof(ci));
	KTEST_EXPECT(ci.ifa_prefered == 200 || ci.ifa_prefered == 199);
	KTEST_EXPECT(ci.ifa_valid == 700 || ci.ifa_valid == 699);
	KTEST_EXPECT_EQ(ci.cstamp, 50000000u);
	inet6_address_put(ifp);

	// A link-local address says link scope; an unknown address is not available.
	const in6_addr ll = addr6(0xfe80, 0, 0, 0, 0, 0, 0, 0x99);
	KTEST_ASSERT_EQ(link.add(ll, 64), 0);
	address_request get_ll(RTM_GETADDR, 0, 64, 0);
	get_ll.attr(IFA_ADDRESS, ll);
	(void)c.request(get_ll.r);
	h = c.message(0);
	KTEST_ASSERT(h && h->nlmsg_type == RTM_NEWADDR);
	KTEST_EXPECT_EQ(static_cast<const ifaddrmsg *>(nlmsg_data(h))->ifa_scope, 253);
	address_request missing(RTM_GETADDR, 0, 64, 0);
	missing.attr(IFA_ADDRESS, addr6(0x2001, 0xdb8, 0x91, 0, 0, 0, 0, 1));
	KTEST_EXPECT_EQ(c.request(missing.r), -EADDRNOTAVAIL);
}

KTEST(addrconf_netlink, the_address_ioctls_add_remove_and_refuse)
{
	link6_fixture link;
	KTEST_ASSERT(link.dev && link.idev());
	const in6_addr a = addr6(0x2001, 0xdb8, 0xa0, 0, 0, 0, 0, 1);
	static const struct {
		const char *what;
		unsigned cmd;
		u32 plen;
		bool bad_index, v4compat, bad_pointer;
		int expect;
	} cases[] = {
		{"add", SIOCSIFADDR, 64, false, false, false, 0},
		{"add again", SIOCSIFADDR, 64, false, false, false, -EEXIST},
		{"add /129", SIOCSIFADDR, 129, false, false, false, -EINVAL},
		{"add on no device", SIOCSIFADDR, 64, true, false, false, -ENODEV},
		{"add from a bad pointer", SIOCSIFADDR, 64, false, false, true, -EFAULT},
		{"delete of another length", SIOCDIFADDR, 48, false, false, false, -EADDRNOTAVAIL},
		{"delete", SIOCDIFADDR, 64, false, false, false, 0},
		{"delete again", SIOCDIFADDR, 64, false, false, false, -EADDRNOTAVAIL},
		{"delete /129", SIOCDIFADDR, 129, false, false, false, -EINVAL},
		{"destination of no device", SIOCSIFDSTADDR, 64, true, true, false, -ENODEV},
		{"destination of an Ethernet link", SIOCSIFDSTADDR, 64, false, true, false, -ENODEV},
		{"another command", SIOCGIFADDR, 64, false, false, false, -EINVAL},
	};
	for (const auto &k : cases) {
		in6_ifreq req = {};
		req.ifr6_addr = a;
		if (k.v4compat)
			req.ifr6_addr = addr6(0, 0, 0, 0, 0, 0, 0x0a00, 1);
		req.ifr6_prefixlen = k.plen;
		req.ifr6_ifindex = k.bad_index ? 9999 : link.dev->ifindex;
		const uintptr_t arg = k.bad_pointer ? uintptr_t(16) : reinterpret_cast<uintptr_t>(&req);
		const int err = addrconf_address_ioctl(&init_net, k.cmd, arg);
		if (err != k.expect)
			ktest_fail(ktest_self, __FILE__, __LINE__, "%s: %d, not %d", k.what, err, k.expect);
		if (!strcmp(k.what, "add")) {
			inet6_address *ifp = link.find(a);
			KTEST_ASSERT(ifp != nullptr);
			KTEST_EXPECT(ifp->flags & IFA_F_PERMANENT);
			KTEST_EXPECT_EQ(ifp->valid_lft, INFINITY_LIFE_TIME);
			inet6_address_put(ifp);
		}
	}
}

} // namespace kernel

namespace kernel {

KTEST(addrconf_netlink, the_link_dump_carries_the_ipv6_part_of_each_device)
{
	link6_fixture link;
	KTEST_ASSERT(link.dev && link.idev());
	inet6_device *idev = link.idev();
	idev->cnf.hop_limit = 33;
	idev->stats.ipv6[IPSTATS6_INRECEIVES] = 7;
	idev->stats.icmpv6[ICMP6_MIB_OUTMSGS] = 5;
	netlink_test_client c;
	KTEST_ASSERT(c.sock != nullptr);
	const ifinfomsg hdr = {.ifi_family = 10, .__ifi_pad = 0, .ifi_type = 0, .ifi_index = 0,
			       .ifi_flags = 0, .ifi_change = 0};
	netlink_test_request dump(RTM_GETLINK, NLM_F_DUMP, &hdr, sizeof(hdr));
	KTEST_EXPECT_EQ(c.request(dump), 0);
	const nlmsghdr *mine = nullptr;
	int devices = 0;
	for (int i = 0; const nlmsghdr *h = c.message(i); i++) {
		const auto *m = static_cast<const ifinfomsg *>(nlmsg_data(h));
		devices++;
		if (h->nlmsg_type == RTM_NEWLINK && m->ifi_family == 10 &&
		    m->ifi_index == link.dev->ifindex)
			mine = h;
	}
	KTEST_EXPECT(devices >= 2);	// lo and the link at least
	KTEST_ASSERT(mine != nullptr);
	const u8 *name = netlink_test_attribute(mine, sizeof(ifinfomsg), IFLA_IFNAME);
	KTEST_EXPECT(name && !strcmp(reinterpret_cast<const char *>(name), link.dev->name));
	const u8 *nest = netlink_test_attribute(mine, sizeof(ifinfomsg), IFLA_PROTINFO);
	KTEST_ASSERT(nest != nullptr);
	const auto *nest_attr = reinterpret_cast<const netlink_attr *>(nest - NLA_HDRLEN);
	// Every attribute at its full size, headers included.
	KTEST_EXPECT_EQ(int(nest_attr->nla_len) - NLA_HDRLEN, 540);
	netlink_attr *tb[IFLA_INET6_MAX + 1];
	KTEST_ASSERT_EQ(nla_parse(tb, IFLA_INET6_MAX, reinterpret_cast<const netlink_attr *>(nest),
				  int(nest_attr->nla_len) - NLA_HDRLEN, nullptr),
			0);
	KTEST_ASSERT(tb[IFLA_INET6_CONF] && tb[IFLA_INET6_STATS] && tb[IFLA_INET6_ICMP6STATS] &&
		     tb[IFLA_INET6_CACHEINFO] && tb[IFLA_INET6_TOKEN] && tb[IFLA_INET6_ADDR_GEN_MODE]);
	s32 conf[DEVCONF_MAX];
	KTEST_ASSERT_EQ(nla_len(tb[IFLA_INET6_CONF]), int(sizeof(conf)));
	memcpy(conf, nla_data(tb[IFLA_INET6_CONF]), sizeof(conf));
	// By netlink index: hop limit 1, mtu 2, the solicitation interval 8 in ms, the
	// unused 19, max_addresses 15.
	KTEST_EXPECT_EQ(conf[1], 33);
	KTEST_EXPECT_EQ(conf[2], idev->cnf.mtu6);
	KTEST_EXPECT_EQ(conf[8], 4000);
	KTEST_EXPECT_EQ(conf[19], 0);
	KTEST_EXPECT_EQ(conf[15], 16);
	u64 stats[IPSTATS6_MAX];
	KTEST_ASSERT_EQ(nla_len(tb[IFLA_INET6_STATS]), int(sizeof(stats)));
	memcpy(stats, nla_data(tb[IFLA_INET6_STATS]), sizeof(stats));
	KTEST_EXPECT_EQ(stats[0], 36u);
	KTEST_EXPECT_EQ(stats[IPSTATS6_INRECEIVES], 7u);
	u64 icmp[ICMP6_MIB_MAX];
	memcpy(icmp, nla_data(tb[IFLA_INET6_ICMP6STATS]), sizeof(icmp));
	KTEST_EXPECT_EQ(icmp[0], 6u);
	// The device's own solicitations and DAD probes may go out between the set-up and the
	// dump: the dump carries a count from 5 up to the one read after it.
	const u64 out_after = idev->stats.icmpv6[ICMP6_MIB_OUTMSGS];
	KTEST_EXPECT(icmp[ICMP6_MIB_OUTMSGS] >= 5u && icmp[ICMP6_MIB_OUTMSGS] <= out_after);
	ifla_cacheinfo ci;
	memcpy(&ci, nla_data(tb[IFLA_INET6_CACHEINFO]), sizeof(ci));
	KTEST_EXPECT_EQ(ci.max_reasm_len, 65535u);
}

} // namespace kernel

namespace kernel {

KTEST(addrconf_netlink, managed_addresses_bring_temporary_ones_and_take_them_along)
{
	link6_fixture link;
	KTEST_ASSERT(link.dev && link.idev());
	link.idev()->cnf.use_tempaddr = 1;
	netlink_test_client c;
	KTEST_ASSERT(c.sock != nullptr);
	const u32 ifindex = u32(link.dev->ifindex);
	const in6_addr a = addr6(0x2001, 0xdb8, 0xb0, 0, 0, 0, 0, 1);
	address_request add(RTM_NEWADDR, NLM_F_CREATE, 64, ifindex);
	add.attr(IFA_LOCAL, a).lifetimes(3600, 7200);
	add.r.u32_attr(IFA_FLAGS, IFA_F_MANAGETEMPADDR);
	KTEST_ASSERT_EQ(c.request(add.r), 0);
	KTEST_ASSERT_EQ(link.count_temporary(), 1);
	inet6_address *t = link.first_temporary();
	KTEST_ASSERT(t != nullptr);
	KTEST_EXPECT(ipv6_prefix_equal(&t->addr, &a, 64));
	KTEST_EXPECT_EQ(t->valid_lft, 7200u);
	KTEST_EXPECT_EQ(t->prefered_lft, 3600u);

	// Dropping the flag by a replace gives the temporary address zero lifetimes, and the
	// lifetime check that follows removes it.
	address_request change(RTM_NEWADDR, NLM_F_REPLACE, 64, ifindex);
	change.attr(IFA_LOCAL, a).lifetimes(3600, 7200);
	KTEST_EXPECT_EQ(c.request(change.r), 0);
	KTEST_EXPECT_EQ(link.count_temporary(), 0);
	inet6_address_put(t);

	// Taken up again, then deleted with the flag: the temporary one goes first.
	address_request again(RTM_NEWADDR, NLM_F_REPLACE, 64, ifindex);
	again.attr(IFA_LOCAL, a).lifetimes(3600, 7200);
	again.r.u32_attr(IFA_FLAGS, IFA_F_MANAGETEMPADDR);
	KTEST_EXPECT_EQ(c.request(again.r), 0);
	KTEST_EXPECT_EQ(link.count_temporary(), 1);
	address_request del(RTM_DELADDR, 0, 64, ifindex);
	del.attr(IFA_LOCAL, a);
	del.r.u32_attr(IFA_FLAGS, IFA_F_MANAGETEMPADDR);
	KTEST_EXPECT_EQ(c.request(del.r), 0);
	KTEST_EXPECT(link.find(a) == nullptr);
	KTEST_EXPECT_EQ(link.count_temporary(), 0);
}

} // namespace kernel
