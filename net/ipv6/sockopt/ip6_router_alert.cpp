// The IPv6 router-alert chain: raw protocol-255 sockets that asked to take packets carrying
// the Router Alert option, each with the option value it wants; appended at the tail.
//
// Writers hold the chain lock with bottom halves off; walkers read it under RCU. A leaving
// entry keeps its socket reference until a grace period has passed.
#include <kernel/container_of.h>
#include <kernel/errno.h>
#include <kernel/irq/bottom_half.h>
#include <kernel/locking/rcu_head.h>
#include <kernel/locking/rcupdate.h>
#include <kernel/locking/spinlock.h>
#include <kernel/mm/slab.h>
#include <kernel/net/sock.h>
#include <uapi/in.h>
#include <uapi/socket.h>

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

} // namespace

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
