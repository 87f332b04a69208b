// The unresolved queue: packets without an entry wait (4 each, 10 entries, 10 s) while the
// daemon hears of them through an upcall on its socket; the daemon's entry sends them on,
// the expiry timer drops them.
#include <kernel/errno.h>
#include <kernel/locking/rcupdate.h>
#include <kernel/net/core/dst.h>
#include <kernel/net/ipv6/ipv6.h>
#include <kernel/net/core/net_utils.h>
#include <kernel/net/core/skbuff.h>
#include <kernel/net/core/sock_mem.h>
#include <kernel/printk/printk.h>
#include <kernel/time/jiffies.h>
#include <lib/string.h>
#include <uapi/netlink/rtnetlink.h>

#include "ip6mr_internal.h"

namespace kernel {

namespace {

constexpr unsigned UPCALL_SIZE = sizeof(ipv6hdr) + sizeof(mrt6msg);
static_assert(UPCALL_SIZE == 80);

ip6mr_entry *
find_unresolved(ip6mr_table *t, const ipv6hdr *h)
{
	for (ip6mr_entry *u = t->unresolved; u; u = u->next)
		if (ipv6_addr_equal(&u->group, &h->daddr) && ipv6_addr_equal(&u->origin, &h->saddr))
			return u;
	return nullptr;
}

// A new unresolved entry for skb's flow, reported to the daemon: 0 with it at the head
// of the list, or the error with nothing made.
int
new_unresolved(ip6mr_table *t, int mif, sk_buff *skb, ip6mr_entry **out)
{
	if (t->unresolved_count >= MFC_UNRESOLVED_MAX)
		return -ENOBUFS;
	ip6mr_entry *u = ip6mr_entry_alloc(GFP_ATOMIC);
	if (!u)
		return -ENOBUFS;
	const ipv6hdr *h = ipv6_hdr(skb);
	u->parent = MFC_UNRESOLVED_PARENT;
	u->origin = h->saddr;
	u->group = h->daddr;
	u->unres.expiry_time = static_cast<u32>(jiffies + MFC_UNRESOLVED_LIFE);
	skb_queue_init(&u->unres.queue);
	if (int err = ip6mr_report(t, skb, mif, MRT6MSG_NOCACHE)) {
		ip6mr_entry_free(u);
		return err;
	}
	t->unresolved_count++;
	u->next = t->unresolved;
	t->unresolved = u;
	ip6mr_netlink_notify(t, u, RTM_NEWROUTE);
	if (!u->next)
		(void)mod_timer(&t->expiry_timer, u->unres.expiry_time);
	*out = u;
	return 0;
}

} // namespace

// The daemon's copy of the packet's header followed by the message; the buffer is zeroed
// first, so that no byte of it carries stale memory to user space.
int
ip6mr_report(ip6mr_table *t, sk_buff *pkt, int mif, u8 kind)
{
	sk_buff *skb = alloc_skb(UPCALL_SIZE, GFP_ATOMIC);
	if (!skb)
		return -ENOBUFS;
	skb->ip_summed = CSUM_UNNECESSARY;
	skb_reset_network_header(skb);
	u8 *data = skb_put(skb, UPCALL_SIZE);
	memset(data, 0, UPCALL_SIZE);
	const ipv6hdr *h = ipv6_hdr(pkt);
	memcpy(data, h, sizeof(ipv6hdr));
	auto *msg = reinterpret_cast<mrt6msg *>(data + sizeof(ipv6hdr));
	msg->im6_msgtype = kind;
	msg->im6_mif = static_cast<u16>(mif);
	msg->im6_src = h->saddr;
	msg->im6_dst = h->daddr;
	// The daemon reads the message: the header copy stays in front as the network header.
	(void)skb_pull(skb, sizeof(ipv6hdr));
	skb_reset_transport_header(skb);
	skb->protocol = pkt->protocol;
	if (dst *route = skb_dst(pkt)) {
		dst_hold(route);
		skb->dst_ref = reinterpret_cast<uintptr_t>(route);
	}
	rcu_read_lock();
	sock *sk = __atomic_load_n(&t->mroute_sk, __ATOMIC_CONSUME);
	int err = -EINVAL;
	if (sk) {
		err = sock_queue_rcv_skb(sk, skb);
		if (err && net_ratelimit())
			printk(KERN_WARNING "mroute6: pending queue full, dropping entries\n");
	}
	rcu_read_unlock();
	if (err)
		kfree_skb(skb);
	return err;
}

int
ip6mr_queue_unresolved(ip6mr_table *t, int mif, sk_buff *skb)
{
	spin_bh_guard guard(&mfc6_unres_lock);
	ip6mr_entry *u = find_unresolved(t, ipv6_hdr(skb));
	if (!u)
		if (int err = new_unresolved(t, mif, skb, &u)) {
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

void
ip6mr_unresolved_destroy(ip6mr_table *t, ip6mr_entry *c)
{
	t->unresolved_count--;
	while (sk_buff *skb = __skb_dequeue(&c->unres.queue)) {
		if (ip6mr_is_query(skb))
			ip6mr_query_answer(t, skb, nullptr);
		else
			kfree_skb(skb);
	}
	ip6mr_entry_free(c);
}

void
ip6mr_resolve_queued(ip6mr_table *t, ip6mr_entry *u, ip6mr_entry *c)
{
	local_bh_disable();
	rcu_read_lock();
	while (sk_buff *skb = __skb_dequeue(&u->unres.queue)) {
		if (ip6mr_is_query(skb))
			ip6mr_query_answer(t, skb, c);
		else
			ip6mr_forward(t, skb, c);
	}
	rcu_read_unlock();
	local_bh_enable();
	ip6mr_entry_free(u);
}

void
ip6mr_expire_timer_fire(unsigned long data)
{
	auto *t = reinterpret_cast<ip6mr_table *>(data);
	spin_bh_guard guard(&mfc6_unres_lock);
	if (!t->unresolved)
		return;
	const long bound = mr_expire_unresolved(&t->unresolved, u32(jiffies), [t](ip6mr_entry *u) {
		ip6mr_netlink_notify(t, u, RTM_DELROUTE);
		ip6mr_unresolved_destroy(t, u);
	});
	if (t->unresolved)
		(void)mod_timer(&t->expiry_timer, jiffies + static_cast<unsigned long>(bound));
}

} // namespace kernel
