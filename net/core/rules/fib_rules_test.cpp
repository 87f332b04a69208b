// Policy rules: registration refuses incomplete templates and second families; the default
// preference; the lookup walk through a family whose rules are made with rule messages from
// a kernel netlink socket (marks and masks, input interfaces, inversion, gotos, no-ops,
// suppression, tables that continue the walk, references); interface names following
// device registration; and the test program that drives the test family from user space.
#include <kernel/errno.h>
#include <kernel/ktest.h>
#include <kernel/net/core/fib_rules.h>
#include <kernel/net/core/flow.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/netlink/netlink.h>
#include <kernel/net/netlink/rtnl_lock.h>
#include <kernel/net/core/socket.h>
#include <ktest/net_test_device.h>
#include <ktest/user_program_check.h>
#include <lib/byteorder.h>
#include <lib/err.h>
#include <lib/netlink.h>
#include <lib/string.h>
#include <uapi/netlink/fib_rules.h>
#include <uapi/netlink/netlink.h>
#include <uapi/netlink/rtnetlink.h>
#include <uapi/net/socket.h>

#include "fib_rules_test_family.h"

// The walk tests share one path: suite_family_fixture registers a copy of the test family's
// template under its own number and adds the default rules, rule_client sends RTM_NEWRULE messages
// to it and returns the acknowledged error, and the test then calls fib_rules_lookup directly with
// a hand-made flow. What the rule tables hold is simulated by fib_rules_test_tables, passed
// through lookup_arg. Registering and unregistering in the fixture hold the rtnl lock, which is
// dropped before the client is opened and sends. The remaining tests work on registration itself
// or run the user program against the family registered at boot.
extern "C" const kernel::u8 user_program_fib_rules[], user_program_fib_rules_end[];

namespace kernel {

namespace {

// Has to fit the u8 family field into which request() narrows it, and to differ from every
// registered family, as a second one is refused with -EEXIST.
constexpr int suite_family = 126;

int
sink_xmit(sk_buff *skb, net_device *)
{
	// Returning NETDEV_TX_OK means the driver has taken the buffer, so it must be freed here or it
	// would leak.
	kfree_skb(skb);
	return NETDEV_TX_OK;
}

const netdev_operations sink_ops = {.start_xmit = sink_xmit};

// A name with %d gets its number at registration, so callers read the final name from dev->name. A
// device that fails to register is freed here, and null covers both failures.
net_device *
test_device_register(const char *name)
{
	net_device *dev = alloc_netdev(0, name, NET_NAME_UNKNOWN, plain_test_link_setup<&sink_ops>);
	if (dev && register_netdev(dev)) {
		free_netdev(dev);
		return nullptr;
	}
	return dev;
}

void
test_device_unregister(net_device *dev)
{
	unregister_netdev(dev);
	free_netdev(dev);
}

// One rule as a request describes it; zero fields send no attribute.
struct rule_spec {
	u32 pref;
	u32 table;
	u8 action = FR_ACT_TO_TBL;
	u32 mark = 0;
	u32 mask = 0;
	u32 flags = 0;
	u8 src_len = 0;
	u32 src = 0;	// host order
	u32 goto_pref = 0;
	const char *iif = nullptr;
	// -1 stands for no limit because 0 is a real one: it refuses results found through a route of
	// prefix length 0.
	int suppress_prefix = -1;
};

// A kernel netlink socket that sends rule requests and reads their acknowledgements.
struct rule_client {
	// Stays null until open() succeeds, which is how the fixture's destructor knows whether there
	// is a socket to close.
	socket *sock = nullptr;
	u32 seq = 0;

	bool open() { return sock_create_kern(AF_NETLINK, SOCK_RAW, NETLINK_ROUTE, &sock) == 0; }
	void close() { sock_release(sock); }

	// Appends one attribute at *len. nla_len leaves out the padding while *len moves on by the
	// aligned size: "frk9" with its terminator is 5 bytes, so nla_len is 9 and *len grows by 12.
	// The padding bytes are zero because the caller's buffer starts cleared.
	static void put(u8 *buf, int *len, u16 type, const void *data, int n)
	{
		auto *a = reinterpret_cast<netlink_attr *>(buf + *len);
		a->nla_type = type;
		a->nla_len = u16(NLA_HDRLEN + n);
		memcpy(buf + *len + NLA_HDRLEN, data, size_t(n));
		*len += NLA_ALIGN(a->nla_len);
	}

