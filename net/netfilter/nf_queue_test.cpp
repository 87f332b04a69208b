// Queueing from the hooks' side: the test backend keeps what a queue verdict hands it, the
// cases reinject it with a verdict, unregister the queueing hook or take the device down,
// and check that the traversal resumed where it should and that every device and module
// reference came back. The packets arrive on a registered test device.
#include <kernel/errno.h>
#include <kernel/ktest.h>
#include <kernel/mm/gfp.h>
#include <kernel/module/module.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/netfilter/netfilter.h>
#include <kernel/net/netlink/rtnl_lock.h>
#include <kernel/net/sched/sch_generic.h>
#include <kernel/net/core/skbuff.h>
#include <lib/string.h>
#include <ktest/net_test_device.h>

#include "nf_test_components.h"

namespace kernel {

namespace {

constexpr unsigned hooknum = NF_INET_PRE_ROUTING;

int
sink_xmit(sk_buff *skb, net_device *)
{
	consume_skb(skb);
	return NETDEV_TX_OK;
}

const netdev_operations sink_ops = {.start_xmit = sink_xmit};

// A registered, open test device with the backend installed, and the hooks 'a' (giving
// the case's verdict) and 'b' (accepting) behind it; all undone at the end of the scope.
struct queue_fixture {
	net_device *dev = nullptr;
	nf_test_hook a, b;
	int base_refs = 0;
	bool ready = false;

	explicit queue_fixture(u32 verdict)
	{
		nf_test_hook_init(&a, 'a', hooknum, 0, verdict);
		nf_test_hook_init(&b, 'b', hooknum, 10, NF_ACCEPT);
		dev = alloc_netdev(0, "ktnf%d", NET_NAME_UNKNOWN, plain_test_link_setup<&sink_ops>);
		if (!dev)
			return;
		if (register_netdev(dev)) {
			free_netdev(dev);
			dev = nullptr;
			return;
		}
		rtnl_lock();
		const int opened = dev_open(dev);
		rtnl_unlock();
		base_refs = netdev_refcnt_read(dev);
		ready = !opened && !nf_test_queue_register() && !nf_register_hook(&a.reg) &&
			!nf_register_hook(&b.reg);
	}
	~queue_fixture()
	{
		if (!dev)
			return;
		nf_unregister_hook(&b.reg);
		nf_unregister_hook(&a.reg);
		nf_test_queue_unregister();
		unregister_netdev(dev);	// waits for every reference a record kept
		free_netdev(dev);
	}

