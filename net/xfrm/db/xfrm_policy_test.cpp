// The policy database: indices, priority order across exact buckets and the inexact list,
// replacement, lookups by selector and index, flush, and a lookup compared with a plain
// scan of every policy while the tables grow.
#include <kernel/errno.h>
#include <kernel/ktest.h>
#include <kernel/net/core/flow.h>
#include <kernel/net/xfrm/xfrm.h>
#include <kernel/scope_exit.h>
#include <lib/byteorder.h>
#include <lib/prandom.h>
#include <uapi/net/in.h>

namespace kernel {

namespace {

constexpr u16 inet = 2;

// A main allow policy for traffic from src/slen to dst/dlen of proto (0 any).
xfrm_policy *
policy(xfrm_net *net, u32 dst, u8 dlen, u32 src, u8 slen, u32 priority, u8 proto = 0)
{
	xfrm_policy *p = xfrm_policy_alloc(net);
	if (!p)
		return nullptr;
	p->family = inet;
	p->selector.family = inet;
	p->selector.daddr.a4 = cpu_to_be32(dst);
	p->selector.prefixlen_d = dlen;
	p->selector.saddr.a4 = cpu_to_be32(src);
	p->selector.prefixlen_s = slen;
	p->selector.proto = proto;
	p->priority = priority;
	return p;
}

// Inserts p, handing the caller's reference to the tables' care.
int
insert(xfrm_net *net, int dir, xfrm_policy *p, bool excl = false)
{
	const int err = xfrm_policy_insert(net, dir, p, excl);
	if (err)
		p->dead = 1;
	xfrm_policy_put(p);
	// Growth is the resize work's: let it run as it would between insertions.
	if (work_pending(&net->policy_hash_work))
		flush_work(&net->policy_hash_work);
	return err;
}

flow_key
flow(u32 dst, u32 src, u8 proto = IPPROTO_UDP)
{
	flow_key fl;
	flow_key_ipv4_clear(&fl);
	fl.u.ip4.daddr = cpu_to_be32(dst);
	fl.u.ip4.saddr = cpu_to_be32(src);
	fl.common.proto = proto;
	return fl;
}

// The policy a lookup must find: the lowest priority among all that match.
xfrm_policy *
naive_lookup(xfrm_net *net, const flow_key *fl, int dir)
{
	xfrm_policy *best = nullptr, *p;
	list_for_each_entry(p, &net->policy_all, all)
		if (static_cast<int>(p->index & 7) == dir && p->type == XFRM_POLICY_TYPE_MAIN &&
		    xfrm_selector_matches_flow(&p->selector, fl, inet) &&
		    (!best || p->priority < best->priority))
			best = p;
	return best;
}

u32
lookup_index(xfrm_net *net, const flow_key &fl, int dir)
{
	xfrm_policy *p = xfrm_policy_lookup_bytype(net, XFRM_POLICY_TYPE_MAIN, &fl, inet, dir);
	if (!p)
		return 0;
	const u32 idx = p->index;
	xfrm_policy_put(p);
	return idx;
}

} // namespace

// First in the image: nothing has drawn an index before.
KTEST(xfrm_policy, indices_carry_the_direction_and_step_by_8)
{
	xfrm_net net{};
	KTEST_ASSERT_EQ(xfrm_net_init(&net), 0);
	scope_exit fini([&] { xfrm_net_fini(&net); });
	// The generator is shared by every namespace (and the policies of earlier cases).
	u32 first = 0;
	for (u32 i = 0; i < 3; i++) {
		xfrm_policy *p = policy(&net, 0xc0000200 + i, 32, 0, 0, 0);
		KTEST_ASSERT(p);
		KTEST_ASSERT_EQ(insert(&net, XFRM_POLICY_OUT, p), 0);
		if (!i)
			first = p->index;
		KTEST_EXPECT_EQ(p->index, first + 8 * i);
	}
	KTEST_EXPECT_EQ(first & 7, u32(XFRM_POLICY_OUT));
	xfrm_policy *in = policy(&net, 0xc0000200, 32, 0, 0, 0);
	KTEST_ASSERT(in);
	KTEST_ASSERT_EQ(insert(&net, XFRM_POLICY_IN, in), 0);
	KTEST_EXPECT_EQ(in->index & 7, 0u);
	KTEST_EXPECT(in->index != 0);
	// A requested index is used when free.
	xfrm_policy *fwd = policy(&net, 0xc0000200, 32, 0, 0, 0);
	KTEST_ASSERT(fwd);
	fwd->index = 8002;
	KTEST_ASSERT_EQ(insert(&net, XFRM_POLICY_FWD, fwd), 0);
	KTEST_EXPECT_EQ(fwd->index, 8002u);
	xfrm_spd_counts si;
	xfrm_spd_getinfo(&net, &si);
	KTEST_EXPECT_EQ(si.incnt, 1u);
	KTEST_EXPECT_EQ(si.outcnt, 3u);
	KTEST_EXPECT_EQ(si.fwdcnt, 1u);
	KTEST_EXPECT_EQ(si.spdhmcnt, 1048576u);
}

KTEST(xfrm_policy, the_lowest_priority_wins_across_exact_and_inexact)
{
	xfrm_net net{};
	KTEST_ASSERT_EQ(xfrm_net_init(&net), 0);
	scope_exit fini([&] { xfrm_net_fini(&net); });
	const u32 host = 0xc6336407, peer = 0xc0000201;
	struct {
		u32 dst;
		u8 dlen;
		u32 priority;
		u8 proto;
	} const rules[] = {
		{host, 32, 50, 0},		// exact
		{0xc6336400, 24, 40, 0},	// inexact, better
		{0, 0, 40, 0},			// inexact, equal: the older one stays first
		{host, 32, 30, IPPROTO_TCP},	// exact, best, TCP only
		{0xc6336400, 24, 60, 0},	// a replacement candidate, worse
	};
	u32 idx[5];
	for (unsigned i = 0; i < 5; i++) {
		xfrm_policy *p = policy(&net, rules[i].dst, rules[i].dlen, peer, 32, rules[i].priority,
					rules[i].proto);
		KTEST_ASSERT(p);
		// The fifth has the second's selector: it replaces it, keeping its index.
		KTEST_ASSERT_EQ(insert(&net, XFRM_POLICY_OUT, p), 0);
		idx[i] = p->index;
	}
	KTEST_EXPECT_EQ(idx[4], idx[1]);
	KTEST_EXPECT_EQ(lookup_index(&net, flow(host, peer, IPPROTO_TCP), XFRM_POLICY_OUT), idx[3]);
	KTEST_EXPECT_EQ(lookup_index(&net, flow(host, peer), XFRM_POLICY_OUT), idx[2]);
	KTEST_EXPECT_EQ(lookup_index(&net, flow(0xc6336408, peer), XFRM_POLICY_OUT), idx[2]);
	KTEST_EXPECT_EQ(lookup_index(&net, flow(host, 0xc0000202), XFRM_POLICY_OUT), 0u);
	KTEST_EXPECT_EQ(lookup_index(&net, flow(host, peer), XFRM_POLICY_IN), 0u);
	// An exclusive insert of an existing selector is refused and changes nothing.
	xfrm_policy *dup = policy(&net, host, 32, peer, 32, 1);
	KTEST_ASSERT(dup);
	KTEST_EXPECT_EQ(insert(&net, XFRM_POLICY_OUT, dup, true), -EEXIST);
	xfrm_spd_counts si;
	xfrm_spd_getinfo(&net, &si);
	KTEST_EXPECT_EQ(si.outcnt, 4u);
}

KTEST(xfrm_policy, find_by_selector_and_index_delete_and_flush)
{
	xfrm_net net{};
	KTEST_ASSERT_EQ(xfrm_net_init(&net), 0);
	scope_exit fini([&] { xfrm_net_fini(&net); });
	xfrm_policy *a = policy(&net, 0xc0000201, 32, 0xc0000202, 32, 0);
	xfrm_policy *b = policy(&net, 0xc0000200, 24, 0, 0, 0);
	KTEST_ASSERT(a && b);
	KTEST_ASSERT_EQ(insert(&net, XFRM_POLICY_IN, a), 0);
	KTEST_ASSERT_EQ(insert(&net, XFRM_POLICY_IN, b), 0);
	const u32 bidx = b->index;
	int err = 1;
	xfrm_policy *p = xfrm_policy_bysel(&net, 0, XFRM_POLICY_TYPE_MAIN, XFRM_POLICY_IN,
					   &a->selector, false, &err);
	KTEST_EXPECT(p == a);
	KTEST_EXPECT_EQ(err, 0);
	if (p)
		xfrm_policy_put(p);
	KTEST_EXPECT(!xfrm_policy_bysel(&net, 0, XFRM_POLICY_TYPE_MAIN, XFRM_POLICY_OUT,
					&a->selector, false, &err));
	KTEST_EXPECT(!xfrm_policy_byid(&net, 0, XFRM_POLICY_TYPE_MAIN, XFRM_POLICY_OUT, bidx,
				       false, &err));
	KTEST_EXPECT_EQ(err, -ENOENT);	// the index is of another direction
	p = xfrm_policy_byid(&net, 0, XFRM_POLICY_TYPE_MAIN, XFRM_POLICY_IN, bidx, true, &err);
	KTEST_EXPECT(p == b);
	if (p) {
		KTEST_EXPECT(p->dead);
		xfrm_policy_put(p);
	}
	KTEST_EXPECT(!xfrm_policy_byid(&net, 0, XFRM_POLICY_TYPE_MAIN, XFRM_POLICY_IN, bidx,
				       false, &err));
	KTEST_EXPECT_EQ(xfrm_policy_flush(&net, XFRM_POLICY_TYPE_SUB), -ESRCH);
	KTEST_EXPECT_EQ(xfrm_policy_flush(&net, XFRM_POLICY_TYPE_MAIN), 0);
	KTEST_EXPECT_EQ(xfrm_policy_flush(&net, XFRM_POLICY_TYPE_MAIN), -ESRCH);
	xfrm_spd_counts si;
	xfrm_spd_getinfo(&net, &si);
	KTEST_EXPECT_EQ(si.incnt, 0u);
}

// 10 000 policies, one in ten inexact, each with its own priority: at checkpoints while
// the tables grow, the lookup agrees with a scan of every policy.
KTEST(xfrm_policy, lookups_agree_with_a_plain_scan_while_the_tables_grow)
{
	xfrm_net net{};
	KTEST_ASSERT_EQ(xfrm_net_init(&net), 0);
	scope_exit fini([&] { xfrm_net_fini(&net); });
	prandom_state rnd = {0x12345678, 0x9abcdef0, 0x13579bdf, 0x2468ace0};
	prandom_state_warmup(&rnd);
	constexpr u32 total = 10000;
	const u32 checkpoints[] = {100, 1000, 5000, total};
	u32 inserted = 0, mismatches = 0, hits = 0;
	for (u32 cp : checkpoints) {
		for (; inserted < cp; inserted++) {
			const u32 r = prandom_u32_state(&rnd);
			const bool inexact = r % 10 == 0;
			const u32 dst = 0x0a000000 | (r >> 8 & 0x3ff);
			const u32 src = 0x0b000000 | (r >> 20 & 0xf);
			xfrm_policy *p = policy(&net, dst, inexact ? 24 - r % 3 : 32, src,
						inexact ? 28 : 32, inserted * 7919 % 10007);
			KTEST_ASSERT(p);
			KTEST_ASSERT_EQ(insert(&net, XFRM_POLICY_OUT, p), 0);
		}
		for (u32 i = 0; i < 200; i++) {
			const u32 r = prandom_u32_state(&rnd);
			const flow_key fl = flow(0x0a000000 | (r & 0x3ff), 0x0b000000 | (r >> 12 & 0xf));
			xfrm_policy *want = naive_lookup(&net, &fl, XFRM_POLICY_OUT);
			const u32 got = lookup_index(&net, fl, XFRM_POLICY_OUT);
			if (got != (want ? want->index : 0))
				mismatches++;
			hits += want != nullptr;
		}
	}
	KTEST_EXPECT_EQ(mismatches, 0u);
	KTEST_EXPECT(hits > 400);
	KTEST_EXPECT(read_unlocked(&net.policy_bydst[XFRM_POLICY_OUT].hmask) >= 8191u);
	xfrm_spd_counts si;
	xfrm_spd_getinfo(&net, &si);
	KTEST_EXPECT(si.spdhcnt >= 8191u);
}

} // namespace kernel
