// Statistics dumps and the rate estimator from a discipline's side: the attributes inside
// the nest and the legacy record after it, a byte rate too large for 32 bits, parameters
// out of range, and one sample of a 250 ms estimator.
#include <kernel/errno.h>
#include <kernel/ktest.h>
#include <kernel/net/core/gen_stats.h>
#include <kernel/net/netlink/rtnl_lock.h>
#include <kernel/net/core/skbuff.h>
#include <kernel/time/timer.h>
#include <lib/netlink.h>
#include <lib/string.h>

namespace kernel {

namespace {

// The payload of the first attribute of type in the stream, or null.
const void *
find(const void *from, int len, int type, int *size)
{
	const netlink_attr *a;
	int rem;
	nla_for_each_attr(a, static_cast<const netlink_attr *>(from), len, rem) {
		if (nla_type(a) == type) {
			*size = nla_len(a);
			return nla_data(a);
		}
	}
	return nullptr;
}

struct estimator_parameters {
	alignas(4) u8 buf[8];

	netlink_attr *
	attr(s8 interval, u8 ewma_log, u16 len = 6)
	{
		auto *a = reinterpret_cast<netlink_attr *>(buf);
		a->nla_len = len;
		a->nla_type = TCA_RATE;
		buf[4] = u8(interval);
		buf[5] = ewma_log;
		return a;
	}
};

} // namespace

KTEST(gen_stats, nest_and_legacy_records_with_a_large_rate)
{
	sk_buff *skb = alloc_skb(512, GFP_KERNEL);
	KTEST_EXPECT(skb);
	const gnet_stats_basic_packed basic = {.bytes = 123456789012ull, .packets = 77};
	const gnet_stats_rate_est64 rate = {.bps = 5000000000ull, .pps = 9};
	const gnet_stats_queue queue = {.qlen = 99, .backlog = 640, .drops = 3, .requeues = 1,
					.overlimits = 2};
	const u32 app[3] = {1, 2, 3};
	gnet_dump d;
	rtnl_lock();
	KTEST_EXPECT_EQ(gnet_stats_start_copy_compat(skb, TCA_STATS2, TCA_STATS, TCA_XSTATS,
						      nullptr, &d), 0);
	KTEST_EXPECT_EQ(gnet_stats_copy_basic(&d, &basic), 0);
	KTEST_EXPECT_EQ(gnet_stats_copy_rate_est(&d, nullptr, &rate), 0);
	KTEST_EXPECT_EQ(gnet_stats_copy_queue(&d, &queue, 10), 0);
	KTEST_EXPECT_EQ(gnet_stats_copy_app(&d, app, sizeof(app)), 0);
	KTEST_EXPECT_EQ(gnet_stats_finish_copy(&d), 0);
	rtnl_unlock();

	const auto *nest = reinterpret_cast<const netlink_attr *>(skb->data);
	KTEST_EXPECT_EQ(nla_type(nest), TCA_STATS2);
	const int nest_len = nla_len(nest);
	int size = 0;
	const auto *b = static_cast<const gnet_stats_basic *>(
		find(nla_data(nest), nest_len, TCA_STATS_BASIC, &size));
	KTEST_EXPECT(b && size == 16 && b->bytes == basic.bytes && b->packets == 77);
	const auto *r32 = static_cast<const gnet_stats_rate_est *>(
		find(nla_data(nest), nest_len, TCA_STATS_RATE_EST, &size));
	KTEST_EXPECT(r32 && r32->bps == 0xFFFFFFFFu && r32->pps == 9);
	const auto *r64 = static_cast<const gnet_stats_rate_est64 *>(
		find(nla_data(nest), nest_len, TCA_STATS_RATE_EST64, &size));
	KTEST_EXPECT(r64 && r64->bps == rate.bps);
	const auto *q = static_cast<const gnet_stats_queue *>(
		find(nla_data(nest), nest_len, TCA_STATS_QUEUE, &size));
	KTEST_EXPECT(q && size == 20 && q->qlen == 10 && q->drops == 3 && q->overlimits == 2);
	KTEST_EXPECT(find(nla_data(nest), nest_len, TCA_STATS_APP, &size) && size == 12);

	// After the nest: the 40-byte legacy record, then the application copy.
	const u8 *after = skb->data + NLA_ALIGN(nest->nla_len);
	const int after_len = int(skb->tail - after);
	const auto *legacy = static_cast<const tc_stats *>(find(after, after_len, TCA_STATS, &size));
	KTEST_EXPECT(legacy && size == 40 && legacy->bytes == basic.bytes &&
		     legacy->bps == 0xFFFFFFFFu && legacy->qlen == 10 && legacy->backlog == 640);
	const u32 *xstats = static_cast<const u32 *>(find(after, after_len, TCA_XSTATS, &size));
	KTEST_EXPECT(xstats && size == 12 && xstats[2] == 3);
	kfree_skb(skb);

	// A buffer without room: -1, and the dump is over.
	skb = alloc_skb(8, GFP_KERNEL);
	skb_put(skb, skb_tailroom(skb) - 8);
	KTEST_EXPECT_EQ(gnet_stats_start_copy(skb, TCA_STATS2, nullptr, &d), 0);
	KTEST_EXPECT_EQ(gnet_stats_copy_basic(&d, &basic), -1);
	kfree_skb(skb);
}

KTEST(gen_estimator, parameters_and_one_sample)
{
	gnet_stats_basic_packed basic = {};
	gnet_stats_rate_est64 rate = {};
	estimator_parameters p;
	static const struct {
		s8 interval;
		u16 len;
		int result;
	} table[] = {{-3, 6, -EINVAL}, {4, 6, -EINVAL}, {0, 5, -EINVAL}, {3, 6, 0}};
	rtnl_lock();
	for (const auto &c : table) {
		KTEST_EXPECT_EQ(gen_new_estimator(&basic, &rate, nullptr, p.attr(c.interval, 0, c.len)),
				c.result);
	}
	KTEST_EXPECT(gen_estimator_active(&basic, &rate));
	gen_kill_estimator(&basic, &rate);
	KTEST_EXPECT(!gen_estimator_active(&basic, &rate));

	// Every 250 ms; with exponent 0 the published rate is the last sample.
	KTEST_EXPECT_EQ(gen_new_estimator(&basic, &rate, nullptr, p.attr(-2, 0)), 0);
	basic.bytes += 1000;
	basic.packets += 10;
	rtnl_unlock();
	msleep(300);
	KTEST_EXPECT_EQ(rate.bps, 4000ull);
	KTEST_EXPECT_EQ(rate.pps, 40ull);
	rtnl_lock();
	gen_kill_estimator(&basic, &rate);
	rtnl_unlock();
}

} // namespace kernel
