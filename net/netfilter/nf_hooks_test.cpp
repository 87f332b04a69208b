// Hook traversal from the protocols' side: test hooks on family 2 give the verdicts each case
// sets, the trace shows which ran in what order, and the packet's holder count shows whether
// the traversal kept, freed or handed it on. Every case unregisters its hooks and frees its
// packets.
#include <kernel/errno.h>
#include <kernel/ktest.h>
#include <kernel/mm/gfp.h>
#include <kernel/net/netfilter/netfilter.h>
#include <kernel/net/core/skbuff.h>
#include <lib/string.h>

#include "nf_test_components.h"

namespace kernel {

namespace {

constexpr unsigned hooknum = NF_INET_LOCAL_IN;

sk_buff *
test_packet()
{
	sk_buff *skb = alloc_skb(128, GFP_KERNEL);
	if (skb)
		memset(skb_put(skb, 64), 0, 64);
	return skb;
}

// The packet through the hook point with one more holder kept, so that what the traversal
// did to it can be read afterwards: the result, and the holders left on it.
struct hook_run {
	int ret;
	int refs_left;
};

hook_run
run_hook_point(sk_buff *skb)
{
	nf_test_trace_reset();
	(void)skb_get(skb);
	hook_run run;
	run.ret = NF_HOOK(NFPROTO_IPV4, hooknum, skb, nullptr, nullptr, nf_test_okfn);
	run.refs_left = atomic_read(&skb->refs);
	kfree_skb(skb);
	return run;
}

} // namespace

KTEST(netfilter, hooks_run_by_priority_then_registration_order)
{
	nf_test_hook h[4];
	nf_test_hook_init(&h[0], 'A', hooknum, 0, NF_ACCEPT);
	nf_test_hook_init(&h[1], 'B', hooknum, 0, NF_ACCEPT);
	nf_test_hook_init(&h[2], 'C', hooknum, 100, NF_ACCEPT);
	nf_test_hook_init(&h[3], 'D', hooknum, -100, NF_ACCEPT);
	for (auto &hook : h)
		KTEST_EXPECT_EQ(nf_register_hook(&hook.reg), 0);
	sk_buff *skb = test_packet();
	KTEST_EXPECT(skb);
	if (skb) {
		const hook_run run = run_hook_point(skb);
		KTEST_EXPECT_STREQ(nf_test_trace, "DABC");
		KTEST_EXPECT_EQ(run.ret, NF_TEST_OKFN_RESULT);
		KTEST_EXPECT_EQ(nf_test_okfn_calls, 1);
	}
	// A caller passing a higher threshold skips the hooks below it.
	if ((skb = test_packet())) {
		nf_test_trace_reset();
		KTEST_EXPECT_EQ(nf_hook_thresh(NFPROTO_IPV4, hooknum, skb, nullptr, nullptr,
					       nf_test_okfn, 50),
				1);
		KTEST_EXPECT_STREQ(nf_test_trace, "C");
		kfree_skb(skb);
	}
	for (auto &hook : h)
		nf_unregister_hook(&hook.reg);
	KTEST_EXPECT(list_empty(&nf_hooks[NFPROTO_IPV4][hooknum]));
}

// One hook 'a' with the verdict of the case, then 'b' accepting behind it.
KTEST(netfilter, each_verdict_gives_its_result_and_owner)
{
	struct verdict_case {
		const char *name;
		u32 verdict;
		int repeats;
		int ret;
		const char *trace;
		int okfn_calls;
		int refs_left;	// 1: released by the path or the continuation; 2: kept
	};
	const verdict_case cases[] = {
		{"accept", NF_ACCEPT, 0, NF_TEST_OKFN_RESULT, "ab", 1, 1},
		{"accept_with_high_bits", 0x00070001, 0, NF_TEST_OKFN_RESULT, "ab", 1, 1},
		{"drop", NF_DROP, 0, -EPERM, "a", 0, 1},
		{"drop_with_error_13", NF_DROP_ERR(-13), 0, -13, "a", 0, 1},
		{"stolen", NF_STOLEN, 0, 0, "a", 0, 2},
		{"stop", NF_STOP, 0, NF_TEST_OKFN_RESULT, "a", 1, 1},
		{"repeat_twice", NF_ACCEPT, 2, NF_TEST_OKFN_RESULT, "aaab", 1, 1},
		{"queue_without_backend", NF_QUEUE_NR(3), 0, 0, "a", 0, 1},
		{"queue_bypass_without_backend", NF_QUEUE_NR(3) | NF_VERDICT_FLAG_QUEUE_BYPASS, 0,
		 NF_TEST_OKFN_RESULT, "ab", 1, 1},
		{"unknown_low_byte", 0x47, 0, 0, "a", 0, 2},
	};
	for (const verdict_case &c : cases) {
		nf_test_hook a, b;
		nf_test_hook_init(&a, 'a', hooknum, 0, c.verdict);
		nf_test_hook_init(&b, 'b', hooknum, 10, NF_ACCEPT);
		a.repeats = c.repeats;
		KTEST_EXPECT_EQ(nf_register_hook(&a.reg), 0);
		KTEST_EXPECT_EQ(nf_register_hook(&b.reg), 0);
		sk_buff *skb = test_packet();
		if (skb) {
			const hook_run run = run_hook_point(skb);
			if (run.ret != c.ret || strcmp(nf_test_trace, c.trace) ||
			    nf_test_okfn_calls != c.okfn_calls || run.refs_left != c.refs_left)
				ktest_fail(ktest_self, __FILE__, __LINE__,
					   "%s: result %d, trace \"%s\", continuation %d, holders %d",
					   c.name, run.ret, nf_test_trace, nf_test_okfn_calls,
					   run.refs_left);
			// What the hook kept is the hook's to free.
			if (run.refs_left == 2)
				kfree_skb(skb);
		}
		nf_unregister_hook(&b.reg);
		nf_unregister_hook(&a.reg);
	}
}

KTEST(netfilter, registrations_outside_the_table_are_refused)
{
	nf_test_hook h;
	nf_test_hook_init(&h, 'x', NF_MAX_HOOKS, 0, NF_ACCEPT);
	KTEST_EXPECT_EQ(nf_register_hook(&h.reg), -EINVAL);
	nf_test_hook_init(&h, 'x', 0, 0, NF_ACCEPT);
	h.reg.pf = NFPROTO_NUMPROTO;
	KTEST_EXPECT_EQ(nf_register_hook(&h.reg), -EINVAL);
	// An array registers whole or not at all.
	nf_test_hook hs[2];
	nf_test_hook_init(&hs[0], 'a', hooknum, 0, NF_ACCEPT);
	nf_test_hook_init(&hs[1], 'b', NF_MAX_HOOKS, 0, NF_ACCEPT);
	nf_hook regs[2] = {hs[0].reg, hs[1].reg};
	KTEST_EXPECT_EQ(nf_register_hooks(regs, 2), -EINVAL);
	KTEST_EXPECT(list_empty(&nf_hooks[NFPROTO_IPV4][hooknum]));
}

KTEST(netfilter, make_writable_gives_private_linear_bytes)
{
	sk_buff *skb = test_packet();
	KTEST_ASSERT(skb);
	KTEST_EXPECT_EQ(skb_make_writable(skb, 65), 0);
	KTEST_EXPECT_EQ(skb_make_writable(skb, 64), 1);
	sk_buff *clone = skb_clone(skb, GFP_KERNEL);
	KTEST_EXPECT(clone);
	KTEST_EXPECT(skb_cloned(skb));
	KTEST_EXPECT_EQ(skb_make_writable(skb, 20), 1);
	KTEST_EXPECT(!skb_cloned(skb));
	KTEST_EXPECT(clone && !skb_cloned(clone));
	kfree_skb(clone);
	kfree_skb(skb);
}

} // namespace kernel
