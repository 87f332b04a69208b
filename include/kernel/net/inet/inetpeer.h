// The inet peer store: a long-lived record per remote address, in an AVL tree per namespace
// and family, that the rate limiters (ICMP errors, unreachable answers, redirects) and
// reassembly's per-host fragment counter hang their state on. Records are found or made by
// inet_getpeer, released by inet_putpeer, and reclaimed once unused and idle, sooner as the
// tree fills. Lookups of existing records take no lock.
#pragma once

#include <kernel/locking/rcu_head.h>
#include <kernel/locking/seqcount.h>
#include <kernel/locking/spinlock.h>
#include <kernel/net/core/dst.h>
#include <kernel/types.h>
#include <lib/atomic.h>

namespace kernel {

struct net_namespace;

struct inetpeer_addr {
	u32 a[4];	// IPv4 uses a[0], network order
	u16 family;
};

struct inet_peer {
	inet_peer *left;		// the sentinel when none
	inet_peer *right;
	inetpeer_addr daddr;
	u32 avl_height;			// 1 for a leaf, 0 for the sentinel
	u32 metrics[RTAX_MAX];		// the first all ones while new; unused by IPv4
	u32 rate_tokens;		// the rate limiters' token bucket
	u32 rate_last;			// jiffies
	union {
		inet_peer *gc_next;	// on a detached tree being freed
		rcu_head gc_rcu;	// a whole detached tree waiting for its grace period
	};
	union {
		atomic_t rid;		// fragments seen from this address, for reassembly
		struct {
			rcu_head rcu;	// the record's free, once it is being removed
			inet_peer *gc_list;	// on the removal list
		};
	};
	u32 dtime;			// jiffies of the last release
	atomic_t refcnt;		// -1: being removed, lookups treat it as absent
};

struct inet_peer_base {
	inet_peer *root;
	seqcount seq;			// odd while a writer changes the tree
	spinlock lock;			// writers, with bottom halves off
	int total;
};

void inet_peer_base_init(inet_peer_base *base);

// A referenced record of the address, made when missing with create; null when absent (or
// no memory). Any context.
[[nodiscard]] inet_peer *inet_getpeer(inet_peer_base *base, const inetpeer_addr *addr,
				      int create);

[[nodiscard]] inline inet_peer *
inet_getpeer_v4(inet_peer_base *base, u32 addr, int create)
{
	inetpeer_addr key{};
	key.a[0] = addr;
	key.family = 2;
	return inet_getpeer(base, &key, create);
}

// Stamps the last use and drops the reference.
void inet_putpeer(inet_peer *peer);

// The token bucket: whether a message may be sent now at one per timeout jiffies, bursts
// of up to 6. No peer: always.
[[nodiscard]] bool inet_peer_xrlim_allow(inet_peer *peer, int timeout);

// Drops every record of the tree; held ones go once released, through the collection work.
void inetpeer_invalidate_tree(inet_peer_base *base);

// The store's cache and collection work; then the IPv4 base of each namespace.
void inet_peer_boot_init();
[[nodiscard]] int inet_peer_net_init(net_namespace *net);
void inet_peer_net_exit(net_namespace *net);
// The namespace's IPv4 base.
[[nodiscard]] inet_peer_base *inet_peer_base_ipv4(const net_namespace *net);

} // namespace kernel
