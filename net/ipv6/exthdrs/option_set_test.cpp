// Option sets as the socket options build them: headers replaced one at a time in their
// fixed order with the lengths before and after the fragment header, copies that point
// into themselves, the per-message view, and the headers pushed in front of a packet with
// a type-0 routing header moving the first hop.
#include <kernel/errno.h>
#include <kernel/ktest.h>
#include <kernel/net/ipv6/ipv6.h>
#include "ipv6_options.h"
#include <kernel/net/core/sock_mem.h>
#include <ktest/net_sock_fixture.h>
#include <lib/err.h>
#include <lib/string.h>

namespace kernel {

namespace {

constexpr u8 hop_hdr[8] = {0, 0, 1, 4, 0, 0, 0, 0};
constexpr u8 dst_hdr[8] = {0, 0, 1, 4, 0, 0, 0, 0};

// A type-0 routing header through A1 = 2001:db8::a1 and A2 = 2001:db8::a2.
struct rt_two {
	u8 bytes[40];
};

constexpr rt_two
routing_header()
{
	rt_two r{};
	r.bytes[1] = 4;		// two addresses
	r.bytes[3] = 2;
	for (int i = 0; i < 2; i++) {
		r.bytes[8 + 16 * i] = 0x20;
		r.bytes[8 + 16 * i + 1] = 0x01;
		r.bytes[8 + 16 * i + 2] = 0x0d;
		r.bytes[8 + 16 * i + 3] = 0xb8;
		r.bytes[8 + 16 * i + 15] = static_cast<u8>(0xa1 + i);
	}
	return r;
}

void
release(sock *sk, ipv6_option_set *opt)
{
	if (opt && !IS_ERR(opt))
		sock_kfree_s(sk, opt, opt->tot_len);
}

} // namespace

KTEST(ipv6_options, headers_replace_one_at_a_time_in_their_order)
{
	WITH_NET_SOCK(sk);
	const rt_two rt = routing_header();
	ipv6_option_set *hop = ipv6_option_set_build(sk, nullptr, IPV6_HOPOPTS, hop_hdr, 8);
	KTEST_ASSERT(hop && !IS_ERR(hop));
	KTEST_EXPECT_EQ(hop->opt_nflen, 8);
	KTEST_EXPECT_EQ(hop->opt_flen, 0);
	KTEST_EXPECT_EQ(hop->tot_len, static_cast<int>(sizeof(ipv6_option_set) + 8));
	KTEST_EXPECT_EQ(atomic_read(&sk->omem_alloc), hop->tot_len);

	ipv6_option_set *both = ipv6_option_set_build(sk, hop, IPV6_RTHDR, rt.bytes, 40);
	KTEST_ASSERT(both && !IS_ERR(both));
	KTEST_EXPECT_EQ(both->opt_nflen, 48);
	KTEST_EXPECT(both->hopopt && both->srcrt && !both->dst0opt && !both->dst1opt);
	KTEST_EXPECT(reinterpret_cast<u8 *>(both->srcrt) ==
		     reinterpret_cast<u8 *>(both->hopopt) + 8);
	KTEST_EXPECT(hop->hopopt && !hop->srcrt);	// the old set is left as it was

	ipv6_option_set *three = ipv6_option_set_build(sk, both, IPV6_DSTOPTS, dst_hdr, 8);
	KTEST_ASSERT(three && !IS_ERR(three));
	KTEST_EXPECT_EQ(three->opt_nflen, 48);
	KTEST_EXPECT_EQ(three->opt_flen, 8);

	ipv6_option_set *no_hop = ipv6_option_set_build(sk, three, IPV6_HOPOPTS, nullptr, 0);
	KTEST_ASSERT(no_hop && !IS_ERR(no_hop));
	KTEST_EXPECT(!no_hop->hopopt && no_hop->srcrt && no_hop->dst1opt);
	KTEST_EXPECT_EQ(no_hop->opt_nflen, 40);

	// Removing the only header leaves nothing; a header longer than given is refused and
	// charges nothing.
	KTEST_EXPECT(ipv6_option_set_build(sk, hop, IPV6_HOPOPTS, nullptr, 0) == nullptr);
	const int charged = atomic_read(&sk->omem_alloc);
	const u8 claims_16[8] = {0, 1, 1, 4, 0, 0, 0, 0};
	ipv6_option_set *bad = ipv6_option_set_build(sk, nullptr, IPV6_DSTOPTS, claims_16, 8);
	KTEST_EXPECT(IS_ERR(bad) && PTR_ERR(bad) == -EINVAL);
	KTEST_EXPECT_EQ(atomic_read(&sk->omem_alloc), charged);

	// A copy points into itself.
	ipv6_option_set *copy = ipv6_dup_options(sk, three);
	KTEST_ASSERT(copy);
	KTEST_EXPECT(reinterpret_cast<u8 *>(copy->srcrt) > reinterpret_cast<u8 *>(copy) &&
		     reinterpret_cast<u8 *>(copy->srcrt) < reinterpret_cast<u8 *>(copy) + copy->tot_len);
	KTEST_EXPECT(memcmp(copy->srcrt, three->srcrt, 40) == 0);

	ipv6_option_set *const sets[] = {hop, both, three, no_hop, copy};
	for (ipv6_option_set *o : sets)
		release(sk, o);
	KTEST_EXPECT_EQ(atomic_read(&sk->omem_alloc), 0);
}

KTEST(ipv6_options, a_routing_header_sends_to_its_first_hop)
{
	WITH_NET_SOCK(sk);
	const rt_two rt = routing_header();
	ipv6_option_set *opt = ipv6_option_set_build(sk, nullptr, IPV6_RTHDR, rt.bytes, 40);
	KTEST_ASSERT(opt && !IS_ERR(opt));
	ipv6_option_set *with_dst0 = ipv6_option_set_build(sk, opt, IPV6_RTHDRDSTOPTS, dst_hdr, 8);
	ipv6_option_set *hop = ipv6_option_set_build(sk, with_dst0, IPV6_HOPOPTS, hop_hdr, 8);
	ipv6_option_set *all = ipv6_option_set_build(sk, hop, IPV6_DSTOPTS, dst_hdr, 8);
	KTEST_ASSERT(!IS_ERR_OR_NULL(with_dst0) && !IS_ERR_OR_NULL(hop) && !IS_ERR_OR_NULL(all));

	in6_addr final_dst{};
	final_dst.s6_addr[0] = 0x20;
	final_dst.s6_addr[15] = 0xdd;
	flow_key fl{};
	memcpy(fl.u.ip6.daddr, &final_dst, 16);
	in6_addr orig;
	KTEST_EXPECT(fl6_update_dst(&fl, all, &orig) == &orig);
	KTEST_EXPECT(ipv6_addr_equal(&orig, &final_dst));
	KTEST_EXPECT_EQ(fl.u.ip6.daddr[15], 0xa1);
	KTEST_EXPECT(fl6_update_dst(&fl, nullptr, &orig) == nullptr);

	sk_buff *skb = alloc_skb(256, GFP_KERNEL);
	KTEST_ASSERT(skb);
	skb_reserve(skb, 200);
	u8 proto = NEXTHDR_UDP;
	in6_addr *first_hop = &final_dst;
	ipv6_push_fragmentable_opts(skb, all, &proto);
	ipv6_push_nfrag_opts(skb, all, &proto, &first_hop);
	KTEST_EXPECT_EQ(proto, NEXTHDR_HOP);
	KTEST_EXPECT_EQ(skb->len, 8u + 8u + 40u + 8u);
	const u8 *p = skb->data;
	KTEST_EXPECT_EQ(p[0], NEXTHDR_DEST);		// hop-by-hop, then
	KTEST_EXPECT_EQ(p[8], NEXTHDR_ROUTING);		// destination options, then
	KTEST_EXPECT_EQ(p[16], NEXTHDR_DEST);		// the routing header, then
	KTEST_EXPECT_EQ(p[56], NEXTHDR_UDP);		// destination options after it
	KTEST_EXPECT_EQ(p[16 + 8 + 15], 0xa2);		// the second hop moved up
	KTEST_EXPECT_EQ(p[16 + 24 + 15], 0xdd);		// the final destination last
	KTEST_EXPECT_EQ(first_hop->s6_addr[15], 0xa1);
	kfree_skb(skb);

	// Destination options meant for a routing header go only with one.
	ipv6_option_set space;
	ipv6_option_set *plain = ipv6_option_set_build(sk, hop, IPV6_RTHDR, nullptr, 0);
	KTEST_ASSERT(!IS_ERR_OR_NULL(plain));
	ipv6_option_set *view = ipv6_fixup_options(&space, plain);
	KTEST_EXPECT(view == &space && !view->dst0opt && view->hopopt);
	KTEST_EXPECT_EQ(view->opt_nflen, 8);
	KTEST_EXPECT_EQ(plain->opt_nflen, 16);
	KTEST_EXPECT(ipv6_fixup_options(&space, all) == all);

	ipv6_option_set *const sets[] = {opt, with_dst0, hop, all, plain};
	for (ipv6_option_set *o : sets)
		release(sk, o);
}

} // namespace kernel
