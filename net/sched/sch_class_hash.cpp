// The class hash of a classful discipline, and the watchdog with which a discipline waits
// for its next send time. The hash grows when it is three quarters full; a failed growth
// keeps the smaller table. RTNL for the hash; the watchdog's expiry runs in interrupt
// context and only clears a bit and schedules the root.
#include <kernel/errno.h>
#include <kernel/irq/bottom_half.h>
#include <kernel/mm/page.h>
#include <kernel/mm/page_alloc.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/net/sched/pkt_sched.h>
#include <uapi/time.h>

namespace kernel {

namespace {

// Gives classful disciplines a chained table keyed by class id, and a one-shot timer that wakes a
// waiting discipline. Classes are linked in through their own hnode and are not freed with the
// table. Insertion never enlarges the table, so growth is a separate call. Scheduling the watchdog
// may set the throttled bit, which expiry and cancelling clear.
constexpr unsigned initial_buckets = 4;

unsigned
class_bucket(u32 id, unsigned mask)
{
	// Folds higher bits into the low ones that the mask keeps: with mask 3, id 0x00010010 becomes
	// 0x00011101 and lands in bucket 1 instead of 0. The mask must be a power of two less one.
	id ^= id >> 8;
	id ^= id >> 4;
	return id & mask;
}

hlist_head *
buckets_alloc(unsigned n)
{
	const size_t size = n * sizeof(hlist_head);
	void *p = size <= PAGE_SIZE ? kzalloc(size, GFP_KERNEL) : alloc_pages_exact(size, GFP_KERNEL | __GFP_ZERO);
	return static_cast<hlist_head *>(p);
}

void
buckets_free(hlist_head *h, unsigned n)
{
	// The size picks the allocator again, so n must be the count the table was allocated with.
	const size_t size = n * sizeof(hlist_head);
	if (size <= PAGE_SIZE)
		kfree(h);
	else
		free_pages_exact(h, size);
}

} // namespace

int
qdisc_class_hash_init(qdisc_class_hash *h)
{
	h->hash = buckets_alloc(initial_buckets);
	if (!h->hash)
		return -ENOMEM;
	h->hashsize = initial_buckets;
	h->hashmask = initial_buckets - 1;
	h->hashelems = 0;
	return 0;
}

void
qdisc_class_hash_destroy(qdisc_class_hash *h)
{
	buckets_free(h->hash, h->hashsize);
	h->hash = nullptr;
}

void
qdisc_class_hash_insert(qdisc_class_hash *h, qdisc_class_key *cl)
{
	hlist_add_head(&cl->hnode, &h->hash[class_bucket(cl->classid, h->hashmask)]);
	h->hashelems++;
}

void
qdisc_class_hash_remove(qdisc_class_hash *h, qdisc_class_key *cl)
{
	hlist_del(&cl->hnode);
	h->hashelems--;
}

qdisc_class_key *
qdisc_class_find(const qdisc_class_hash *h, u32 id)
{
	qdisc_class_key *cl;
	hlist_for_each_entry(cl, &h->hash[class_bucket(id, h->hashmask)], hnode) {
		if (cl->classid == id)
			return cl;
	}
	return nullptr;
}

void
qdisc_class_hash_grow(qdisc *, qdisc_class_hash *h)
{
	// With 4 buckets, 3 classes stay (12 <= 12) and a fourth doubles the table (16 > 12).
	if (h->hashelems * 4 <= h->hashsize * 3)
		return;
	const unsigned nsize = h->hashsize * 2;
	hlist_head *nhash = buckets_alloc(nsize);
	if (!nhash)
		return;
	// Keeps bottom halves on this CPU from searching a half-moved table. The allocation stays
	// outside because GFP_KERNEL may sleep.
	local_bh_disable();
	for (unsigned i = 0; i < h->hashsize; i++) {
		while (h->hash[i].first) {
			qdisc_class_key *cl = hlist_entry(h->hash[i].first, qdisc_class_key, hnode);
			// A node has a single link, so it must leave the old chain before it joins the new
			// one.
			hlist_del(&cl->hnode);
			hlist_add_head(&cl->hnode, &nhash[class_bucket(cl->classid, nsize - 1)]);
		}
	}
	hlist_head *ohash = h->hash;
	const unsigned osize = h->hashsize;
	h->hash = nhash;
	h->hashsize = nsize;
	h->hashmask = nsize - 1;
	local_bh_enable();
	buckets_free(ohash, osize);
}

// ---- The watchdog ----

namespace {

hrtimer_restart
qdisc_watchdog_expire(hrtimer *timer)
{
	qdisc_watchdog *wd = container_of(timer, qdisc_watchdog, timer);
	// Cleared before scheduling, so the run that follows does not find the discipline still
	// throttled.
	wd->sch->state &= ~(1ul << __QDISC_STATE_THROTTLED);
	__netif_schedule(qdisc_root(wd->sch));
	return HRTIMER_NORESTART;
}

} // namespace

void
qdisc_watchdog_init(qdisc_watchdog *wd, qdisc *sch)
{
	hrtimer_init(&wd->timer, CLOCK_MONOTONIC, HRTIMER_MODE_ABS);
	wd->timer.function = qdisc_watchdog_expire;
	wd->sch = sch;
}

void
qdisc_watchdog_schedule_ns(qdisc_watchdog *wd, u64 expires, bool throttle)
{
	// A deactivated root is not to be woken again, so neither the timer nor the bit is set.
	if (qdisc_root(wd->sch)->dev_queue->qdisc_sleeping->state &
	    (1ul << __QDISC_STATE_DEACTIVATED))
		return;
	if (throttle)
		wd->sch->state |= 1ul << __QDISC_STATE_THROTTLED;
	(void)hrtimer_start(&wd->timer, ktime_t(expires), HRTIMER_MODE_ABS);
}

void
qdisc_watchdog_cancel(qdisc_watchdog *wd)
{
	(void)hrtimer_cancel(&wd->timer);
	// A timer stopped before it expired has not cleared the bit.
	wd->sch->state &= ~(1ul << __QDISC_STATE_THROTTLED);
}

} // namespace kernel