	// The acknowledgement's error of the request, or 1 when none came.
	int request(u16 type, int family, const rule_spec &r)
	{
		// Large enough for a request with every attribute: 28 bytes of headers, seven 8-byte
		// attributes and 20 bytes for a name of IFNAMSIZ make 104.
		alignas(4) u8 buf[256] = {};
		auto *nlh = reinterpret_cast<nlmsghdr *>(buf);
		auto *frh = reinterpret_cast<fib_rule_hdr *>(buf + NLMSG_HDRLEN);
		frh->family = u8(family);
		frh->action = r.action;
		frh->flags = r.flags;
		frh->src_len = r.src_len;
		int len = NLMSG_HDRLEN + int(sizeof(fib_rule_hdr));
		put(buf, &len, FRA_PRIORITY, &r.pref, 4);
		if (r.table)
			put(buf, &len, FRA_TABLE, &r.table, 4);
		if (r.mark)
			put(buf, &len, FRA_FWMARK, &r.mark, 4);
		if (r.mask)
			put(buf, &len, FRA_FWMASK, &r.mask, 4);
		if (r.src_len) {
			// Only the address travels in network order; preference, table, mark and mask are sent
			// in host order.
			const u32 src = cpu_to_be32(r.src);
			put(buf, &len, FRA_SRC, &src, 4);
		}
		if (r.goto_pref)
			put(buf, &len, FRA_GOTO, &r.goto_pref, 4);
		if (r.iif)
			put(buf, &len, FRA_IIFNAME, r.iif, int(strlen(r.iif) + 1));
		if (r.suppress_prefix != -1)
			put(buf, &len, FRA_SUPPRESS_PREFIXLEN, &r.suppress_prefix, 4);
		nlh->nlmsg_len = u32(len);
		nlh->nlmsg_type = type;
		// NLM_F_ACK asks for an answer on success too, so an accepted rule yields an nlmsgerr with
		// error 0 instead of silence.
		nlh->nlmsg_flags = u16(NLM_F_REQUEST | NLM_F_ACK);
		nlh->nlmsg_seq = ++seq;
		sockaddr_nl kernel_addr = {.nl_family = AF_NETLINK};
		msghdr msg = {.msg_name = &kernel_addr, .msg_namelen = sizeof(kernel_addr)};
		kvec vec = {buf, size_t(len)};
		// 1 can be mistaken neither for success (0) nor for a negative errno from the kernel.
		if (kernel_sendmsg(sock, &msg, &vec, 1, size_t(len)) != len)
			return 1;
		return ack();
	}

	// Does not wait: the answer has to be queued by the time the send returns, otherwise the
	// receive fails and the result is 1.
	int ack()
	{
		// Static, so it takes no stack, but all clients share it: two requests must not run at the
		// same time.
		alignas(4) static u8 reply[1024];
		msghdr msg = {};
		kvec vec = {reply, sizeof(reply)};
		const int got = kernel_recvmsg(sock, &msg, &vec, 1, sizeof(reply), MSG_DONTWAIT);
		auto *nlh = reinterpret_cast<nlmsghdr *>(reply);
		// The cast keeps the comparison signed. Against an unsigned size, a negative receive error
		// would look like a huge length and pass.
		if (got < int(NLMSG_HDRLEN + sizeof(nlmsgerr)) || nlh->nlmsg_type != NLMSG_ERROR)
			return 1;
		return static_cast<nlmsgerr *>(nlmsg_data(nlh))->error;
	}
};

// A family of the suite's own with the three default rules, and a client for it.
struct suite_family_fixture {
	fib_rules_family_ops *ops = nullptr;
	rule_client client;

