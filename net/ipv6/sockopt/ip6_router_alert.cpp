// The IPv6 router-alert chain: raw protocol-255 sockets that asked to take packets carrying
// the Router Alert option, each with the option value it wants; appended at the tail. A
// packet to be forwarded with the option goes to every matching socket instead.
//
// Writers hold the chain lock with bottom halves off; walkers read it under RCU. A leaving
// entry keeps its socket reference until a grace period has passed.
#include <kernel/container_of.h>
#include <kernel/errno.h>
#include <kernel/irq/bottom_half.h>
#include <kernel/locking/rcu_head.h>
#include <kernel/locking/rcupdate.h>
#include <kernel/locking/spinlock.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/net/ipv6/ipv6.h>
#include "../raw/ipv6_raw.h"
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/core/skbuff.h>
#include <kernel/net/core/sock.h>
#include <lib/byteorder.h>
#include <uapi/net/in.h>
#include <uapi/net/socket.h>

#include "ipv6_sockopt.h"

namespace kernel {

namespace {

struct ip6_ra_entry {
	ip6_ra_entry *next;
	sock *sk;
	int sel;
	rcu_head rcu;
};

ip6_ra_entry *ip6_ra_chain;
constinit spinlock ip6_ra_lock = {};

void
ip6_ra_entry_free(rcu_head *head)
{
	ip6_ra_entry *entry = container_of(head, ip6_ra_entry, rcu);
	sock_put(entry->sk);
	kfree(entry);
}

// A socket bound to a device takes only what arrived on it.
bool
entry_takes(const ip6_ra_entry *entry, int sel, const sk_buff *skb)
{
	const int bound = entry->sk->common.bound_dev_if;
	return entry->sel == sel && (!bound || (skb->dev && bound == skb->dev->ifindex));
}

} // namespace

bool
ip6_router_alert_deliver(sk_buff *skb)
{
	const int sel = be16_to_cpu(IP6CB(skb)->ra);
	sock *last = nullptr;
	rcu_read_lock();
	for (ip6_ra_entry *e = rcu_dereference(ip6_ra_chain); e; e = rcu_dereference(e->next)) {
		if (!entry_takes(e, sel, skb))
			continue;
		// Each match but the last gets a clone; the last takes the packet itself.
		if (last)
			if (sk_buff *copy = skb_clone(skb, GFP_ATOMIC))
				raw6_sock_receive(last, copy);
		last = e->sk;
	}
	if (last)
		raw6_sock_receive(last, skb);
	rcu_read_unlock();
	return last;
}

int
ip6_router_alert_control(sock *sk, int selector)
{
	if (sk->type != SOCK_RAW || sk->common.num != IPPROTO_RAW)
		return -ENOPROTOOPT;
	ip6_ra_entry *fresh = nullptr;
	if (selector >= 0)
		fresh = static_cast<ip6_ra_entry *>(kmalloc(sizeof(ip6_ra_entry), GFP_KERNEL));
	int err = 0;
	ip6_ra_entry *gone = nullptr;
	local_bh_disable();
	spin_lock(&ip6_ra_lock);
	ip6_ra_entry **link = &ip6_ra_chain;
	while (*link && (*link)->sk != sk)
		link = &(*link)->next;
	if (*link) {
		if (selector >= 0) {
			err = -EADDRINUSE;
		} else {
			gone = *link;
			rcu_assign_pointer(*link, gone->next);
		}
	} else if (!fresh) {
		err = -ENOBUFS;
	} else {
		*fresh = {.next = nullptr, .sk = sk, .sel = selector, .rcu = {}};
		sock_hold(sk);
		rcu_assign_pointer(*link, fresh);
		fresh = nullptr;
	}
	spin_unlock(&ip6_ra_lock);
	local_bh_enable();
	kfree(fresh);
	if (gone)
		call_rcu(&gone->rcu, ip6_ra_entry_free);
	return err;
}

} // namespace kernel
