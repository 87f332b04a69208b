// The initial namespace's IPsec block as start-up leaves it: empty tables of 8 buckets with
// the default thresholds, the maintenance works idle, the flow cache with its re-seed timer,
// the bundle entries' cache, and the four settings, which a program reads and writes under
// /proc/sys/net/core.
#include <kernel/ktest.h>
#include <kernel/mm/slab/kmem_cache.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/xfrm/xfrm.h>
#include <kernel/net/xfrm/xfrm_namespace.h>
#include <kernel/time/timer.h>
#include <ktest/user_program_check.h>

extern "C" const kernel::u8 user_program_xfrm_sysctls[], user_program_xfrm_sysctls_end[];

namespace kernel {

KTEST(xfrm_net, start_up_sets_up_the_initial_namespace)
{
	xfrm_net *net = &init_net.xfrm;
	KTEST_ASSERT(read_unlocked(&net->state_bydst) && read_unlocked(&net->state_bysrc) &&
		     read_unlocked(&net->state_byspi));
	KTEST_EXPECT(read_unlocked(&net->state_hmask) >= 7u);
	KTEST_ASSERT(read_unlocked(&net->policy_byidx));
	for (const xfrm_policy_hash &ph : net->policy_bydst) {
		KTEST_EXPECT(ph.table != nullptr);
		KTEST_EXPECT(ph.hmask >= 7u);
		KTEST_EXPECT(ph.dbits4 == 32 && ph.sbits4 == 32 && ph.dbits6 == 128 &&
			     ph.sbits6 == 128);
	}
	const xfrm_policy_hthresh &h = net->policy_hthresh;
	KTEST_EXPECT(h.lbits4 == 32 && h.rbits4 == 32 && h.lbits6 == 128 && h.rbits6 == 128);
	KTEST_EXPECT(net->flow_cache.buckets != nullptr);
	KTEST_EXPECT(net->flow_cache.genid == &net->flow_cache_genid);
	KTEST_EXPECT(timer_pending(&net->flow_cache.reseed_timer));
	KTEST_EXPECT(net->sysctl_hdr != nullptr);
	KTEST_ASSERT(xfrm_dst_cache);
	KTEST_EXPECT(kmem_cache_size(xfrm_dst_cache) >= 256u);
}

KTEST(xfrm_net, a_program_reads_and_writes_the_four_settings)
{
	(void)user_program_expect_passes(ktest_self, user_program_xfrm_sysctls,
					 user_program_xfrm_sysctls_end, 400);
	// What the program wrote reached the namespace, and it put the defaults back.
	const xfrm_net *net = &init_net.xfrm;
	KTEST_EXPECT_EQ(net->sysctl_aevent_etime, 10u);
	KTEST_EXPECT_EQ(net->sysctl_aevent_rseqth, 2u);
	KTEST_EXPECT_EQ(net->sysctl_larval_drop, 1);
	KTEST_EXPECT_EQ(net->sysctl_acq_expires, 30u);
}

} // namespace kernel
