// The router-alert chain: raw sockets that asked (IP_ROUTER_ALERT, or multicast routing for
// its control socket) to take packets carrying the Router Alert option that this host
// would otherwise forward. One list for the system, oldest first.
//
// Locks: writers hold ip_ra_lock with bottom halves off; the receive softirq walks the list
// under RCU. An entry leaving the list keeps its socket reference until a grace period has
// passed, so that a walker that still sees it can deliver to a live socket.
#include <kernel/container_of.h>
#include <kernel/errno.h>
#include <kernel/irq/bottom_half.h>
#include <kernel/locking/rcu_head.h>
#include <kernel/locking/rcupdate.h>
#include <kernel/locking/spinlock.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/net/ipv4/ip.h>
#include <kernel/net/ipv4/ip_sockopt.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/ipv4/raw.h>
#include <kernel/net/core/skbuff.h>
#include <kernel/net/core/sock.h>
#include <uapi/net/in.h>
#include <uapi/net/socket.h>

namespace kernel {

namespace {

struct ip_ra_entry {
	ip_ra_entry *next;
	sock *sk;		// the reference the chain holds
	void (*destructor)(sock *sk);
	rcu_head rcu;
};

ip_ra_entry *ip_ra_chain;
constinit spinlock ip_ra_lock = {};

void
ip_ra_entry_free(rcu_head *head)
{
	ip_ra_entry *entry = container_of(head, ip_ra_entry, rcu);
	sock_put(entry->sk);
	kfree(entry);
}

// Where the link to sk's entry is, or the list's end.
ip_ra_entry **
ip_ra_find_locked(sock *sk)
{
	ip_ra_entry **link = &ip_ra_chain;
	while (*link && (*link)->sk != sk)
		link = &(*link)->next;
	return link;
}

int
ip_ra_remove(sock *sk)
{
	local_bh_disable();
	spin_lock(&ip_ra_lock);
	ip_ra_entry **link = ip_ra_find_locked(sk);
	ip_ra_entry *entry = *link;
	if (entry)
		rcu_assign_pointer(*link, entry->next);
	spin_unlock(&ip_ra_lock);
	local_bh_enable();
	if (!entry)
		return -ENOBUFS;
	if (entry->destructor)
		entry->destructor(sk);
	call_rcu(&entry->rcu, ip_ra_entry_free);
	return 0;
}

// A new entry that could not be allocated counts as missing: -ENOBUFS.
int
ip_ra_add(sock *sk, void (*destructor)(sock *sk))
{
	auto *fresh = static_cast<ip_ra_entry *>(kmalloc(sizeof(ip_ra_entry), GFP_KERNEL));
	local_bh_disable();
	spin_lock(&ip_ra_lock);
	ip_ra_entry **link = ip_ra_find_locked(sk);
	int err = 0;
	if (*link) {
		err = -EADDRINUSE;
	} else if (!fresh) {
		err = -ENOBUFS;
	} else {
		*fresh = {.next = nullptr, .sk = sk, .destructor = destructor, .rcu = {}};
		sock_hold(sk);
		rcu_assign_pointer(*link, fresh);
		fresh = nullptr;
	}
	spin_unlock(&ip_ra_lock);
	local_bh_enable();
	kfree(fresh);
	return err;
}

bool
ip_ra_matches(const sock *sk, const sk_buff *skb)
{
	const iphdr *iph = ip_hdr(skb);
	const int bound = sk->common.bound_dev_if;
	return sk->common.num == iph->protocol && (!bound || bound == skb->dev->ifindex);
}

} // namespace

int
ip_router_alert_control(sock *sk, bool on, void (*destructor)(sock *sk))
{
	if (sk->type != SOCK_RAW || sk->common.num == IPPROTO_RAW)
		return -EINVAL;
	return on ? ip_ra_add(sk, destructor) : ip_ra_remove(sk);
}

int
ipv4_router_alert_deliver(sk_buff *skb)
{
	sock *last = nullptr;
	for (ip_ra_entry *entry = rcu_dereference(ip_ra_chain); entry;
	     entry = rcu_dereference(entry->next)) {
		sock *sk = entry->sk;
		if (!ip_ra_matches(sk, skb))
			continue;
		if (!last && ip_is_fragment(ip_hdr(skb)) && ip_defrag(skb, IP_DEFRAG_CALL_RA_CHAIN))
			return 1;
		if (last) {
			if (sk_buff *copy = skb_clone(skb, GFP_ATOMIC))
				(void)raw4_receive_one(last, copy);
		}
		last = sk;
	}
	if (!last)
		return 0;
	(void)raw4_receive_one(last, skb);
	return 1;
}

} // namespace kernel
