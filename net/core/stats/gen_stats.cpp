// The statistics dump: counters written as attributes inside the caller's nested
// statistics attribute and, at the caller's request, as the older flat record at the end.
// The caller's counter lock is held with bottom halves off from start to finish; a helper
// that finds the buffer full releases it and returns -1, and the caller drops its message.
#include <kernel/irq/bottom_half.h>
#include <kernel/locking/spinlock.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/net/core/gen_stats.h>
#include <kernel/net/netlink/nlattr.h>
#include <lib/string.h>

namespace kernel {

namespace {

// Releases what gnet_stats_start_copy_compat took, in another call; the lock may be null.
void
dump_unlock(gnet_dump *d) NO_THREAD_SAFETY_ANALYSIS
{
	if (d->lock)
		spin_unlock(d->lock);
	local_bh_enable();
}

int
dump_failed(gnet_dump *d)
{
	kfree(d->xstats);
	d->xstats = nullptr;
	d->xstats_len = 0;
	dump_unlock(d);
	return -1;
}

int
dump_put(gnet_dump *d, int type, const void *data, int len)
{
	if (nla_put(d->skb, type, len, data) < 0)
		return dump_failed(d);
	return 0;
}

} // namespace

// Returns holding the lock (when there is one) for the dump's later calls to release.
int
gnet_stats_start_copy_compat(sk_buff *skb, int type, int tc_stats_type, int xstats_type,
			     spinlock *lock, gnet_dump *d) NO_THREAD_SAFETY_ANALYSIS
{
	*d = {};
	local_bh_disable();
	d->lock = lock;
	if (lock)
		spin_lock(lock);
	d->skb = skb;
	d->compat_tc_stats = tc_stats_type;
	d->compat_xstats = xstats_type;
	if (type) {
		d->tail = reinterpret_cast<netlink_attr *>(skb->tail);
		return dump_put(d, type, nullptr, 0);
	}
	return 0;
}

int
gnet_stats_start_copy(sk_buff *skb, int type, spinlock *lock, gnet_dump *d)
{
	return gnet_stats_start_copy_compat(skb, type, 0, 0, lock, d);
}

int
gnet_stats_copy_basic(gnet_dump *d, const gnet_stats_basic_packed *b)
{
	const u64 bytes = b->bytes;
	const u32 packets = b->packets;
	if (d->compat_tc_stats) {
		d->tc_stats.bytes = bytes;
		d->tc_stats.packets = packets;
	}
	if (!d->tail)
		return 0;
	gnet_stats_basic sb = {.bytes = bytes, .packets = packets, .pad = 0};
	return dump_put(d, TCA_STATS_BASIC, &sb, sizeof(sb));
}

int
gnet_stats_copy_rate_est(gnet_dump *d, const gnet_stats_basic_packed *b,
			 const gnet_stats_rate_est64 *r)
{
	if (b && !gen_estimator_active(b, r))
		return 0;
	const u64 cap = 0xFFFFFFFFull;
	gnet_stats_rate_est est = {.bps = u32(r->bps < cap ? r->bps : cap), .pps = u32(r->pps)};
	if (d->compat_tc_stats) {
		d->tc_stats.bps = est.bps;
		d->tc_stats.pps = est.pps;
	}
	if (!d->tail)
		return 0;
	if (dump_put(d, TCA_STATS_RATE_EST, &est, sizeof(est)) < 0)
		return -1;
	if (r->bps < cap)
		return 0;
	return dump_put(d, TCA_STATS_RATE_EST64, r, sizeof(*r));
}

int
gnet_stats_copy_queue(gnet_dump *d, const gnet_stats_queue *q, u32 qlen)
{
	gnet_stats_queue qstats = *q;
	qstats.qlen = qlen;
	if (d->compat_tc_stats) {
		d->tc_stats.drops = qstats.drops;
		d->tc_stats.qlen = qstats.qlen;
		d->tc_stats.backlog = qstats.backlog;
		d->tc_stats.overlimits = qstats.overlimits;
	}
	if (!d->tail)
		return 0;
	return dump_put(d, TCA_STATS_QUEUE, &qstats, sizeof(qstats));
}

int
gnet_stats_copy_app(gnet_dump *d, const void *st, int len)
{
	if (d->compat_xstats) {
		d->xstats = kmalloc(size_t(len), GFP_ATOMIC);
		if (!d->xstats)
			return dump_failed(d);
		memcpy(d->xstats, st, size_t(len));
		d->xstats_len = len;
	}
	if (!d->tail)
		return 0;
	return dump_put(d, TCA_STATS_APP, st, len);
}

int
gnet_stats_finish_copy(gnet_dump *d)
{
	if (d->tail)
		d->tail->nla_len = u16(d->skb->tail - reinterpret_cast<u8 *>(d->tail));
	if (d->compat_tc_stats &&
	    dump_put(d, d->compat_tc_stats, &d->tc_stats, sizeof(d->tc_stats)) < 0)
		return -1;
	if (d->compat_xstats && d->xstats &&
	    dump_put(d, d->compat_xstats, d->xstats, d->xstats_len) < 0)
		return -1;
	kfree(d->xstats);
	d->xstats = nullptr;
	d->xstats_len = 0;
	dump_unlock(d);
	return 0;
}

} // namespace kernel
