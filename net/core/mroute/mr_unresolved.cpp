// The unresolved queue of a table: packets without an entry wait (4 a flow, 10 flows, 10 s)
// while the daemon hears of them through an upcall on its socket; route queries wait beside
// them. The daemon's entry sends them on; the expiry timer drops them. Also the delivery of
// every upcall, which the families build.
#include <kernel/errno.h>
#include <kernel/irq/bottom_half.h>
#include <kernel/locking/rcupdate.h>
#include <kernel/net/core/dst.h>
#include <kernel/net/core/net_utils.h>
#include <kernel/net/core/skbuff.h>
#include <kernel/net/core/sock_mem.h>
#include <kernel/net/mroute/mr_table.h>
#include <kernel/printk/printk.h>
#include <kernel/time/jiffies.h>
#include <uapi/netlink/rtnetlink.h>

namespace kernel {

namespace {

mr_entry *
find_unresolved(mr_table *t, const mr_addr *origin, const mr_addr *group)
{
	const mr_family *f = t->family;
	for (mr_entry *u = t->unresolved; u; u = u->next)
		if (mr_addr_equal(f, &u->group, group) && mr_addr_equal(f, &u->origin, origin))
			return u;
	return nullptr;
}

// A new unresolved entry for skb's flow, reported to the daemon: 0 with it at the head of
// the list, or the error with nothing made. Under the unresolved lock.
int
new_unresolved(mr_table *t, int vif, sk_buff *skb, const mr_addr *origin,
	       const mr_addr *group, mr_entry **out)
{
	const mr_family *f = t->family;
	if (t->unresolved_count >= MFC_UNRESOLVED_MAX)
		return -ENOBUFS;
	mr_entry *u = mr_entry_alloc(f, GFP_ATOMIC);
	if (!u)
		return -ENOBUFS;
	u->parent = MFC_UNRESOLVED_PARENT;
	u->origin = *origin;
	u->group = *group;
	u->unres.expiry_time = static_cast<u32>(jiffies + MFC_UNRESOLVED_LIFE);
	skb_queue_init(&u->unres.queue);
	if (int err = f->report(t, skb, vif, f->nocache_kind)) {
		mr_entry_free(f, u);
		return err;
	}
	t->unresolved_count++;
	u->next = t->unresolved;
	t->unresolved = u;
	mr_route_notify(t, u, RTM_NEWROUTE);
	if (!u->next)
		(void)mod_timer(&t->expiry_timer, u->unres.expiry_time);
	*out = u;
	return 0;
}

} // namespace

int
mr_upcall_deliver(mr_table *t, const sk_buff *pkt, sk_buff *msg)
{
	if (dst *route = skb_dst(pkt)) {
		dst_hold(route);
		msg->dst_ref = reinterpret_cast<uintptr_t>(route);
	}
	rcu_read_lock();
	sock *sk = __atomic_load_n(&t->mroute_sk, __ATOMIC_CONSUME);
	int err = -EINVAL;
	if (sk) {
		err = sock_queue_rcv_skb(sk, msg);
		if (err && net_ratelimit())
			printk(KERN_WARNING "%s: pending queue full, dropping entries\n",
			       t->family->log_name);
	}
	rcu_read_unlock();
	if (err)
		kfree_skb(msg);
	return err;
}

int
mr_queue_unresolved(mr_table *t, int vif, sk_buff *skb)
{
	mr_addr origin = {}, group = {};
	t->family->flow_of(skb, &origin, &group);
	spin_bh_guard guard(&mr_unres_lock);
	mr_entry *u = find_unresolved(t, &origin, &group);
	if (!u)
		if (int err = new_unresolved(t, vif, skb, &origin, &group, &u)) {
			kfree_skb(skb);
			return err;
		}
	if (skb_queue_len(&u->unres.queue) >= MFC_QUEUE_MAX) {
		kfree_skb(skb);
		return -ENOBUFS;
	}
	skb_dst_force(skb);	// it waits past the softirq that routed it
	skb_queue_tail(&u->unres.queue, skb);
	return 0;
}

mr_entry *
mr_take_unresolved(mr_table *t, const mr_addr *origin, const mr_addr *group)
{
	const mr_family *f = t->family;
	spin_bh_guard guard(&mr_unres_lock);
	for (mr_entry **p = &t->unresolved; *p; p = &(*p)->next) {
		mr_entry *u = *p;
		if (!mr_addr_equal(f, &u->origin, origin) || !mr_addr_equal(f, &u->group, group))
			continue;
		*p = u->next;
		t->unresolved_count--;
		if (!t->unresolved)
			(void)del_timer(&t->expiry_timer);
		return u;
	}
	return nullptr;
}

void
mr_unresolved_destroy(mr_table *t, mr_entry *u)
{
	t->unresolved_count--;
	while (sk_buff *skb = __skb_dequeue(&u->unres.queue)) {
		if (mr_is_query(skb))
			mr_query_answer(t, skb, nullptr);
		else
			kfree_skb(skb);
	}
	mr_entry_free(t->family, u);
}

void
mr_resolve_queued(mr_table *t, mr_entry *u, mr_entry *c)
{
	local_bh_disable();
	rcu_read_lock();
	while (sk_buff *skb = __skb_dequeue(&u->unres.queue)) {
		if (mr_is_query(skb))
			mr_query_answer(t, skb, c);
		else
			t->family->forward(t, skb, c);
	}
	rcu_read_unlock();
	local_bh_enable();
	mr_entry_free(t->family, u);
}

void
mr_unresolved_expire(unsigned long data)
{
	auto *t = reinterpret_cast<mr_table *>(data);
	spin_bh_guard guard(&mr_unres_lock);
	const u32 now = u32(jiffies);
	long bound = long(MFC_UNRESOLVED_LIFE);
	for (mr_entry **p = &t->unresolved; *p;) {
		mr_entry *u = *p;
		const long left = static_cast<s32>(u->unres.expiry_time - now);
		if (left > 0) {
			if (left < bound)
				bound = left;
			p = &u->next;
			continue;
		}
		*p = u->next;
		mr_route_notify(t, u, RTM_DELROUTE);
		mr_unresolved_destroy(t, u);
	}
	if (t->unresolved)
		(void)mod_timer(&t->expiry_timer, jiffies + static_cast<unsigned long>(bound));
}

} // namespace kernel
