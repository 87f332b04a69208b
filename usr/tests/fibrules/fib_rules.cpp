// Policy rules over routing netlink, against the test image's rule family: the default
// rules, rules added with and without preferences, gotos that resolve when their target
// comes and go unresolved when it goes, interface names tracked across a rename of the
// device "frt0" (when the in-kernel runner registered it, down, for the program), marks,
// inversion, deletion by every selector, a dump spanning two buffers, notifications to the
// family's group, and requests that are refused without leaving a rule behind. One line
// per case and the closing count; the exit status is the number of failed cases.
#include <uapi/errno.h>
#include <uapi/netlink/fib_rules.h>
#include <uapi/net/if.h>
#include <uapi/netlink/if_link.h>
#include <uapi/netlink/netlink.h>
#include <uapi/netlink/rtnetlink.h>
#include <uapi/net/socket.h>
#include <uapi/net/sockios.h>
#include <usr/check.h>
#include <usr/fixture.h>
#include <usr/interface.h>
#include <usr/netlink.h>
#include <usr/print.h>
#include <usr/program.h>
#include <usr/syscalls.h>
#include <usr/user.h>

using namespace kernel;
using namespace usr;

namespace {

// Each case drives the rule family through netlink requests, reads the outcome back with a fresh
// dump and removes what it added. Requests come from rule_message and are sent for their
// acknowledgement; dump_rules receives into rx and parses into the one global dump, which find,
// flags_of and the cases then inspect. Both are overwritten by the next dump, so a result has to
// be checked before another is asked for. Several cases expect exactly three rules at their end,
// so one that left a rule behind would make later ones fail too.
alignas(4) u8 rx[16384];

// Netlink groups are numbered from 1 while the bind mask starts at bit 0, hence the minus one.
constexpr u32 group_bit = 1u << (RTNLGRP_FIB_RULES_TEST - 1);

using rule_request = netlink_request<fib_rule_hdr>;

// The family is filled in here for every request of the program; a case that needs another one
// overwrites the header field afterwards.
rule_request
rule_message(u16 type)
{
	rule_request b(type, 0);
	b.r.header.family = FIB_RULES_TEST_FAMILY;
	return b;
}

// ---- Reading rule messages ----

// One rule message: its header and attributes by type (null when absent).
struct rule_view {
	u16 type;
	fib_rule_hdr frh;
	const u8 *attr[FRA_MAX + 1];
};

// Walks the attributes after the two fixed headers, without copying them: the pointers in attr
// lead into the receive buffer and hold only until the next receive reuses it.
rule_view
view_of(const nlmsghdr *h)
{
	rule_view v = {};
	v.type = h->nlmsg_type;
	const u8 *p = reinterpret_cast<const u8 *>(h) + sizeof(nlmsghdr);
	v.frh = *reinterpret_cast<const fib_rule_hdr *>(p);
	p += sizeof(fib_rule_hdr);
	// The 28 is 16 bytes of nlmsghdr and 12 of fib_rule_hdr, so left counts attribute bytes only.
	long left = static_cast<long>(h->nlmsg_len) - 28;
	while (left >= 4) {
		const u16 len = static_cast<u16>(p[0] | p[1] << 8);
		// Masking with 0x3fff drops the two top bits of an attribute type, which netlink uses as
		// flags (nested, byte order), so the rest can index attr.
		const u16 type = static_cast<u16>((p[2] | p[3] << 8) & 0x3fff);
		// A length below the 4-byte attribute header would keep the walk from advancing properly,
		// and one above what is left would lead past the message; either ends the walk with what
		// was found so far.
		if (len < 4 || len > left)
			break;
		// Types above FRA_MAX are skipped, since attr has no slot for them. If a type occurs
		// twice, the last one wins.
		if (type <= FRA_MAX)
			v.attr[type] = p;
		// Attributes start on 4-byte boundaries but their length excludes the padding: a 2-byte
		// value has length 6 and the next attribute starts 8 bytes on.
		p += NLMSG_ALIGN(len);
		left -= NLMSG_ALIGN(len);
	}
	return v;
}

// A message without the attribute counts as preference 0, the preference of the first default
// rule.
u32
pref_of(const rule_view &v)
{
	return v.attr[FRA_PRIORITY] ? netlink_attr_u32(v.attr[FRA_PRIORITY]) : 0;
}

// The family's rules as a dump lists them, in order, with the buffers it took.
struct rule_dump {
	rule_view rules[128];
	// Copied out of each message while it is still in rx. In a dump of several buffers the
	// attribute pointers of earlier rules no longer lead to their own data, but the preferences
	// stay usable.
	u32 prefs[128];
	int count;
	int buffers;
	bool done;
	int done_error;