	// A packet with mark through the hook point, arriving on the device.
	int
	send(u32 mark)
	{
		sk_buff *skb = alloc_skb(128, GFP_KERNEL);
		if (!skb)
			return -ENOMEM;
		memset(skb_put(skb, 64), 0, 64);
		skb->mark = mark;
		skb->dev = dev;
		return NF_HOOK(NFPROTO_IPV4, hooknum, skb, dev, nullptr, nf_test_okfn);
	}
};

} // namespace

KTEST(netfilter, a_queued_packet_holds_its_device_until_reinjected)
{
	queue_fixture f(NF_QUEUE_NR(5));
	KTEST_ASSERT(f.ready);
	nf_test_trace_reset();
	KTEST_EXPECT_EQ(f.send(0x1234), 0);
	KTEST_EXPECT_EQ(nf_test_queue_length(), 1u);
	KTEST_EXPECT_EQ(nf_test_queue_last_number(), 5u);
	const nf_queue_entry *e = nf_test_queue_first();
	KTEST_EXPECT(e && e->indev == f.dev && e->pf == NFPROTO_IPV4 && e->hook == hooknum);
	KTEST_EXPECT(e && *reinterpret_cast<const u32 *>(e->route_key) == 0x1234);
	KTEST_EXPECT(e && e->size == sizeof(nf_queue_entry) + sizeof(u32));
	KTEST_EXPECT_EQ(netdev_refcnt_read(f.dev), f.base_refs + 1);
	nf_test_queue_reinject_first(NF_ACCEPT);
	KTEST_EXPECT_STREQ(nf_test_trace, "ab");
	KTEST_EXPECT_EQ(nf_test_okfn_calls, 1);
	KTEST_EXPECT_EQ(netdev_refcnt_read(f.dev), f.base_refs);
}

// The verdict a reader gives: what runs after it and whether the packet goes on.
KTEST(netfilter, reinjection_resumes_after_the_queueing_hook)
{
	struct reinject_case {
		const char *name;
		u32 verdict;
		bool reroute_fails;
		const char *trace;	// after the queueing run's "a"
		int okfn_calls;
	};
	const reinject_case cases[] = {
		{"accept", NF_ACCEPT, false, "ab", 1},
		{"stop", NF_STOP, false, "a", 1},
		{"drop", NF_DROP, false, "a", 0},
		{"unknown", 0x66, false, "a", 0},
		{"repeat", NF_REPEAT, false, "aab", 1},
		{"accept_when_rerouting_fails", NF_ACCEPT, true, "a", 0},
		{"queue_again", NF_QUEUE_NR(9), false, "a", 0},
	};
	for (const reinject_case &c : cases) {
		queue_fixture f(NF_QUEUE_NR(1));
		KTEST_ASSERT(f.ready);
		nf_test_trace_reset();
		(void)f.send(0);
		f.a.verdict = NF_ACCEPT;	// when it runs again
		nf_test_reroute_fails = c.reroute_fails;
		nf_test_queue_reinject_first(c.verdict);
		const unsigned queued = nf_test_queue_length();
		const bool again = c.verdict == NF_QUEUE_NR(9);
		if (strcmp(nf_test_trace, c.trace) || nf_test_okfn_calls != c.okfn_calls ||
		    queued != (again ? 1u : 0u) ||
		    (again && nf_test_queue_last_number() != 9) ||
		    netdev_refcnt_read(f.dev) != f.base_refs + (again ? 1 : 0))
			ktest_fail(ktest_self, __FILE__, __LINE__,
				   "%s: trace \"%s\", continuation %d, queued %u", c.name,
				   nf_test_trace, nf_test_okfn_calls, queued);
	}
}

// A hook whose module is going away cannot queue: the traversal goes on behind it.
KTEST(netfilter, a_hook_of_a_departing_module_is_passed_over)
{
	queue_fixture f(NF_QUEUE_NR(2));
	KTEST_ASSERT(f.ready);
	module departing = {};
	strlcpy(departing.name, "departing", sizeof departing.name);
	f.a.reg.owner = &departing;
	nf_test_trace_reset();
	KTEST_EXPECT_EQ(f.send(0), NF_TEST_OKFN_RESULT);
	KTEST_EXPECT_STREQ(nf_test_trace, "ab");
	KTEST_EXPECT_EQ(nf_test_queue_length(), 0u);
	f.a.reg.owner = nullptr;
}

// Whatever a hook still has queued goes with it, and so does what waits for a device that
// goes down; either way no reference is left (the fixture's unregistration would wait).
KTEST(netfilter, unregistration_and_device_down_flush_the_queue)
{
	{
		queue_fixture f(NF_QUEUE_NR(0));
		KTEST_ASSERT(f.ready);
		nf_test_trace_reset();
		(void)f.send(0);
		(void)f.send(0);
		KTEST_EXPECT_EQ(nf_test_queue_length(), 2u);
		nf_unregister_hook(&f.a.reg);
		KTEST_EXPECT_EQ(nf_test_queue_length(), 0u);
		KTEST_EXPECT_EQ(nf_test_okfn_calls, 0);
		KTEST_EXPECT_EQ(netdev_refcnt_read(f.dev), f.base_refs);
		KTEST_EXPECT_EQ(nf_register_hook(&f.a.reg), 0);
	}
	queue_fixture f(NF_QUEUE_NR(0));
	if (!f.ready)
		return;
	(void)f.send(0);
	KTEST_EXPECT_EQ(nf_test_queue_length(), 1u);
	rtnl_lock();
	(void)dev_close(f.dev);
	rtnl_unlock();
	KTEST_EXPECT_EQ(nf_test_queue_length(), 0u);
	KTEST_EXPECT_EQ(netdev_refcnt_read(f.dev), f.base_refs);
}

} // namespace kernel
