// Proxy entries, the addresses this host answers for on behalf of others, in 16 buckets per
// table, and the proxy queue that delays the replies to proxied requests by a random time.
//
// The entries change with the table locked (bottom halves held off) and under the
// configuration lock; the queue is shared by packet receive and the proxy timer (softirq).
#include <kernel/errno.h>
#include <kernel/irq/bottom_half.h>
#include <kernel/locking/rcupdate.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/net/core/dst.h>
#include <kernel/net/core/neighbour.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/netlink/rtnl_lock.h>
#include <kernel/net/core/skbuff.h>
#include <kernel/random.h>
#include <kernel/time/jiffies.h>
#include <lib/string.h>

namespace kernel {

namespace {

// What a delayed request carries in its control block.
struct proxy_cb {
	u32 due;		// jiffies
	u32 flags;		// bit 0: queued locally
};
static_assert(sizeof(proxy_cb) <= sizeof(sk_buff::control_block));

proxy_cb *
proxy_cb_of(sk_buff *skb)
{
	return reinterpret_cast<proxy_cb *>(skb->control_block);
}

unsigned
pneigh_bucket(const void *key, int key_bytes)
{
	u32 x;
	memcpy(&x, static_cast<const u8 *>(key) + key_bytes - 4, 4);
	x ^= x >> 16;
	x ^= x >> 8;
	x ^= x >> 4;
	return x & (PNEIGH_HASH_BUCKETS - 1);
}

bool
pneigh_key_is(const neigh_table *table, const proxy_neighbour *pn, const void *key)
{
	return !memcmp(pn->key, key, static_cast<size_t>(table->key_bytes));
}

void
pneigh_free(neigh_table *table, proxy_neighbour *pn)
{
	if (table->proxy_destructor)
		table->proxy_destructor(pn);
	if (pn->dev)
		dev_ref_put(pn->dev);
	kfree(pn);
}

void
proxy_release_packet(sk_buff *skb)
{
	dev_ref_put(skb->dev);
	kfree_skb(skb);
}

} // namespace

proxy_neighbour *
__pneigh_lookup(neigh_table *table, const void *key, const net_device *dev) REQUIRES(bh_off)
{
	proxy_neighbour *pn = table->proxy_buckets[pneigh_bucket(key, table->key_bytes)];
	for (; pn; pn = pn->next) {
		if (pneigh_key_is(table, pn, key) && (!pn->dev || pn->dev == dev))
			return pn;
	}
	return nullptr;
}

proxy_neighbour *
pneigh_lookup(neigh_table *table, const void *key, net_device *dev, int create)
{
	local_bh_disable();
	proxy_neighbour *found = __pneigh_lookup(table, key, dev);
	local_bh_enable();
	if (found || !create)
		return found;
	ASSERT_RTNL();
	auto *pn = static_cast<proxy_neighbour *>(
		kmalloc(sizeof(proxy_neighbour) + static_cast<size_t>(table->key_bytes), GFP_KERNEL));
	if (!pn)
		return nullptr;
	memcpy(pn->key, key, static_cast<size_t>(table->key_bytes));
	pn->dev = dev;
	pn->flags = 0;
	if (dev)
		dev_ref_get(dev);
	if (table->proxy_constructor && table->proxy_constructor(pn)) {
		if (dev)
			dev_ref_put(dev);
		kfree(pn);
		return nullptr;
	}
	const unsigned h = pneigh_bucket(key, table->key_bytes);
	local_bh_disable();
	pn->next = table->proxy_buckets[h];
	table->proxy_buckets[h] = pn;
	local_bh_enable();
	return pn;
}

int
pneigh_remove(neigh_table *table, const void *key, const net_device *dev)
{
	local_bh_disable();
	proxy_neighbour **link = &table->proxy_buckets[pneigh_bucket(key, table->key_bytes)];
	for (; *link; link = &(*link)->next) {
		proxy_neighbour *pn = *link;
		if (pneigh_key_is(table, pn, key) && pn->dev == dev) {
			*link = pn->next;
			local_bh_enable();
			pneigh_free(table, pn);
			return 0;
		}
	}
	local_bh_enable();
	return -ENOENT;
}

void
pneigh_ifdown_locked(neigh_table *table, const net_device *dev) REQUIRES(bh_off)
{
	for (unsigned h = 0; h < PNEIGH_HASH_BUCKETS; h++) {
		proxy_neighbour **link = &table->proxy_buckets[h];
		while (proxy_neighbour *pn = *link) {
			if (dev && pn->dev != dev) {
				link = &pn->next;
				continue;
			}
			*link = pn->next;
			pneigh_free(table, pn);
		}
	}
}

void
pneigh_enqueue(neigh_table *table, neigh_parms *parms, sk_buff *skb)
{
	const unsigned long now = jiffies;
	const u32 random = get_random_int();
	const unsigned long due =
		parms->proxy_delay ? now + random % static_cast<u32>(parms->proxy_delay) : now;
	if (skb_queue_len(&table->proxy_pending) > static_cast<unsigned>(parms->proxy_qlen)) {
		kfree_skb(skb);
		return;
	}
	proxy_cb *cb = proxy_cb_of(skb);
	cb->due = static_cast<u32>(due);
	cb->flags |= 1;
	unsigned long when = due;
	local_bh_disable();
	const unsigned long pending_expiry = table->proxy_delay_timer.expires;
	if (del_timer(&table->proxy_delay_timer) && time_before(pending_expiry, due))
		when = pending_expiry;
	skb_dst_drop(skb);
	dev_ref_get(skb->dev);
	skb_queue_tail(&table->proxy_pending, skb);
	mod_timer(&table->proxy_delay_timer, when);
	local_bh_enable();
}

void
neigh_proxy_timer(unsigned long data)
{
	auto *table = reinterpret_cast<neigh_table *>(data);
	const unsigned long now = jiffies;
	long sched_next = 0;
	skb_queue *q = &table->proxy_pending;
	sk_buff *skb = skb_peek(q);
	while (skb) {
		sk_buff *next = skb->next == skb_queue_as_skb(q) ? nullptr : skb->next;
		const long left = static_cast<long>(proxy_cb_of(skb)->due - now);
		if (left <= 0) {
			__skb_unlink(skb, q);
			net_device *dev = skb->dev;
			if (table->proxy_replay && netif_running(dev)) {
				rcu_read_lock();
				table->proxy_replay(skb);
				rcu_read_unlock();
			} else {
				kfree_skb(skb);
			}
			dev_ref_put(dev);
		} else if (!sched_next || left < sched_next) {
			sched_next = left;
		}
		skb = next;
	}
	del_timer(&table->proxy_delay_timer);
	if (sched_next)
		mod_timer(&table->proxy_delay_timer, jiffies + static_cast<unsigned long>(sched_next));
}

void
neigh_proxy_purge(neigh_table *table)
{
	local_bh_disable();
	while (sk_buff *skb = __skb_dequeue(&table->proxy_pending))
		proxy_release_packet(skb);
	local_bh_enable();
}

} // namespace kernel