	// May fail half way. Whatever was done by then shows in ops and client.sock, and the
	// destructor undoes just that.
	bool setup()
	{
		fib_rules_family_ops tmpl = fib_rules_test_template;
		tmpl.family = suite_family;
		rtnl_lock();
		ops = fib_rules_register(&tmpl, &init_net);
		// An error pointer becomes null, so that the destructor and the tests need only one check.
		if (IS_ERR(ops))
			ops = nullptr;
		const bool ok = ops && !fib_rules_test_add_defaults(ops);
		rtnl_unlock();
		return ok && client.open();
	}
	~suite_family_fixture()
	{
		if (client.sock)
			client.close();
		if (ops) {
			rtnl_lock();
			fib_rules_unregister(ops);
			rtnl_unlock();
		}
	}
	int add(const rule_spec &r) { return client.request(RTM_NEWRULE, suite_family, r); }
};

// Stands in where an action is required for registration but no lookup is made.
int
no_action(policy_rule *, flow_key *, int, lookup_arg *)
{
	return 0;
}

} // namespace

// The spoiled templates keep the number of the family registered at boot and still expect -EINVAL,
// so the template has to be checked before the search for a duplicate. Only the last, unspoiled
// case gets as far as -EEXIST.
KTEST(fib_rules, registration_refuses_incomplete_templates_and_second_families)
{
	struct {
		const char *name;
		void (*spoil)(fib_rules_family_ops *ops);
		long error;
	} const cases[] = {
		{"a rule smaller than the head",
		 [](fib_rules_family_ops *o) { o->rule_bytes = sizeof(policy_rule) - 1; }, -EINVAL},
		{"no match", [](fib_rules_family_ops *o) { o->match = nullptr; }, -EINVAL},
		{"no configure", [](fib_rules_family_ops *o) { o->configure = nullptr; }, -EINVAL},
		{"no compare", [](fib_rules_family_ops *o) { o->compare = nullptr; }, -EINVAL},
		{"no fill", [](fib_rules_family_ops *o) { o->fill = nullptr; }, -EINVAL},
		{"no action", [](fib_rules_family_ops *o) { o->action = nullptr; }, -EINVAL},
		{"the test family again", [](fib_rules_family_ops *) {}, -EEXIST},
	};
	for (const auto &c : cases) {
		fib_rules_family_ops tmpl = fib_rules_test_template;
		c.spoil(&tmpl);
		fib_rules_family_ops *ops = fib_rules_register(&tmpl, &init_net);
		if (!IS_ERR(ops) || PTR_ERR(ops) != c.error)
			ktest_fail(ktest_self, __FILE__, __LINE__, "%s: %ld", c.name,
				   IS_ERR(ops) ? PTR_ERR(ops) : 0);
		// A registration that should have failed is undone, so that it cannot change the outcome
		// of later cases.
		if (!IS_ERR(ops)) {
			rtnl_lock();
			fib_rules_unregister(ops);
			rtnl_unlock();
		}
	}
}

KTEST(fib_rules, default_preference_is_below_the_second_rule)
{
	fib_rules_family_ops tmpl = fib_rules_test_template;
	tmpl.family = suite_family;
	tmpl.action = no_action;
	// Held to the end of the test: registering, adding rules, reading preferences and
	// unregistering all happen under it.
	rtnl_guard guard;
	fib_rules_family_ops *ops = fib_rules_register(&tmpl, &init_net);
	KTEST_EXPECT(!IS_ERR(ops));
	if (!IS_ERR(ops)) {
		KTEST_EXPECT_EQ(fib_default_rule_pref(ops), 0u);
		KTEST_EXPECT_EQ(fib_default_rule_add(ops, 0, 255, 0), 0);
		KTEST_EXPECT_EQ(fib_default_rule_pref(ops), 0u);
		KTEST_EXPECT_EQ(fib_default_rule_add(ops, 0, 254, 0), 0);
		KTEST_EXPECT_EQ(fib_default_rule_pref(ops), 0u);	// the second is at 0
		fib_rules_unregister(ops);
	}
	// The same number registers again, which also shows that unregistering gave it up.
	ops = fib_rules_register(&tmpl, &init_net);
	KTEST_EXPECT(!IS_ERR(ops));
	if (!IS_ERR(ops)) {
		KTEST_EXPECT_EQ(fib_rules_test_add_defaults(ops), 0);
		// The defaults sit at 0, 32766 and 32767; one below the second is 32765.
		KTEST_EXPECT_EQ(fib_default_rule_pref(ops), 32765u);
		fib_rules_unregister(ops);
	}
}

KTEST(fib_rules, lookup_walks_the_rules_in_order)
{
	suite_family_fixture f;
	KTEST_EXPECT(f.setup());
	net_device *dev = test_device_register("frk%d");
	KTEST_EXPECT(dev != nullptr);
	// The fixture does not own the device, so an early return has to unregister it here.
	if (!f.ops || !dev) {
		if (dev)
			test_device_unregister(dev);
		return;
	}
	char name[IFNAMSIZ];
	memcpy(name, dev->name, IFNAMSIZ);
	// Rules are added in this order, so the goto at 140 names 160 before that rule exists and is
	// resolved later. Rule 150 matches the same sources as 140 and would win if the jump failed.
	// Rule 130 catches every source outside 10/8, which is why the flows aimed past it use 10.x
	// addresses.
	const rule_spec rules[] = {
		{.pref = 100, .table = 10, .mark = 0x10},
		{.pref = 110, .table = 11, .mark = 0x10, .mask = 0xf0},
		{.pref = 120, .table = 12, .iif = name},
		{.pref = 130, .table = 13, .flags = FIB_RULE_INVERT, .src_len = 8, .src = 0x0a000000},
		{.pref = 140, .table = 0, .action = FR_ACT_GOTO, .src_len = 16, .src = 0x0a010000,
		 .goto_pref = 160},
		{.pref = 145, .table = 0, .action = FR_ACT_GOTO, .src_len = 16, .src = 0x0a050000,
		 .goto_pref = 147},	// never resolved: skipped
		{.pref = 150, .table = 15, .src_len = 16, .src = 0x0a010000},
		{.pref = 160, .table = 16, .action = FR_ACT_PROHIBIT, .src_len = 16, .src = 0x0a010000},
		{.pref = 170, .table = 0, .action = FR_ACT_NOP, .src_len = 16, .src = 0x0a020000},
		{.pref = 180, .table = 18, .src_len = 16, .src = 0x0a030000, .suppress_prefix = 0},
		{.pref = 190, .table = 250, .src_len = 16, .src = 0x0a040000},
	};
	for (const rule_spec &r : rules)
		KTEST_EXPECT_EQ(f.add(r), 0);

	struct {
		const char *name;
		u32 mark;
		bool from_dev;
		u32 src;
		int result;
		// 0 where the action fails before it stores a table, as the prohibit rule does.
		u32 table;
		u32 pref;
	} const flows[] = {
		{"mark 0x10 takes the exact-mark rule", 0x10, false, 0x0a090909, 0, 10, 100},
		{"mark 0x13 takes the masked rule", 0x13, false, 0x0a090909, 0, 11, 110},
		{"mark 0x23 matches neither", 0x23, false, 0x0a090909, 0, 254, 32766},
		{"the input device takes its rule", 0, true, 0x0a090909, 0, 12, 120},
		{"outside 10/8 takes the inverted rule", 0, false, 0xc0000201, 0, 13, 130},
		{"10.1/16 jumps over 150 to the prohibit rule", 0, false, 0x0a010203, -EACCES, 0, 160},
		{"an unresolved goto is passed", 0, false, 0x0a050001, 0, 254, 32766},
		{"a no-op rule is passed", 0, false, 0x0a020001, 0, 254, 32766},
		{"a suppressed result is passed", 0, false, 0x0a030001, 0, 254, 32766},
		{"an empty table goes on", 0, false, 0x0a040001, 0, 254, 32766},
	};
	const u32 empty[] = {255, 250};
	// Prefix length 0 makes every route found a default route. Rule 180 refuses it, as 0 <= 0, and
	// the walk goes on to 254; the other rules set no limit.
	fib_rules_test_tables tables = {empty, 2, 0};
	for (const auto &c : flows) {
		flow_key fl = {};
		fl.common.mark = c.mark;
		fl.common.iif = c.from_dev ? dev->ifindex : 1;
		fl.u.ip4.saddr = cpu_to_be32(c.src);
		fib_rules_test_result res = {};
		lookup_arg arg = {.lookup_ptr = &tables, .result = &res, .rule = nullptr, .flags = 0};
		const int err = fib_rules_lookup(f.ops, &fl, 0, &arg);
		// With no deciding rule this is a value that no expected preference equals, so the case
		// fails instead of reading a null rule.
		const u32 pref = arg.rule ? arg.rule->pref : ~0u;
		const int refs = arg.rule ? atomic_read(&arg.rule->refs) : 0;
		// Two references: the family's list holds one and the lookup took the other.
		if (err != c.result || res.table != c.table || pref != c.pref || refs != 2)
			ktest_fail(ktest_self, __FILE__, __LINE__,
				   "%s: %d table %u pref %u refs %d", c.name, err, res.table, pref,
				   refs);
		// Five flows end at rule 32766; without this put the second of them would count three
		// references.
		if (arg.rule)
			fib_rule_put(arg.rule);
	}

	// Told not to, the lookup takes no reference; with every table empty nothing decides.
	flow_key fl = {};
	fl.u.ip4.saddr = cpu_to_be32(0x0a090909);
	fib_rules_test_result res = {};
	lookup_arg arg = {.lookup_ptr = &tables, .result = &res, .rule = nullptr,
			  .flags = FIB_LOOKUP_NOREF};
	KTEST_EXPECT_EQ(fib_rules_lookup(f.ops, &fl, 0, &arg), 0);
	KTEST_EXPECT(arg.rule && atomic_read(&arg.rule->refs) == 1);
	// This flow matches only the three default rules, whose tables are all listed, so each answers
	// -EAGAIN and the walk runs off the end with -ESRCH.
	const u32 all[] = {255, 254, 253, 250};
	fib_rules_test_tables none = {all, 4, 0};
	arg = {.lookup_ptr = &none, .result = &res, .rule = nullptr, .flags = 0};
	KTEST_EXPECT_EQ(fib_rules_lookup(f.ops, &fl, 0, &arg), -ESRCH);
	KTEST_EXPECT(arg.rule == nullptr);
	test_device_unregister(dev);
}

KTEST(fib_rules, interface_names_follow_registration)
{
	suite_family_fixture f;
	KTEST_EXPECT(f.setup());
	if (!f.ops)
		return;
	KTEST_EXPECT_EQ(f.add({.pref = 200, .table = 20, .iif = "frk9"}), 0);
	// The list is sorted by preference (0, 200, 32766, 32767), so the second entry is the new
	// rule.
	policy_rule *rule = list_entry(f.ops->rules_list.next->next, policy_rule, list);
	KTEST_EXPECT_EQ(rule->pref, 200u);
	// The rule is accepted although no device has that name; until one registers, its index is -1
	// and it matches no flow.
	KTEST_EXPECT_EQ(rule->iif_index, -1);

	const u32 empty[] = {255};
	fib_rules_test_tables tables = {empty, 1, 0};
	// Returns the table the walk settled on. Table 255 is empty, so rule 0 is passed and the
	// answer is 20 from the new rule or 254 from the default.
	auto table_for_iif = [&](int iif) {
		flow_key fl = {};
		fl.common.iif = iif;
		fib_rules_test_result res = {};
		lookup_arg arg = {.lookup_ptr = &tables, .result = &res, .rule = nullptr,
				  .flags = FIB_LOOKUP_NOREF};
		(void)fib_rules_lookup(f.ops, &fl, 0, &arg);
		return res.table;
	};
	net_device *dev = test_device_register("frk9");
	KTEST_ASSERT(dev != nullptr);
	KTEST_EXPECT_EQ(rule->iif_index, dev->ifindex);
	KTEST_EXPECT_EQ(table_for_iif(dev->ifindex), 20u);
	KTEST_EXPECT_EQ(table_for_iif(1), 254u);
	// Saved because the device is freed before the last lookup, which shows that the old index no
	// longer matches.
	const int index = dev->ifindex;
	test_device_unregister(dev);
	KTEST_EXPECT_EQ(rule->iif_index, -1);
	KTEST_EXPECT_EQ(table_for_iif(index), 254u);
}

KTEST(fib_rules, user_program_passes_every_case)
{
	// The program renames this device and back; it is never up.
	net_device *dev = test_device_register("frt0");
	KTEST_EXPECT(dev != nullptr);
	const u32 mark = user_program_expect_passes(ktest_self, user_program_fib_rules,
						    user_program_fib_rules_end, 1500);
	// Beyond the overall verdict, the rename case must have logged its own success, which needs
	// the device registered above.
	KTEST_EXPECT(ktest_logged_since(mark, "ok frt1 becomes frt0 again"));
	if (dev)
		test_device_unregister(dev);
}

} // namespace kernel
