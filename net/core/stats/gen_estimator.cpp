// The rate estimator: a counter pair sampled on a periodic timer, with exponentially
// weighted moving averages of its byte and packet rates. Six period slots (250 ms to 8 s)
// each have a timer and a list of estimators; a slot's timer runs while its list is not
// empty. Averages are fixed point: bytes per second scaled by 2^5, packets by 2^10; the
// sample scaling is a shift by the slot index and the weighting a shift by the exponent.
//
// Locks: creation and removal run under RTNL with bottom halves off, so on this single
// processor they never meet the timer, which runs as a softirq. A removed estimator has
// its counters cleared at once and is freed after a grace period.
#include <kernel/container_of.h>
#include <kernel/errno.h>
#include <kernel/irq/bottom_half.h>
#include <kernel/locking/rcu_head.h>
#include <kernel/locking/spinlock.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/net/core/gen_stats.h>
#include <kernel/net/netlink/rtnl_lock.h>
#include <kernel/time/jiffies.h>
#include <kernel/time/timer.h>
#include <lib/list.h>
#include <lib/netlink.h>

namespace kernel {

namespace {

constexpr int slots = 6;
constexpr unsigned long base_period = HZ / 4;	// ticks of slot 0

struct rate_estimator {
	list_link list;			// in its slot's list
	list_link all;			// in every_estimator
	gnet_stats_basic_packed *bstats;	// null once removed
	gnet_stats_rate_est64 *rate_est;
	spinlock *stats_lock;
	unsigned ewma_log;
	u64 last_bytes;
	u64 avbps;			// scaled by 2^5
	u32 last_packets;
	u32 avpps;			// scaled by 2^10
	rcu_head rcu;
};

struct estimator_slot {
	wheel_timer timer;
	list_link list;
	bool ready;
};

estimator_slot slot_table[slots];
list_link every_estimator = {&every_estimator, &every_estimator};

void
sample_counters(rate_estimator *e, unsigned idx)
{
	const u64 bytes = e->bstats->bytes;
	const u32 packets = e->bstats->packets;
	const u64 brate = (bytes - e->last_bytes) << (7 - idx);
	e->last_bytes = bytes;
	e->avbps += (brate >> e->ewma_log) - (e->avbps >> e->ewma_log);
	e->rate_est->bps = (e->avbps + 15) >> 5;
	const u32 prate = (packets - e->last_packets) << (12 - idx);
	e->last_packets = packets;
	e->avpps += (prate >> e->ewma_log) - (e->avpps >> e->ewma_log);
	e->rate_est->pps = (e->avpps + 511) >> 10;
}

void
sample(rate_estimator *e, unsigned idx)
{
	if (!e->stats_lock) {
		sample_counters(e, idx);
		return;
	}
	spin_lock(e->stats_lock);
	sample_counters(e, idx);
	spin_unlock(e->stats_lock);
}

void
slot_timer(unsigned long idx)
{
	estimator_slot *s = &slot_table[idx];
	rate_estimator *e;
	list_for_each_entry(e, &s->list, list) {
		if (e->bstats)
			sample(e, unsigned(idx));
	}
	if (!list_empty(&s->list))
		(void)mod_timer(&s->timer, jiffies + (base_period << idx));
}

void
estimator_free_rcu(rcu_head *head)
{
	kfree(container_of(head, rate_estimator, rcu));
}

rate_estimator *
find_estimator(const gnet_stats_basic_packed *b, const gnet_stats_rate_est64 *r)
{
	rate_estimator *e;
	list_for_each_entry(e, &every_estimator, all) {
		if (e->bstats == b && e->rate_est == r)
			return e;
	}
	return nullptr;
}

} // namespace

int
gen_new_estimator(gnet_stats_basic_packed *b, gnet_stats_rate_est64 *r, spinlock *lock,
		  const netlink_attr *opt)
{
	if (nla_len(opt) < int(sizeof(gnet_estimator)))
		return -EINVAL;
	const auto *parm = static_cast<const gnet_estimator *>(nla_data(opt));
	if (parm->interval < -2 || parm->interval > 3)
		return -EINVAL;
	auto *e = static_cast<rate_estimator *>(kzalloc(sizeof(rate_estimator), GFP_KERNEL));
	if (!e)
		return -ENOBUFS;
	const unsigned idx = unsigned(parm->interval + 2);
	e->bstats = b;
	e->rate_est = r;
	e->stats_lock = lock;
	e->ewma_log = parm->ewma_log;
	e->last_bytes = b->bytes;
	e->last_packets = b->packets;
	// A replaced estimator continues from the rate already published.
	e->avbps = r->bps << 5;
	e->avpps = u32(r->pps << 10);

	local_bh_disable();
	estimator_slot *s = &slot_table[idx];
	if (!s->ready) {
		setup_timer(&s->timer, slot_timer, idx);
		list_init(&s->list);
		s->ready = true;
	}
	if (list_empty(&s->list))
		(void)mod_timer(&s->timer, jiffies + (base_period << idx));
	list_add(&e->list, &s->list);
	list_add(&e->all, &every_estimator);
	local_bh_enable();
	return 0;
}

void
gen_kill_estimator(gnet_stats_basic_packed *b, gnet_stats_rate_est64 *r)
{
	local_bh_disable();
	while (rate_estimator *e = find_estimator(b, r)) {
		list_del(&e->all);
		e->bstats = nullptr;
		list_del(&e->list);
		call_rcu(&e->rcu, estimator_free_rcu);
	}
	local_bh_enable();
}

int
gen_replace_estimator(gnet_stats_basic_packed *b, gnet_stats_rate_est64 *r, spinlock *lock,
		      const netlink_attr *opt)
{
	gen_kill_estimator(b, r);
	return gen_new_estimator(b, r, lock, opt);
}

bool
gen_estimator_active(const gnet_stats_basic_packed *b, const gnet_stats_rate_est64 *r)
{
	if (!rtnl_is_locked())
		rtnl_assert_failed("net/core/gen_estimator", __LINE__);
	return find_estimator(b, r) != nullptr;
}

} // namespace kernel
