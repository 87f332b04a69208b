// Source selection from the outside: a destination and a set of candidate addresses on two
// links give one chosen source, each row deciding by one rule; and the address-label table
// over its netlink messages (add, refuse, replace, get, dump, delete) with the labels
// steering selection.
#include <kernel/time/jiffies.h>

#include "addrconf_test_fixture.h"

namespace kernel {

namespace {

// Drives ipv6_dev_get_saddr with real addresses on fixture links, first from a table of candidates
// and then with address-label rules changed over netlink. The table test adds a row's candidates,
// asks for a source, compares it with the expected index and removes the candidates again, so rows
// do not influence each other. The label test is one sequence instead: its requests build on the
// rules left by earlier ones, and the same two addresses are chosen between before, during and
// after those rules exist. Mismatches in table rows are reported with the row's text or address
// and the run goes on.
struct candidate {
	u8 link;		// 0 or 1
	in6_addr addr;
	u8 plen;
	u32 flags;		// IFA_F_DEPRECATED, IFA_F_TEMPORARY, IFA_F_TENTATIVE
};

// The candidates array has room for three; a prefix length of 0, which unset entries get, ends the
// list.
struct selection_case {
	const char *rule;
	in6_addr dst;
	int oif_link;		// -1: no output device
	unsigned prefs;
	int use_tempaddr;
	candidate cands[3];
	int expect;		// index of the chosen candidate, -1: -EADDRNOTAVAIL
};

const in6_addr G1 = addr6(0x2001, 0xdb8, 1, 0, 0, 0, 0, 1);

// Several rows give the loser an advantage under a later rule, so the order of the rules is tested
// too. In row 5 the candidate on link 1 shares 64 bits with the destination, the one on link 0
// only 46, yet the output device decides first. In the capped row 2001:db8:b::1 matches 124 bits
// but counts as 32, its prefix length, and loses to the 45 bits of 2001:db8:c::1. In the last row
// the destination itself sits on link 1, which is not scanned.
const selection_case selection_cases[] = {
	{"1: the destination itself, even deprecated", G1, 0, 0, 0,
	 {{0, G1, 64, IFA_F_DEPRECATED}, {0, addr6(0x2001, 0xdb8, 1, 0, 0, 0, 0, 2), 64, 0}}, 0},
	{"2: the smallest scope not below a global destination", addr6(0x2001, 0xdb8, 9, 0, 0, 0, 0, 1),
	 0, 0, 0, {{0, addr6(0xfe80, 0, 0, 0, 0, 0, 0, 7), 64, 0}, {0, addr6(0x2001, 0xdb8, 2, 0, 0, 0, 0, 1), 64, 0}},
	 1},
	{"2: link-local for a link-local destination", addr6(0xfe80, 0, 0, 0, 0, 0, 0, 9), 0, 0, 0,
	 {{0, addr6(0x2001, 0xdb8, 2, 0, 0, 0, 0, 1), 64, 0}, {0, addr6(0xfe80, 0, 0, 0, 0, 0, 0, 7), 64, 0}},
	 1},
	{"3: not deprecated", addr6(0x2001, 0xdb8, 3, 0, 0, 0, 0, 9), 0, 0, 0,
	 {{0, addr6(0x2001, 0xdb8, 3, 0, 0, 0, 0, 1), 64, IFA_F_DEPRECATED},
	  {0, addr6(0x2001, 0xdb8, 4, 0, 0, 0, 0, 1), 64, 0}},
	 1},
	{"5: on the output device", addr6(0x2001, 0xdb8, 5, 0, 0, 0, 0, 9), 0, 0, 0,
	 {{1, addr6(0x2001, 0xdb8, 5, 0, 0, 0, 0, 1), 64, 0}, {0, addr6(0x2001, 0xdb8, 6, 0, 0, 0, 0, 1), 64, 0}},
	 1},
	{"6: the destination's label", addr6(0x2002, 0xc000, 0x0201, 0, 0, 0, 0, 1), -1, 0, 0,
	 {{0, addr6(0x2001, 0xdb8, 7, 0, 0, 0, 0, 1), 64, 0}, {0, addr6(0x2002, 0xc633, 0x6401, 0, 0, 0, 0, 1), 64, 0}},
	 1},
	{"7: temporary when use_tempaddr is 2", addr6(0x2001, 0xdb8, 8, 0, 0, 0, 0, 0xaaab), 0, 0, 2,
	 {{0, addr6(0x2001, 0xdb8, 8, 0, 0, 0, 0, 0xaaaa), 64, 0},
	  {0, addr6(0x2001, 0xdb8, 8, 0, 0, 0, 0, 0x5555), 64, IFA_F_TEMPORARY}},
	 1},
	{"7: public when the socket prefers it", addr6(0x2001, 0xdb8, 8, 0, 0, 0, 0, 0x5554), 0,
	 IPV6_PREFER_SRC_PUBLIC, 2,
	 {{0, addr6(0x2001, 0xdb8, 8, 0, 0, 0, 0, 0xaaaa), 64, 0},
	  {0, addr6(0x2001, 0xdb8, 8, 0, 0, 0, 0, 0x5555), 64, IFA_F_TEMPORARY}},
	 0},
	{"ORCHID: not when only the source is one", addr6(0x2001, 0xdb8, 0xa, 0, 0, 0, 0, 1), 0, 0, 0,
	 {{0, addr6(0x2001, 0x10, 0, 0, 0, 0, 0, 1), 64, 0}, {0, addr6(0x3000, 0, 0, 0, 0, 0, 0, 1), 64, 0}},
	 1},
	{"8: the longest match, capped at the prefix length", addr6(0x2001, 0xdb8, 0xb, 0, 0, 0, 0, 9), 0,
	 0, 0,
	 {{0, addr6(0x2001, 0xdb8, 0xb, 0, 0, 0, 0, 1), 32, 0}, {0, addr6(0x2001, 0xdb8, 0xc, 0, 0, 0, 0, 1), 64, 0}},
	 1},
	{"8: the longest match", addr6(0x2001, 0xdb8, 0xd, 0, 0, 0, 0, 9), 0, 0, 0,
	 {{0, addr6(0x2001, 0xdb8, 0xe, 0, 0, 0, 0, 1), 64, 0}, {0, addr6(0x2001, 0xdb8, 0xd, 0, 0, 0, 0, 1), 64, 0}},
	 1},
	{"tentative addresses are no candidates", addr6(0x2001, 0xdb8, 0xf, 0, 0, 0, 0, 9), 0, 0, 0,
	 {{0, addr6(0x2001, 0xdb8, 0xf, 0, 0, 0, 0, 1), 64, IFA_F_TENTATIVE},
	  {0, addr6(0x2001, 0xdb8, 0x10, 0, 0, 0, 0, 1), 64, 0}},
	 1},
	{"a link-local destination keeps to its device", addr6(0xfe80, 0, 0, 0, 0, 0, 0, 9), 0, 0, 0,
	 {{1, addr6(0xfe80, 0, 0, 0, 0, 0, 0, 9), 64, 0}, {0, addr6(0xfe80, 0, 0, 0, 0, 0, 0, 8), 64, 0}},
	 1},
};

} // namespace

KTEST(addrconf_select, each_rule_decides_between_the_candidates)
{
	link6_fixture links[2];
	KTEST_ASSERT(links[0].dev && links[1].dev && links[0].idev() && links[1].idev());
	for (const selection_case &c : selection_cases) {
		// Set on both links for every row, so a value of 2 does not leak into the next one.
		for (link6_fixture &l : links)
			l.idev()->cnf.use_tempaddr = c.use_tempaddr;
		int added = 0;
		for (const candidate &k : c.cands) {
			if (!k.plen)
				break;
			// An address is deprecated when its preferred lifetime has run out while it is still
			// valid, hence a lifetime of 0 beside an infinite one, and no permanent flag.
			const u32 lft = (k.flags & IFA_F_DEPRECATED) ? 0 : INFINITY_LIFE_TIME;
			if (links[k.link].add(k.addr, k.plen, k.flags | (lft ? IFA_F_PERMANENT : 0),
					      INFINITY_LIFE_TIME, lft))
				ktest_fail(ktest_self, __FILE__, __LINE__, "%s: %pI6c not added", c.rule,
					   &k.addr);
			added++;
		}
		// Zeroed so that the failure messages print a defined address when nothing was chosen.
		in6_addr got = {};
		const net_device *oif = c.oif_link < 0 ? nullptr : links[c.oif_link].dev;
		const int err = ipv6_dev_get_saddr(&init_net, oif, &c.dst, c.prefs, &got);
		if (c.expect < 0 && err != -EADDRNOTAVAIL)
			ktest_fail(ktest_self, __FILE__, __LINE__, "%s: %d, chose %pI6c", c.rule, err,
				   &got);
		if (c.expect >= 0 && (err || !ipv6_addr_equal(&got, &c.cands[c.expect].addr)))
			ktest_fail(ktest_self, __FILE__, __LINE__, "%s: %d, chose %pI6c, not %pI6c",
				   c.rule, err, &got, &c.cands[c.expect].addr);
		// Addresses left behind would compete in the next row. A candidate whose add failed is
		// counted as well, so a lookup that finds nothing is skipped.
		for (int i = 0; i < added; i++) {
			inet6_address *ifp = links[c.cands[i].link].find(c.cands[i].addr);
			if (!ifp)
				continue;
			rtnl_lock();
			inet6_address_delete(ifp);
			rtnl_unlock();
		}
	}
}

namespace {

// A label message under construction: the fixed header first, then the attributes. The setters
// return the request so that calls can be chained.
struct label_request {
	netlink_test_request r;
	label_request(u16 type, u16 flags, u8 plen, u32 ifindex, u8 family = 10)
		: r(type, flags, &header_of(family, plen, ifindex), sizeof(addrlabel_msg_header))
	{
	}
	static const addrlabel_msg_header &header_of(u8 family, u8 plen, u32 ifindex)
	{
		// Static, so the returned reference outlives the call; the next call overwrites the
		// contents.
		static addrlabel_msg_header h;
		h = {.ifal_family = family, .__ifal_reserved = 0, .ifal_prefixlen = plen,
		     .ifal_flags = 0, .ifal_index = ifindex, .ifal_seq = 0};
		return h;
	}
	label_request &address(const in6_addr &a) { r.attr(IFAL_ADDRESS, &a, 16); return *this; }
	label_request &label(u32 l) { r.u32_attr(IFAL_LABEL, l); return *this; }
};

u32
label_of(const nlmsghdr *h)
{
	const u8 *p = netlink_test_attribute(h, sizeof(addrlabel_msg_header), IFAL_LABEL);
	// Stands for a missing attribute. It cannot be mistaken for a real label, since the table is
	// expected to refuse 0xffffffff.
	u32 v = ~0u;
	if (p)
		memcpy(&v, p, 4);
	return v;
}

} // namespace

KTEST(addrconf_select, labels_are_added_refused_replaced_dumped_and_deleted)
{
	link6_fixture link;
	KTEST_ASSERT(link.dev && link.idev());
	netlink_test_client c;
	KTEST_ASSERT(c.sock != nullptr);
	const in6_addr x = addr6(0x2001, 0xdb8, 0x41, 4, 0, 0, 0, 1);	// label 6 by 2001::/32
	const in6_addr y = addr6(0x2001, 0xdb8, 0x99, 0, 0, 0, 0, 1);
	const in6_addr dst = addr6(0x2001, 0xdb8, 0x41, 5, 0, 0, 0, 1);
	KTEST_ASSERT_EQ(link.add(x, 64), 0);
	KTEST_ASSERT_EQ(link.add(y, 64), 0);
	const u32 ifindex = u32(link.dev->ifindex);
	in6_addr got;
	// No rule tells x and y apart until the prefix: x shares 63 bits with the destination (4 and 5
	// differ in the last bit of the fourth group), y only 40.
	KTEST_ASSERT_EQ(ipv6_dev_get_saddr(&init_net, link.dev, &dst, 0, &got), 0);
	KTEST_EXPECT(ipv6_addr_equal(&got, &x));

	// The destination's /64 and y's /48 share label 51: y wins by its label.
	const in6_addr dst64 = addr6(0x2001, 0xdb8, 0x41, 5);
	const in6_addr y48 = addr6(0x2001, 0xdb8, 0x99);
	// The order of the rows matters. The repeated add must fail while the first rule exists, and
	// the replace then writes 51 again. The refused rows must leave nothing behind, which the dump
	// further down confirms.
	static const struct {
		const char *what;
		u16 type, flags;
		u8 plen;
		bool y_prefix;
		u32 label;
		bool ifindex, family_4, no_label, bad_index;
		int expect;
	} cases[] = {
		{"add the destination's rule", RTM_NEWADDRLABEL, 0, 64, false, 51, false, false, false, false, 0},
		{"add y's rule on the link", RTM_NEWADDRLABEL, 0, 48, true, 51, true, false, false, false, 0},
		{"the same rule again", RTM_NEWADDRLABEL, 0, 64, false, 52, false, false, false, false, -EEXIST},
		{"replaced", RTM_NEWADDRLABEL, NLM_F_REPLACE, 64, false, 51, false, false, false, false, 0},
		{"label 0xffffffff", RTM_NEWADDRLABEL, 0, 60, false, 0xffffffff, false, false, false, false, -EINVAL},
		{"prefix length 129", RTM_NEWADDRLABEL, 0, 129, false, 3, false, false, false, false, -EINVAL},
		{"no label", RTM_NEWADDRLABEL, 0, 60, false, 3, false, false, true, false, -EINVAL},
		{"no such device", RTM_NEWADDRLABEL, 0, 60, false, 3, false, false, false, true, -EINVAL},
		{"delete of a missing rule", RTM_DELADDRLABEL, 0, 60, false, 3, false, false, false, false, -ESRCH},
	};
	for (const auto &k : cases) {
		// Index 0 makes a rule for all devices; 9999 is meant to match no device.
		const u32 index = k.bad_index ? 9999 : k.ifindex ? ifindex : 0;
		label_request req(k.type, k.flags, k.plen, index, k.family_4 ? 2 : 10);
		req.address(k.y_prefix ? y48 : dst64);
		if (!k.no_label)
			req.label(k.label);
		const int err = c.request(req.r);
		if (err != k.expect)
			ktest_fail(ktest_self, __FILE__, __LINE__, "%s: %d, not %d", k.what, err, k.expect);
	}
	// The /64 rule covers the destination but not x, whose fourth group is 4. Only y has label 51
	// as well, and labels are compared before prefix lengths, so the 63 bits of x no longer count.
	KTEST_EXPECT_EQ(ipv6_dev_get_saddr(&init_net, link.dev, &dst, 0, &got), 0);
	KTEST_EXPECT(ipv6_addr_equal(&got, &y));

	// Get answers for full addresses only; ::1 passes over ::1/128 (type 0x10) to ::/96.
	{
		label_request get(RTM_GETADDRLABEL, 0, 128, 0);
		get.address(dst);
		KTEST_EXPECT_EQ(c.request(get.r), 0);
		const nlmsghdr *h = c.message(0);
		KTEST_EXPECT(h && h->nlmsg_type == RTM_NEWADDRLABEL && label_of(h) == 51);
	}
	// An expect_len of -1 marks a request that must be refused. Otherwise it is the length of the
	// rule that answered, not the 128 asked for.
	static const struct {
		in6_addr addr;
		u8 plen;
		int expect_len;
		u32 expect_label;
	} gets[] = {
		{addr6(0, 0, 0, 0, 0, 0, 0, 1), 128, 96, 3},
		{addr6(0, 0, 0, 0, 0, 0xffff, 0x0a00, 1), 128, 96, 4},
		{addr6(0x2001, 0xdb8, 0x41, 5, 0, 0, 0, 1), 128, 64, 51},
		{addr6(0x2001, 0xdb8, 0x41, 5), 64, -1, 0},
	};
	for (const auto &g : gets) {
		label_request get(RTM_GETADDRLABEL, 0, g.plen, 0);
		get.address(g.addr);
		const int err = c.request(get.r);
		if (g.expect_len < 0) {
			KTEST_EXPECT_EQ(err, -EINVAL);
			continue;
		}
		const nlmsghdr *h = c.message(0);
		if (!h || h->nlmsg_type != RTM_NEWADDRLABEL) {
			ktest_fail(ktest_self, __FILE__, __LINE__, "get %pI6c: no reply (%d)", &g.addr, err);
			continue;
		}
		const auto *m = static_cast<const addrlabel_msg_header *>(nlmsg_data(h));
		// The length shows which rule matched, the label what it holds; both are needed, as two
		// rules of length 96 exist.
		if (m->ifal_prefixlen != g.expect_len || label_of(h) != g.expect_label)
			ktest_fail(ktest_self, __FILE__, __LINE__, "get %pI6c: /%u label %u", &g.addr,
				   m->ifal_prefixlen, label_of(h));
	}

	// The dump: longest first, the link's /48 before the device-independent rules of
	// its length, the ten defaults in their places.
	{
		label_request dump(RTM_GETADDRLABEL, NLM_F_DUMP, 0, 0);
		KTEST_EXPECT_EQ(c.request(dump.r), 0);
		// Collects the whole dump as text, one "length:label" per rule with "@" for a rule bound
		// to a device, so that a single comparison checks contents, order and count.
		char order[256] = "";
		for (int i = 0; const nlmsghdr *h = c.message(i); i++) {
			const auto *m = static_cast<const addrlabel_msg_header *>(nlmsg_data(h));
			const size_t len = strlen(order);
			snprintf(order + len, sizeof(order) - len, "%u:%u%s ", m->ifal_prefixlen,
				 label_of(h), m->ifal_index ? "@" : "");
		}
		KTEST_EXPECT_STREQ(order, "128:0 96:3 96:4 64:51 48:51@ 32:6 28:7 16:12 16:2 10:11 "
					  "7:5 0:1 ");
	}

	// Deleted, the rules stop steering.
	for (int i = 0; i < 2; i++) {
		// A rule is named by prefix, length and device index, so y's needs the link's index again.
		// The label sent is 0 although both rules hold 51, and the delete must still succeed.
		label_request del(RTM_DELADDRLABEL, 0, i ? 48 : 64, i ? ifindex : 0);
		del.address(i ? y48 : dst64).label(0);
		KTEST_EXPECT_EQ(c.request(del.r), 0);
	}
	// With both rules gone the labels tie again and the 63 matching bits of x decide.
	KTEST_EXPECT_EQ(ipv6_dev_get_saddr(&init_net, link.dev, &dst, 0, &got), 0);
	KTEST_EXPECT(ipv6_addr_equal(&got, &x));
}

} // namespace kernel
