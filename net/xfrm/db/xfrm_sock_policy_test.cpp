// The policy and input operation tables, and the per-socket option through a key manager's
// compiler: its length limits, its copy from user memory, and the socket slot it fills.
#include <kernel/ktest.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/net/core/sock.h>
#include <kernel/scope_exit.h>
#include <ktest/test_address_space.h>
#include <kernel/net/xfrm/xfrm_km.h>

#include "../xfrm_test_family.h"

namespace kernel {

using namespace xfrm_test;

namespace {

constexpr u32 user_base = 0x10000000;
constexpr u32 user_unmapped = 0x30000000;

int compiled_length;
u8 compiled_first;

// Compiles a one-byte direction followed by anything into an allow policy.
xfrm_policy *
compile(sock *sk, int, u8 *data, int len, int *dir)
{
	compiled_length = len;
	compiled_first = data[0];
	if (data[0] > 1) {
		*dir = -EINVAL;
		return nullptr;
	}
	xfrm_policy *pol = xfrm_policy_alloc(static_cast<xfrm_net *>(sk->user_data));
	if (!pol) {
		*dir = -ENOMEM;
		return nullptr;
	}
	pol->family = inet;
	pol->selector.family = inet;
	*dir = data[0];
	return pol;
}

int
acquire(xfrm_state *, const xfrm_policy_template *, xfrm_policy *)
{
	return 0;
}

xfrm_key_manager compiler = {{nullptr, nullptr}, "compiler", nullptr, acquire, nullptr,
			     nullptr, compile, nullptr};

} // namespace

KTEST(xfrm_sock_policy, family_tables_refuse_what_does_not_fit)
{
	family f;
	KTEST_ASSERT(f.ready);
	static xfrm_policy_afinfo twin = {};
	twin.family = inet;
	static xfrm_policy_afinfo far = {};
	far.family = 41;
	KTEST_EXPECT_EQ(xfrm_policy_register_afinfo(nullptr), -EINVAL);
	KTEST_EXPECT_EQ(xfrm_policy_register_afinfo(&far), -EAFNOSUPPORT);
	KTEST_EXPECT_EQ(xfrm_policy_register_afinfo(&twin), -ENOBUFS);
	KTEST_EXPECT_EQ(xfrm_policy_unregister_afinfo(&twin), -EINVAL);
	KTEST_EXPECT(xfrm_policy_ops_for_family(inet) == &policy_ops);
	static xfrm_input_afinfo in_twin = {inet, nullptr, nullptr};
	KTEST_EXPECT_EQ(xfrm_input_register_afinfo(&in_twin), -ENOBUFS);
	KTEST_EXPECT_EQ(xfrm_input_unregister_afinfo(&in_twin), -EINVAL);
	// The bundle operations got the framework's defaults and the entries' cache.
	KTEST_EXPECT(bundle_ops.kmem_cachep && bundle_ops.check && bundle_ops.mtu &&
		     bundle_ops.negative_advice && bundle_ops.link_failure &&
		     bundle_ops.neigh_lookup && bundle_ops.default_advmss);
	KTEST_EXPECT(policy_ops.garbage_collect);
	// A family without policy operations cannot decode.
	sk_buff *skb = packet(1, 0);
	KTEST_ASSERT(skb);
	flow_key fl;
	constexpr u16 unserved = 3;
	KTEST_EXPECT_EQ(__xfrm_decode_session(skb, &fl, unserved, 0), -EAFNOSUPPORT);
	KTEST_EXPECT_EQ(__xfrm_policy_check(&f.net, nullptr, XFRM_POLICY_IN, skb, unserved), 0);
	kfree_skb(skb);
}

KTEST(xfrm_sock_policy, the_option_compiles_through_the_key_managers)
{
	family f;
	KTEST_ASSERT(f.ready);
	test_address_space space;
	KTEST_ASSERT(space.mm && space.map(user_base, 2 * 4096) == user_base);
	auto *sk = static_cast<sock *>(kzalloc(sizeof(sock), GFP_KERNEL));
	KTEST_ASSERT(sk);
	scope_exit free_sk([&] {
		xfrm_sk_policy_free(&f.net, sk);
		kfree(sk);
	});
	sk->common.family = inet;
	sk->user_data = &f.net;
	const u8 outbound[3] = {1, 7, 7};
	KTEST_ASSERT(copy_to_user(user_ptr<void>(user_base), outbound, 3) == 0);
	const user_ptr<const void> data(user_base);
	// Lengths outside 1..4096 never reach user memory.
	KTEST_EXPECT_EQ(xfrm_user_policy(&f.net, sk, 16, user_ptr<const void>(user_unmapped), 0),
			-EMSGSIZE);
	KTEST_EXPECT_EQ(xfrm_user_policy(&f.net, sk, 16, user_ptr<const void>(user_unmapped), -1),
			-EMSGSIZE);
	KTEST_EXPECT_EQ(xfrm_user_policy(&f.net, sk, 16, user_ptr<const void>(user_unmapped),
					 4097),
			-EMSGSIZE);
	KTEST_EXPECT_EQ(xfrm_user_policy(&f.net, sk, 16, user_ptr<const void>(user_unmapped), 4),
			-EFAULT);
	// Without a key manager: -22 after the copy.
	KTEST_EXPECT_EQ(xfrm_user_policy(&f.net, sk, 16, data, 3), -EINVAL);
	KTEST_EXPECT_EQ(xfrm_register_km(&compiler), 0);
	scope_exit no_km([&] { KTEST_EXPECT_EQ(xfrm_unregister_km(&compiler), 0); });
	KTEST_EXPECT_EQ(xfrm_user_policy(&f.net, sk, 16, data, 4096), 0);
	KTEST_EXPECT_EQ(compiled_length, 4096);
	KTEST_EXPECT_EQ(compiled_first, 1);
	KTEST_ASSERT(sk->policy[1]);
	KTEST_EXPECT_EQ(sk->policy[1]->index & 7, 4u);
	KTEST_EXPECT(!sk->policy[0]);
	// A malformed option is the compiler's error and leaves the slot as it was.
	xfrm_policy *before = sk->policy[1];
	const u8 bad = 9;
	KTEST_ASSERT(copy_to_user(user_ptr<void>(user_base), &bad, 1) == 0);
	KTEST_EXPECT_EQ(xfrm_user_policy(&f.net, sk, 16, data, 1), -EINVAL);
	KTEST_EXPECT(sk->policy[1] == before);
	// The socket's outbound policy blocks its flows only.
	sk->policy[1]->action = XFRM_POLICY_BLOCK;
	const flow_key fl = flow(0xc0000201);
	dst *r = plain_route();
	KTEST_EXPECT_EQ(PTR_ERR(xfrm_lookup(&f.net, r, &fl, sk, 0)), -EPERM);
	r = plain_route();
	KTEST_EXPECT(xfrm_lookup(&f.net, r, &fl, nullptr, 0) == r);
	dst_release(r);
}

} // namespace kernel
