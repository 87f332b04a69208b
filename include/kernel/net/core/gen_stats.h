// Generic statistics: the counter records disciplines and actions keep, the dump that
// writes them into a netlink message (nested TCA_STATS2 attributes, and the legacy flat
// record on request), and the rate estimator that samples a counter pair on a periodic
// timer and keeps moving averages of the byte and packet rates.
//
// Locks: a dump holds the caller's counter lock with bottom halves off from start to
// finish (or to the failing helper); estimators are created and removed under RTNL.
#pragma once

#include <kernel/types.h>
#include <uapi/netlink/pkt_sched.h>

namespace kernel {

struct sk_buff;
struct netlink_attr;
struct spinlock;

// Bytes and packets, packed as the counters are kept (read unaligned).
struct [[gnu::packed]] gnet_stats_basic_packed {
	u64 bytes;
	u32 packets;
};
static_assert(sizeof(gnet_stats_basic_packed) == 12);

// One dump in progress.
struct gnet_dump {
	spinlock *lock;
	sk_buff *skb;
	netlink_attr *tail;		// the nest being filled, or null
	int compat_tc_stats;		// legacy record type, 0 = none
	int compat_xstats;		// legacy application type, 0 = none
	void *xstats;
	int xstats_len;
	tc_stats tc_stats;
};

// Each returns 0, or -1 with the lock released when the buffer is full.
[[nodiscard]] int gnet_stats_start_copy_compat(sk_buff *skb, int type, int tc_stats_type,
					       int xstats_type, spinlock *lock, gnet_dump *d);
[[nodiscard]] int gnet_stats_start_copy(sk_buff *skb, int type, spinlock *lock, gnet_dump *d);
[[nodiscard]] int gnet_stats_copy_basic(gnet_dump *d, const gnet_stats_basic_packed *b);
[[nodiscard]] int gnet_stats_copy_rate_est(gnet_dump *d, const gnet_stats_basic_packed *b,
					   const gnet_stats_rate_est64 *r);
[[nodiscard]] int gnet_stats_copy_queue(gnet_dump *d, const gnet_stats_queue *q, u32 qlen);
[[nodiscard]] int gnet_stats_copy_app(gnet_dump *d, const void *st, int len);
[[nodiscard]] int gnet_stats_finish_copy(gnet_dump *d);

// The rate estimator: 0, -EINVAL (bad parameters) or -ENOBUFS. RTNL.
[[nodiscard]] int gen_new_estimator(gnet_stats_basic_packed *b, gnet_stats_rate_est64 *r,
				    spinlock *lock, const netlink_attr *opt);
void gen_kill_estimator(gnet_stats_basic_packed *b, gnet_stats_rate_est64 *r);
[[nodiscard]] int gen_replace_estimator(gnet_stats_basic_packed *b, gnet_stats_rate_est64 *r,
					spinlock *lock, const netlink_attr *opt);
[[nodiscard]] bool gen_estimator_active(const gnet_stats_basic_packed *b,
					const gnet_stats_rate_est64 *r);

} // namespace kernel
