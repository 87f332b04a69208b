// Stateless autoconfiguration as a router advertisement's Prefix Information options drive
// it: the on-link route added, refreshed and removed; the address made from a /64 and the
// link's identifier; the two-hour rule on valid-lifetime updates; the options refused;
// address lifetimes running out (deprecation, then removal) as the clock moves past them;
// and temporary addresses made, bounded, regenerated and refused when the settings leave
// them no preferred lifetime.
#include <kernel/time/jiffies.h>

#include "../addrconf_test_fixture.h"

namespace kernel {

namespace {

constexpr u8 ONLINK = 0x80;
constexpr u8 AUTO = 0x40;

// A Prefix Information option.
struct prefix_option {
	u8 bytes[32] = {};
	prefix_option(const in6_addr &prefix, u8 plen, u8 flags, u32 valid, u32 prefered)
	{
		bytes[0] = 3;
		bytes[1] = 4;
		bytes[2] = plen;
		bytes[3] = flags;
		for (int i = 0; i < 4; i++) {
			bytes[4 + i] = u8(valid >> (24 - 8 * i));
			bytes[8 + i] = u8(prefered >> (24 - 8 * i));
		}
		memcpy(bytes + 16, &prefix, 16);
	}
};

void
receive(net_device *dev, const prefix_option &o, int len = 32)
{
	local_bh_disable();
	addrconf_prefix_option_receive(dev, o.bytes, len, false);
	local_bh_enable();
}

ipv6_route *
prefix_route(const in6_addr &prefix, int plen, net_device *dev)
{
	return addrconf_prefix_route_find(&prefix, plen, dev, RTF_ADDRCONF | RTF_PREFIX_RT, 0);
}

// The address the link makes from a /64 prefix.
in6_addr
slaac_address(const in6_addr &prefix, net_device *dev)
{
	in6_addr a = prefix;
	(void)addrconf_interface_id(a.s6_addr + 8, dev);
	return a;
}

// Moves the address's lifetimes seconds into the past, as if the clock had run on.
void
age_address(inet6_address *ifp, unsigned seconds)
{
	spin_bh_guard guard(&ifp->lock);
	ifp->tstamp -= seconds * HZ;
	ifp->cstamp -= seconds * HZ;
}

} // namespace

KTEST(addrconf_slaac, the_on_link_flag_adds_refreshes_and_removes_the_prefix_route)
{
	link6_fixture link;
	KTEST_ASSERT(link.dev && link.idev());
	group_listener6 prefixes(group_bit(RTNLGRP_IPV6_PREFIX));
	const in6_addr p = addr6(0x2001, 0xdb8, 0x10);
	static const struct {
		const char *what;
		u32 valid;
		bool present;
		bool expires;
	} steps[] = {
		{"finite valid adds it expiring", 3600, true, true},
		{"a longer lifetime moves the expiry", 7200, true, true},
		{"infinite clears the expiry", INFINITY_LIFE_TIME, true, false},
		{"finite again sets it", 600, true, true},
		{"valid 0 deletes it", 0, false, false},
		{"valid 0 without a route adds nothing", 0, false, false},
	};
	for (const auto &s : steps) {
		const unsigned long before = jiffies;
		receive(link.dev, prefix_option(p, 64, ONLINK, s.valid, 0));
		ipv6_route *rt = prefix_route(p, 64, link.dev);
		if (bool(rt) != s.present)
			ktest_fail(ktest_self, __FILE__, __LINE__, "%s: route %s", s.what,
				   rt ? "present" : "missing");
		if (!rt)
			continue;
		if (bool(rt->flags & RTF_EXPIRES) != s.expires)
			ktest_fail(ktest_self, __FILE__, __LINE__, "%s: flags %x", s.what, rt->flags);
		if (s.expires && (time_before(rt->base.expires, before + s.valid * HZ) ||
				  time_after(rt->base.expires, jiffies + s.valid * HZ)))
			ktest_fail(ktest_self, __FILE__, __LINE__, "%s: expires in %ld", s.what,
				   long(rt->base.expires - jiffies));
		dst_release(&rt->base);
	}
	// Every accepted option is told to the prefix group.
	KTEST_EXPECT_STREQ(prefixes.drain(), "52 52 52 52 52 52 ");
}

KTEST(addrconf_slaac, the_autonomous_flag_makes_the_address_of_a_64_prefix)
{
	link6_fixture link;
	KTEST_ASSERT(link.dev && link.idev());
	group_listener6 prefixes(group_bit(RTNLGRP_IPV6_PREFIX));
	const in6_addr p = addr6(0x2001, 0xdb8, 0x20);
	const in6_addr a = slaac_address(p, link.dev);
	receive(link.dev, prefix_option(p, 64, ONLINK | AUTO, 7200, 3600));
	inet6_address *ifp = link.find(a);
	KTEST_ASSERT(ifp != nullptr);
	KTEST_EXPECT_EQ(ifp->prefix_len, 64u);
	KTEST_EXPECT_EQ(ifp->valid_lft, 7200u);
	KTEST_EXPECT_EQ(ifp->prefered_lft, 3600u);
	KTEST_EXPECT(ifp->flags & IFA_F_MANAGETEMPADDR);
	KTEST_EXPECT(!(ifp->flags & IFA_F_PERMANENT));
	KTEST_EXPECT(!ifp->tokenized);
	inet6_address_put(ifp);
	KTEST_EXPECT_STREQ(prefixes.drain(), "52 ");

	// Not a /64: the route only, and no prefix message. autoconf 0: no address either.
	const in6_addr p48 = addr6(0x2001, 0xdb8, 0x21);
	receive(link.dev, prefix_option(p48, 48, ONLINK | AUTO, 7200, 3600));
	KTEST_EXPECT(link.find(slaac_address(p48, link.dev)) == nullptr);
	ipv6_route *rt = prefix_route(p48, 48, link.dev);
	KTEST_EXPECT(rt != nullptr);
	if (rt)
		dst_release(&rt->base);
	KTEST_EXPECT_STREQ(prefixes.drain(), "");
	link.idev()->cnf.autoconf = 0;
	const in6_addr p2 = addr6(0x2001, 0xdb8, 0x22);
	receive(link.dev, prefix_option(p2, 64, AUTO, 7200, 3600));
	KTEST_EXPECT(link.find(slaac_address(p2, link.dev)) == nullptr);
	link.idev()->cnf.autoconf = 1;

	// max_addresses reached: none made. Valid 0 for a prefix without an address: none
	// made, but the route goes and the prefix is told.
	link.idev()->cnf.max_addresses = inet6_address_count(link.idev());
	receive(link.dev, prefix_option(p2, 64, AUTO, 7200, 3600));
	KTEST_EXPECT(link.find(slaac_address(p2, link.dev)) == nullptr);
	link.idev()->cnf.max_addresses = 16;
	prefixes.drain();
	receive(link.dev, prefix_option(p48, 64, ONLINK | AUTO, 0, 0));
	KTEST_EXPECT(link.find(slaac_address(p48, link.dev)) == nullptr);
	KTEST_EXPECT_STREQ(prefixes.drain(), "52 ");
}

KTEST(addrconf_slaac, valid_lifetime_updates_follow_the_two_hour_rule)
{
	link6_fixture link;
	KTEST_ASSERT(link.dev && link.idev());
	const in6_addr p = addr6(0x2001, 0xdb8, 0x30);
	const in6_addr a = slaac_address(p, link.dev);
	static const struct {
		u32 remaining, advertised, expect;
	} cases[] = {
		{3600, 10, 3600},	 {3600, 3600, 3600},   {3600, 10800, 10800},
		{10800, 10, 7200},	 {10800, 3600, 7200},  {10800, 10800, 10800},
		{3600, 0, 3600},	 {10800, 60, 7200},
	};
	receive(link.dev, prefix_option(p, 64, AUTO, 10800, 0));
	for (const auto &c : cases) {
		inet6_address *ifp = link.find(a);
		KTEST_ASSERT(ifp != nullptr);
		// remaining = valid - age: an hour of age on top of the remaining time.
		{
			spin_bh_guard guard(&ifp->lock);
			ifp->valid_lft = c.remaining + 3600;
			ifp->tstamp = jiffies - 3600 * HZ;
		}
		receive(link.dev, prefix_option(p, 64, AUTO, c.advertised, 0));
		if (ifp->valid_lft != c.expect)
			ktest_fail(ktest_self, __FILE__, __LINE__,
				   "remaining %u, advertised %u: valid %u, not %u", c.remaining,
				   c.advertised, ifp->valid_lft, c.expect);
		KTEST_EXPECT(time_after(ifp->tstamp, jiffies - HZ));
		inet6_address_put(ifp);
	}
}

KTEST(addrconf_slaac, options_that_cannot_be_are_ignored_whole)
{
	link6_fixture link;
	KTEST_ASSERT(link.dev && link.idev());
	group_listener6 prefixes(group_bit(RTNLGRP_IPV6_PREFIX));
	const in6_addr p = addr6(0x2001, 0xdb8, 0x40);
	const int before = inet6_address_count(link.idev());
	const u32 mark = ktest_log_mark();
	receive(link.dev, prefix_option(p, 64, ONLINK | AUTO, 100, 200));
	KTEST_EXPECT(ktest_logged_since(mark, "IPv6: addrconf: prefix option has invalid lifetime"));
	static const struct {
		const char *what;
		in6_addr prefix;
		u8 plen;
		int len;
	} cases[] = {
		{"prefix length above 128", addr6(0x2001, 0xdb8, 0x41), 129, 32},
		{"prefix length 255", addr6(0x2001, 0xdb8, 0x42), 255, 32},
		{"short option", addr6(0x2001, 0xdb8, 0x43), 64, 31},
		{"link-local prefix", addr6(0xfe80), 64, 32},
		{"multicast prefix", addr6(0xff02), 64, 32},
	};
	for (const auto &c : cases) {
		receive(link.dev, prefix_option(c.prefix, c.plen, ONLINK | AUTO, 7200, 3600), c.len);
		ipv6_route *rt = prefix_route(c.prefix, c.plen > 128 ? 128 : c.plen, link.dev);
		if (rt) {
			ktest_fail(ktest_self, __FILE__, __LINE__, "%s: a route", c.what);
			dst_release(&rt->base);
		}
	}
	ipv6_route *rt = prefix_route(p, 64, link.dev);
	KTEST_EXPECT(rt == nullptr);
	if (rt)
		dst_release(&rt->base);
	KTEST_EXPECT_EQ(inet6_address_count(link.idev()), before);
	KTEST_EXPECT_STREQ(prefixes.drain(), "");
}

KTEST(addrconf_slaac, lifetimes_deprecate_then_remove_addresses_as_time_passes)
{
	link6_fixture link;
	KTEST_ASSERT(link.dev && link.idev());
	group_listener6 addresses(group_bit(RTNLGRP_IPV6_IFADDR));
	const in6_addr finite = addr6(0x2001, 0xdb8, 0x50, 0, 0, 0, 0, 1);
	const in6_addr never_deprecated = addr6(0x2001, 0xdb8, 0x51, 0, 0, 0, 0, 1);
	const in6_addr permanent = addr6(0x2001, 0xdb8, 0x52, 0, 0, 0, 0, 1);
	KTEST_ASSERT_EQ(link.add(finite, 64, 0, 100, 50), 0);
	KTEST_ASSERT_EQ(link.add(never_deprecated, 64, 0, 100, INFINITY_LIFE_TIME), 0);
	KTEST_ASSERT_EQ(link.add(permanent, 64), 0);
	addresses.drain();
	static const struct {
		unsigned age;		// seconds since the lifetimes were set
		bool finite_there, finite_deprecated, never_there;
		const char *told;
	} steps[] = {
		{10, true, false, true, ""},
		{49, true, false, true, ""},
		{50, true, true, true, "20 "},
		{80, true, true, true, ""},
		{100, false, false, false, "21 21 "},
	};
	unsigned aged = 0;
	for (const auto &s : steps) {
		const in6_addr *const aging[] = {&finite, &never_deprecated};
		for (const in6_addr *a : aging) {
			inet6_address *ifp = link.find(*a);
			if (ifp) {
				age_address(ifp, s.age - aged);
				inet6_address_put(ifp);
			}
		}
		aged = s.age;
		run_lifetime_check();
		inet6_address *f = link.find(finite);
		inet6_address *n = link.find(never_deprecated);
		if (bool(f) != s.finite_there || bool(n) != s.never_there)
			ktest_fail(ktest_self, __FILE__, __LINE__, "age %u: finite %d, other %d", s.age,
				   bool(f), bool(n));
		if (f && bool(f->flags & IFA_F_DEPRECATED) != s.finite_deprecated)
			ktest_fail(ktest_self, __FILE__, __LINE__, "age %u: deprecated %d", s.age,
				   !s.finite_deprecated);
		if (n && (n->flags & IFA_F_DEPRECATED))
			ktest_fail(ktest_self, __FILE__, __LINE__, "age %u: infinite preferred deprecated",
				   s.age);
		const char *told = addresses.drain();
		if (strcmp(told, s.told))
			ktest_fail(ktest_self, __FILE__, __LINE__, "age %u: told \"%s\", not \"%s\"", s.age,
				   told, s.told);
		if (f)
			inet6_address_put(f);
		if (n)
			inet6_address_put(n);
	}
	inet6_address *ifp = link.find(permanent);
	KTEST_EXPECT(ifp && !(ifp->flags & IFA_F_DEPRECATED));
	if (ifp)
		inet6_address_put(ifp);
}

KTEST(addrconf_slaac, temporary_addresses_follow_their_public_address)
{
	link6_fixture link;
	KTEST_ASSERT(link.dev && link.idev());
	inet6_device *idev = link.idev();
	idev->cnf.use_tempaddr = 2;
	const in6_addr p = addr6(0x2001, 0xdb8, 0x60);
	const in6_addr pub = slaac_address(p, link.dev);
	receive(link.dev, prefix_option(p, 64, AUTO, 7 * 86400, 86400));
	inet6_address *ifpub = link.find(pub);
	KTEST_ASSERT(ifpub != nullptr);
	KTEST_ASSERT_EQ(link.count_temporary(), 1);
	inet6_address *t = link.first_temporary();
	KTEST_ASSERT(t != nullptr);
	KTEST_EXPECT(t->ifpub == ifpub);
	KTEST_EXPECT(t->flags & IFA_F_TEMPORARY);
	KTEST_EXPECT(ipv6_prefix_equal(&t->addr, &pub, 64));
	KTEST_EXPECT(memcmp(t->addr.s6_addr + 8, idev->rndid, 8) == 0);
	KTEST_EXPECT(!(t->addr.s6_addr[8] & 0x02));
	// Bounded by the settings: valid 7 days (the public one's), preferred 86400 - 600.
	KTEST_EXPECT_EQ(t->valid_lft, 7u * 86400);
	KTEST_EXPECT_EQ(t->prefered_lft, 85800u);

	// A refresh of the public address with shorter lifetimes narrows the temporary one.
	receive(link.dev, prefix_option(p, 64, AUTO, 7 * 86400, 3600));
	KTEST_EXPECT_EQ(t->prefered_lft, 3600u);
	KTEST_EXPECT_EQ(link.count_temporary(), 1);

	// Near the end of its preferred lifetime (within regen_max_retry x dad_transmits x
	// the retransmit time) a usable temporary address gets a successor, once.
	t->flags &= ~IFA_F_TENTATIVE;
	age_address(t, 3600 - 2);
	run_lifetime_check();
	KTEST_EXPECT_EQ(link.count_temporary(), 2);
	KTEST_EXPECT_EQ(t->regen_count, 1);
	run_lifetime_check();
	KTEST_EXPECT_EQ(link.count_temporary(), 2);
	inet6_address_put(t);
	inet6_address_put(ifpub);
}

KTEST(addrconf_slaac, a_desync_factor_above_the_preferred_lifetime_leaves_no_temporary_address)
{
	link6_fixture link;
	KTEST_ASSERT(link.dev && link.idev());
	inet6_device *idev = link.idev();
	idev->cnf.use_tempaddr = 2;
	// temp_prefered_lft - max_desync_factor is below zero: the allowance is none, not
	// the public address's whole preferred lifetime.
	idev->cnf.temp_prefered_lft = 100;
	idev->cnf.max_desync_factor = 600;
	const in6_addr p = addr6(0x2001, 0xdb8, 0x70);
	receive(link.dev, prefix_option(p, 64, AUTO, 86400, 86400));
	inet6_address *ifpub = link.find(slaac_address(p, link.dev));
	KTEST_ASSERT(ifpub != nullptr);
	KTEST_EXPECT_EQ(link.count_temporary(), 0);

	// With room again the next refresh makes one.
	idev->cnf.temp_prefered_lft = 86400;
	ifpub->regen_count = 0;
	inet6_address_put(ifpub);
	receive(link.dev, prefix_option(p, 64, AUTO, 86400, 86400));
	KTEST_EXPECT_EQ(link.count_temporary(), 1);

	// use_tempaddr 0: none for a new prefix.
	const in6_addr q = addr6(0x2001, 0xdb8, 0x71);
	idev->cnf.use_tempaddr = 0;
	receive(link.dev, prefix_option(q, 64, AUTO, 86400, 86400));
	KTEST_EXPECT_EQ(link.count_temporary(), 1);
}

} // namespace kernel