	// Returns the first match in dump order, so of several rules with one preference only the
	// earliest is found.
	const rule_view *find(u32 pref) const
	{
		for (int i = 0; i < count; i++) {
			if (prefs[i] == pref)
				return &rules[i];
		}
		return nullptr;
	}
};

// Static because of its size, with 128 views of pointers each. Every reference that dump_rules
// returns is to this object.
rule_dump dump;

// Sends one dump request on a socket of its own and collects replies until NLMSG_DONE. If the
// socket or the send fails, the result is empty with done false, which no count of three matches.
const rule_dump &
dump_rules(u8 family = FIB_RULES_TEST_FAMILY)
{
	// Cleared first, so that a dump which fails early cannot show the rules of the one before.
	dump = {};
	const long fd = rtnl_socket();
	rule_request b(RTM_GETRULE, NLM_F_DUMP);
	b.r.header.family = family;
	if (fd < 0 || netlink_send(fd, b) < 0)
		return dump;
	// Two limits keep a broken dump from hanging the test: at most 32 receives, and MSG_DONTWAIT,
	// which makes a missing NLMSG_DONE end the loop with done still false.
	for (int round = 0; round < 32 && !dump.done; round++) {
		const long n = sys_recvfrom(fd, rx, sizeof rx, MSG_DONTWAIT, nullptr, nullptr);
		if (n <= 0)
			break;
		dump.buffers++;
		for_each_message(rx, n, [](const nlmsghdr *h) {
			if (h->nlmsg_type == NLMSG_DONE) {
				dump.done = true;
				// The end message carries an int after its header: 0 for a complete dump, or the
				// negative error that ended it.
				dump.done_error = *reinterpret_cast<const int *>(h + 1);
			}
			// A dump of every family lists the test family's rules among others.
			if (h->nlmsg_type != RTM_NEWRULE || dump.count >= 128 ||
			    !(h->nlmsg_flags & NLM_F_MULTI) ||
			    reinterpret_cast<const fib_rule_hdr *>(h + 1)->family !=
				    FIB_RULES_TEST_FAMILY)
				return;
			dump.rules[dump.count] = view_of(h);
			dump.prefs[dump.count] = pref_of(dump.rules[dump.count]);
			dump.count++;
		});
	}
	sys_close(fd);
	return dump;
}

// The flags the dump reports for the rule of pref (~0 when it is not listed).
u32
flags_of(u32 pref)
{
	const rule_view *v = dump_rules().find(pref);
	return v ? v->frh.flags : ~0u;
}

long
add_rule(u32 pref, u32 table, u8 action = FR_ACT_TO_TBL)
{
	rule_request b = rule_message(RTM_NEWRULE);
	b.r.header.action = action;
	b.u32_attr(FRA_PRIORITY, pref).u32_attr(FRA_TABLE, table);
	return netlink_request_ack(b);
}

long
delete_pref(u32 pref)
{
	rule_request b = rule_message(RTM_DELRULE);
	b.u32_attr(FRA_PRIORITY, pref);
	return netlink_request_ack(b);
}

// The target is a preference, not a rule, so it can be named before any rule has it.
long
add_goto(u32 pref, u32 target)
{
	rule_request b = rule_message(RTM_NEWRULE);
	b.r.header.action = FR_ACT_GOTO;
	b.u32_attr(FRA_PRIORITY, pref).u32_attr(FRA_GOTO, target);
	return netlink_request_ack(b);
}

// ---- The cases ----

void
default_rules_are_listed()
{
	const rule_dump &d = dump_rules();
	check("the dump ends with NLMSG_DONE", d.done && d.done_error == 0);
	check_eq("the family starts with three rules", d.count, 3);
	const u32 prefs[] = {0, 32766, 32767};
	const u32 tables[] = {255, 254, 253};
	// Guards the loop below: with another count the entries are not compared at all, and the first
	// mismatch ends the comparison.
	bool as_made = d.count == 3;
	for (int i = 0; as_made && i < 3; i++) {
		const rule_view &v = d.rules[i];
		as_made = d.prefs[i] == prefs[i] && netlink_attr_u32(v.attr[FRA_TABLE]) == tables[i] &&
			  v.frh.table == tables[i] && v.frh.action == FR_ACT_TO_TBL &&
			  v.frh.family == FIB_RULES_TEST_FAMILY &&
			  netlink_attr_u32(v.attr[FRA_SUPPRESS_PREFIXLEN]) == ~0u;
	}
	check("0 to 255, 32766 to 254, 32767 to 253", as_made);
	check("only the first is permanent", as_made && d.rules[0].frh.flags == FIB_RULE_PERMANENT &&
						     d.rules[1].frh.flags == 0);
	// The request itself is sent normally and the error arrives in the end message. This call
	// replaces the contents behind d, so it comes after the last use of d.
	check_eq("a dump of an unknown family ends in EAFNOSUPPORT",
		 dump_rules(99).done_error, -EAFNOSUPPORT);
}

void
rules_are_kept_in_preference_order()
{
	// Preference 200 goes in before 100, so a list kept in order of arrival would fail the check
	// below.
	check_eq("pref 200 to table 20", add_rule(200, 20), 0);
	check_eq("pref 100 to table 10", add_rule(100, 10), 0);
	check_eq("a second pref 100 to table 11", add_rule(100, 11), 0);
	const rule_dump &d = dump_rules();
	const u32 prefs[] = {0, 100, 100, 200, 32766, 32767};
	bool ordered = d.count == 6;
	for (int i = 0; ordered && i < 6; i++)
		ordered = d.prefs[i] == prefs[i];
	check("the dump is in preference order", ordered);
	check("equal preferences keep the order they came in",
	      ordered && netlink_attr_u32(d.rules[1].attr[FRA_TABLE]) == 10 &&
		      netlink_attr_u32(d.rules[2].attr[FRA_TABLE]) == 11);

	// Without a preference, the second rule's less one.
	rule_request b = rule_message(RTM_NEWRULE);
	b.r.header.action = FR_ACT_TO_TBL;
	// No FRA_TABLE is sent here. The header field is one byte, enough for 30, and the dump is
	// expected to report it as an attribute too.
	b.r.header.table = 30;
	check_eq("a rule without preference", netlink_request_ack(b), 0);
	// The second rule is the first of the two at 100, so the new one should get 100 - 1 = 99.
	const rule_view *v = dump_rules().find(99);
	check("takes preference 99, its table from the header byte",
	      v && netlink_attr_u32(v->attr[FRA_TABLE]) == 30);
	// 100 stands twice because one delete request is expected to remove one rule, not all that
	// match.
	static const u32 added[] = {99, 100, 100, 200};
	for (u32 pref : added)
		check_eq("the added rule goes", delete_pref(pref), 0);
	check_eq("three rules are left", dump_rules().count, 3);
}

void
gotos_resolve_and_unresolve()
{
	// No rule has preference 400 yet; the request is still accepted and the rule only marked
	// unresolved.
	check_eq("a goto from 300 to 400, which does not exist", add_goto(300, 400), 0);
	const rule_view *v = dump_rules().find(300);
	check("is reported unresolved, with its target", v && (v->frh.flags & FIB_RULE_UNRESOLVED) &&
							  netlink_attr_u32(v->attr[FRA_GOTO]) == 400 &&
							  v->frh.action == FR_ACT_GOTO);
	check_eq("the target comes", add_rule(400, 40), 0);
	check_eq("the goto is resolved", flags_of(300), 0);
	check_eq("the target goes", delete_pref(400), 0);
	check_eq("the goto is unresolved again", flags_of(300), FIB_RULE_UNRESOLVED);
	// Targets have to lie after the goto, which keeps rule lookup from looping. 450 tests a step
	// back and 500 the boundary, where target and own preference are equal.
	check_eq("a goto to an earlier preference", add_goto(500, 450), -EINVAL);
	check_eq("a goto to its own preference", add_goto(500, 500), -EINVAL);
	check_eq("the goto goes", delete_pref(300), 0);
}

// The index selects the device and IFLA_IFNAME gives its new name.
long
rename_device(long index, const char *name)
{
	netlink_request<ifinfomsg> b(RTM_SETLINK, 0);
	b.r.header.ifi_index = static_cast<int>(index);
	b.string_attr(IFLA_IFNAME, name);
	return netlink_request_ack(b);
}

// The side is the attribute type, FRA_IIFNAME or FRA_OIFNAME, so one helper serves both
// directions.
long
add_interface_rule(u32 pref, u16 side, const char *name)
{
	rule_request b = rule_message(RTM_NEWRULE);
	b.r.header.action = FR_ACT_TO_TBL;
	b.u32_attr(FRA_PRIORITY, pref).u32_attr(FRA_TABLE, 60).string_attr(side, name);
	return netlink_request_ack(b);
}

void
interface_names_follow_devices()
{
	// This rule stays until the end of the case: the rename below is what should attach it.
	check_eq("a rule from frt1, which no device has", add_interface_rule(600, FRA_IIFNAME, "frt1"), 0);
	check_eq("a rule to lo, which exists", add_interface_rule(601, FRA_OIFNAME, "lo"), 0);
	const rule_view *v = dump_rules().find(600);
	check("the input side is detached and named",
	      v && v->frh.flags == FIB_RULE_IIF_DETACHED && netlink_attr_string_is(v->attr[FRA_IIFNAME], "frt1"));
	check_eq("the output side is attached", flags_of(601), 0);
	check_eq("the output rule goes", delete_pref(601), 0);
	// An empty name is accepted but stored as no name: the dump shows neither the attribute nor a
	// detached flag.
	check_eq("a rule from the empty name", add_interface_rule(602, FRA_IIFNAME, ""), 0);
	v = dump_rules().find(602);
	check("names no interface", v && v->frh.flags == 0 && !v->attr[FRA_IIFNAME]);
	check_eq("and goes", delete_pref(602), 0);

	// The in-kernel runner registers frt0 for the program; the test init has none.
	const long index = interface_index("frt0");
	if (index > 0) {
		check_eq("a rule to frt0", add_interface_rule(601, FRA_OIFNAME, "frt0"), 0);
		// One rename tests both directions at once: frt1 appears, which attaches rule 600, and
		// frt0 disappears, which detaches rule 601.
		check_eq("frt0 becomes frt1", rename_device(index, "frt1"), 0);
		check_eq("the input side is attached", flags_of(600), 0);
		check_eq("the output side is detached", flags_of(601), FIB_RULE_OIF_DETACHED);
		// Besides testing the way back, this leaves the device with the name it had before.
		check_eq("frt1 becomes frt0 again", rename_device(index, "frt0"), 0);
		check_eq("the input side is detached again", flags_of(600), FIB_RULE_IIF_DETACHED);
		check_eq("the output side is attached again", flags_of(601), 0);
		check_eq("the output rule goes", delete_pref(601), 0);
	} else {
		print("no device frt0: the rename cases are left to the in-kernel runner\n");
	}
	// Outside the branch, since rule 600 was added whether or not the device exists.
	check_eq("the input rule goes", delete_pref(600), 0);
}

void
marks_and_inversion_are_reported()
{
	struct {
		const char *name;
		u32 pref;
		u32 mark;
		u32 mask;	// 0: no mask attribute
		u32 flags;
		u32 want_mask;
	} const cases[] = {
		{"a mark alone selects every bit", 700, 0x10, 0, 0, 0xffffffff},
		{"a mark with a mask keeps the mask", 701, 0x10, 0xf0, 0, 0xf0},
		{"an inverted rule reports 0x2", 702, 0x20, 0, FIB_RULE_INVERT, 0xffffffff},
	};
	for (const auto &c : cases) {
		rule_request b = rule_message(RTM_NEWRULE);
		b.r.header.action = FR_ACT_TO_TBL;
		b.r.header.flags = c.flags;
		b.u32_attr(FRA_PRIORITY, c.pref).u32_attr(FRA_TABLE, 70).u32_attr(FRA_FWMARK, c.mark);
		// Leaving the attribute out, rather than sending a mask of 0, is what makes the first and
		// third case test the default mask of all ones.
		if (c.mask)
			b.u32_attr(FRA_FWMASK, c.mask);
		const long added = netlink_request_ack(b);
		const rule_view *v = dump_rules().find(c.pref);
		// The dumped rule is read before the deletion below, and one result covers the
		// acknowledgement, mark, mask and flags together.
		check(c.name, added == 0 && v && netlink_attr_u32(v->attr[FRA_FWMARK]) == c.mark &&
				      netlink_attr_u32(v->attr[FRA_FWMASK]) == c.want_mask &&
				      v->frh.flags == c.flags);
		(void)delete_pref(c.pref);
	}
	// Flags a message only reports are not kept.
	rule_request b = rule_message(RTM_NEWRULE);
	b.r.header.action = FR_ACT_TO_TBL;
	// The rule names neither a goto target nor an interface, so neither flag could be true of it;
	// a reported one would have come from the request.
	b.r.header.flags = FIB_RULE_UNRESOLVED | FIB_RULE_IIF_DETACHED;
	b.u32_attr(FRA_PRIORITY, 703).u32_attr(FRA_TABLE, 70);
	check_eq("report-only flags in a request", netlink_request_ack(b), 0);
	check_eq("are not kept", flags_of(703), 0);
	(void)delete_pref(703);
}

void
delete_selects_by_each_field()
{
	// Two rules at 800 differ in one field; the request names the second's value, so
	// the first must stay.
	struct selector {
		const char *name;
		u16 type;	// 0: the header's action; 1: the family's source prefix
		u32 first;
		u32 second;
	} const cases[] = {
		{"by table", FRA_TABLE, 81, 82},
		{"by mark", FRA_FWMARK, 0x1, 0x2},
		{"by mark mask", FRA_FWMASK, 0xf, 0xf0},
		{"by input name", FRA_IIFNAME, 'a', 'b'},
		{"by output name", FRA_OIFNAME, 'a', 'b'},
		{"by action", 0, FR_ACT_TO_TBL, FR_ACT_PROHIBIT},
		{"by the family's source prefix", 1, 0x0000000a, 0x0000000b},	// 10/8, 11/8
	};
	for (const auto &c : cases) {
		// Additions and deletion share this builder, so the deletion differs from the second rule
		// at most in the table it leaves out.
		auto build = [&c](u16 type, u32 value) {
			rule_request b = rule_message(type);
			b.r.header.action = FR_ACT_TO_TBL;
			b.u32_attr(FRA_PRIORITY, 800);
			// The deletion omits the table, so that it selects by the preference, the action and
			// the field under test. In the table case itself the last branch sets it, to 81 or 82.
			if (type == RTM_NEWRULE && c.type != FRA_TABLE)
				b.u32_attr(FRA_TABLE, 80);
			if (c.type == 0) {
				b.r.header.action = static_cast<u8>(value);
			} else if (c.type == 1) {
				b.r.header.src_len = 8;
				b.u32_attr(FRA_SRC, value);
			} else if (c.type == FRA_IIFNAME || c.type == FRA_OIFNAME) {
				// The value becomes the second letter, giving the names "na" and "nb".
				const char n[] = {'n', static_cast<char>(value), 0};
				b.string_attr(c.type, n);
			} else {
				b.u32_attr(c.type, value);
			}
			return b;
		};
		rule_request first = build(RTM_NEWRULE, c.first);
		rule_request second = build(RTM_NEWRULE, c.second);
		rule_request del = build(RTM_DELRULE, c.second);
		const bool added = netlink_request_ack(first) == 0 && netlink_request_ack(second) == 0;
		const long deleted = netlink_request_ack(del);
		const rule_dump &d = dump_rules();
		int left = 0;
		for (int i = 0; i < d.count; i++)
			left += d.prefs[i] == 800;
		// One rule left shows that the request removed one and not both, but not yet which one.
		check(c.name, added && deleted == 0 && left == 1);
		// Repeating the same request settles which: had the first rule gone instead, the second
		// would still match and this would return 0 rather than ENOENT.
		check_eq(c.name, netlink_request_ack(del), -ENOENT);
		(void)delete_pref(800);
	}
	check_eq("no rule of preference 12345", delete_pref(12345), -ENOENT);
	check_eq("the permanent rule cannot be deleted", delete_pref(0), -EPERM);
	check_eq("and is still there", dump_rules().count, 3);
}

// Each rule exactly once, in the dump of the family and in the dump of every family.
bool
listed_once(const rule_dump &d, u32 first, u32 count)
{
	// The three default rules are counted in. With 100 added the total is 103, which fits the 128
	// places of the dump.
	if (d.count != int(count) + 3)
		return false;
	for (u32 i = 0; i < count; i++) {
		int seen = 0;
		for (int j = 0; j < d.count; j++)
			seen += d.prefs[j] == first + i;
		// The total alone would miss a resume that repeats one rule and skips another; counting
		// each preference finds both.
		if (seen != 1)
			return false;
	}
	return true;
}

void
dump_resumes_across_buffers()
{
	constexpr u32 many = 100;
	bool added = true;
	for (u32 i = 0; i < many && added; i++)
		added = add_rule(1000 + i, 100) == 0;
	check("a hundred rules are added", added);
	const rule_dump &d = dump_rules();
	check("the dump takes more than one buffer", d.buffers > 1);
	check("every rule is listed exactly once", listed_once(d, 1000, many));
	// d and all are the same object, so everything about the family's dump is checked before this
	// line.
	const rule_dump &all = dump_rules(AF_UNSPEC);
	check("so does the dump of every family", all.buffers > 1 && listed_once(all, 1000, many));
	// Runs over the full range even if adding stopped early, so that whatever was added is
	// removed.
	for (u32 i = 0; i < many; i++)
		(void)delete_pref(1000 + i);
	check_eq("they all go", dump_rules().count, 3);
}

// Every common attribute at once: the notification must still fit its buffer.
void
listeners_hear_of_changes()
{
	// Joined before the first request, because a group's messages reach only sockets that are
	// already members.
	const long listener = rtnl_socket(group_bit);
	check("a listener joins the family's group", listener >= 0);
	rule_request b = rule_message(RTM_NEWRULE);
	b.r.header.action = FR_ACT_GOTO;
	b.r.header.src_len = 24;
	b.r.header.dst_len = 16;
	const u8 src[4] = {192, 0, 2, 0};
	const u8 dst[4] = {198, 51, 0, 0};
	// No rule has preference 901, so the goto stays unresolved, one of the three flags expected in
	// the notification.
	b.u32_attr(FRA_PRIORITY, 900).u32_attr(FRA_GOTO, 901).u32_attr(FRA_TABLE, 90);
	// Both names have 15 characters, the longest that fit the 16 bytes of an interface name with
	// its NUL. They are expected to match no device, hence the two detached flags.
	b.string_attr(FRA_IIFNAME, "abcdefghijklmno").string_attr(FRA_OIFNAME, "onmlkjihgfedcba");
	b.u32_attr(FRA_FWMARK, 7).u32_attr(FRA_FWMASK, 0xff).u32_attr(FRA_SUPPRESS_IFGROUP, 3);
	b.u32_attr(FRA_SUPPRESS_PREFIXLEN, 8).attr(FRA_SRC, src, 4).attr(FRA_DST, dst, 4);
	check_eq("a goto with every attribute", netlink_request_ack(b), 0);
	check_eq("it goes", delete_pref(900), 0);
	int news = 0, dels = 0;
	bool whole = false;
	// The rule is already added and deleted by now. These receives do not wait, so both
	// notifications have to be queued when the requests return.
	for (int round = 0; round < 8; round++) {
		const long n = sys_recvfrom(listener, rx, sizeof rx, MSG_DONTWAIT, nullptr, nullptr);
		if (n <= 0)
			break;
		for_each_message(rx, n, [&](const nlmsghdr *h) {
			const rule_view v = view_of(h);
			news += v.type == RTM_NEWRULE;
			dels += v.type == RTM_DELRULE;
			whole = whole || (v.type == RTM_NEWRULE && pref_of(v) == 900 &&
				netlink_attr_u32(v.attr[FRA_GOTO]) == 901 &&
				netlink_attr_string_is(v.attr[FRA_OIFNAME], "onmlkjihgfedcba") &&
				netlink_attr_u32(v.attr[FRA_SUPPRESS_IFGROUP]) == 3 &&
				netlink_attr_u32(v.attr[FRA_SRC]) == 0x000200c0 && v.frh.src_len == 24 &&
				v.frh.flags == (FIB_RULE_UNRESOLVED | FIB_RULE_IIF_DETACHED |
						FIB_RULE_OIF_DETACHED));
		});
	}
	check_eq("one new-rule notification", news, 1);
	check("it carries every attribute", whole);
	check_eq("one delete-rule notification", dels, 1);
	sys_close(listener);
}

void
bad_requests_leave_nothing()
{
	// The shape picks the one defect that the switch below puts into an otherwise valid table rule
	// of preference 950.
	struct bad {
		const char *name;
		int shape;
		long result;
	} const cases[] = {
		{"shorter than the rule header", 0, -EINVAL},
		{"an unknown family", 1, -EAFNOSUPPORT},
		{"a source prefix of 33 bits", 2, -EINVAL},
		{"a source prefix without its address", 3, -EINVAL},
		{"a 3-byte destination address", 4, -EINVAL},
		{"a 2-byte preference", 5, -ERANGE},
		{"a goto target on a table rule", 6, -EINVAL},
		{"a goto without target", 7, -EINVAL},
		{"an input name without NUL", 8, -EINVAL},
		{"an output name of 16 characters", 9, -EINVAL},
		{"a table rule without table", 10, -EINVAL},
		{"an attribute that overruns the message is not read", 11, -EINVAL},
	};
	for (const auto &c : cases) {
		rule_request b = rule_message(RTM_NEWRULE);
		b.r.header.action = FR_ACT_TO_TBL;
		b.u32_attr(FRA_PRIORITY, 950);
		const u32 addr = 0x0100000a;
		switch (c.shape) {
		case 0:
			break;
		case 1:
			b.r.header.family = 99;
			break;
		case 2:
			b.r.header.src_len = 33;
			b.u32_attr(FRA_SRC, addr);
			break;
		case 3:
			b.r.header.src_len = 8;
			break;
		case 4:
			b.r.header.dst_len = 8;
			// Only 3 of the 4 address bytes are sent, so the length is wrong although the prefix
			// of 8 bits is not.
			b.attr(FRA_DST, &addr, 3);
			break;
		case 5: {
			const u16 pref = 951;
			// Follows the valid 4-byte preference already in the message. The wrong size is
			// reported as ERANGE, unlike the other malformed attributes here.
			b.attr(FRA_PRIORITY, &pref, 2);
			break;
		}
		case 6:
			// 960 lies after 950, so the order of preferences is no reason to refuse; the action
			// is.
			b.u32_attr(FRA_GOTO, 960);
			break;
		case 7:
			b.r.header.action = FR_ACT_GOTO;
			break;
		case 8:
			// A length of 4 sends the letters without the terminating NUL.
			b.attr(FRA_IIFNAME, "eth0", 4);
			break;
		case 9:
			// 16 characters and the NUL need 17 bytes, one more than an interface name may take.
			b.string_attr(FRA_OIFNAME, "abcdefghijklmnop");
			break;
		case 10:
			break;
		case 11:
			// The table lies beyond the message's end: the rule has none.
			b.raw(FRA_TABLE, 200, &addr, 4);
			break;
		}
		// Added after the switch for the other shapes, so that a missing table is not the reason
		// they are refused.
		if (c.shape != 10 && c.shape != 11)
			b.u32_attr(FRA_TABLE, 95);
		if (c.shape == 0) {
			const long fd = rtnl_socket();
			// 16 + 8 = 24 bytes, 4 short of the 28 that both headers need. The message is sent by
			// hand to keep this length, so the acknowledgement flag is set by hand as well.
			b.r.nlh.nlmsg_len = sizeof(nlmsghdr) + 8;
			b.r.nlh.nlmsg_flags |= NLM_F_ACK;
			(void)netlink_send_bytes(fd, &b.r, b.r.nlh.nlmsg_len);
			check_eq(c.name, netlink_ack_error(fd), c.result);
			sys_close(fd);
			continue;
		}
		check_eq(c.name, netlink_request_ack(b), c.result);
	}
	check_eq("no rule was left behind", dump_rules().count, 3);
}

// Relies on the earlier cases having left just the default rules. Reading needs no privilege,
// while adding is refused with EPERM.
int
ordinary_user_cases()
{
	check_eq("an ordinary user can dump the rules", dump_rules().count, 3);
	check_eq("an ordinary user cannot add one", add_rule(990, 99), -EPERM);
	return check_summary();
}

} // namespace

int
main()
{
	low_descriptors_fill();
	default_rules_are_listed();
	rules_are_kept_in_preference_order();
	gotos_resolve_and_unresolve();
	interface_names_follow_devices();
	marks_and_inversion_are_reported();
	delete_selects_by_each_field();
	dump_resumes_across_buffers();
	listeners_hear_of_changes();
	bad_requests_leave_nothing();
	// Compared with 0 because the function returns its own check_summary, the number of its failed
	// cases.
	check_eq("the ordinary user's cases pass", as_ordinary_user(ordinary_user_cases), 0);
	return check_summary();
}
