// Raw IPv4 sockets: the table of raw sockets by IP protocol number, the copies every
// matching socket gets of a received packet (with the ICMP type filter), received ICMP
// errors, and the /proc/net/raw listing whose walk other families' raw listings share.
//
// Locks: the table's lock is taken with bottom halves off; hash and unhash change the
// chains, delivery, errors and the listing walk them. On one processor without kernel
// preemption the lock only has to keep the softirq side out.
#pragma once

#include <kernel/irq/bottom_half.h>
#include <kernel/locking/spinlock.h>
#include <kernel/net/inet/inet_sock.h>
#include <kernel/types.h>
#include <lib/list.h>

namespace kernel {

struct file;
struct inode;
struct net_device;
struct proto;
struct seq_file;
struct seq_operations;
struct sk_buff;
struct sock;

// A raw IPv4 sock.
struct raw_sock {
	inet_sock inet;
	u32 icmp_filter_bits;	// bit n set: ICMP type n (0-31) is not delivered
	u32 mroute_table_id;	// multicast-routing table of the routing ioctls; 0 = 253
};

inline raw_sock *
raw_sk(const sock *sk)
{
	return reinterpret_cast<raw_sock *>(const_cast<sock *>(sk));
}

constexpr unsigned RAW_HTABLE_SIZE = 256;

// Chains by protocol number AND 255, each holding a reference on its socks.
struct raw_hash_table {
	hlist_head chains[RAW_HTABLE_SIZE];
	spinlock lock;
};

extern raw_hash_table raw_v4_hashinfo;

// The transport of SOCK_RAW sockets, which the INET start-up registers.
extern proto raw_socket_proto;

// Enters the sock at the head of its chain (a reference and the in-use count). Sleeps not.
void raw_hash_sk(sock *sk);
// Takes the sock off its chain when it is on one.
void raw_unhash_sk(sock *sk);

// The next sock from sk on (along its chain) that takes packets of protocol from raddr to
// laddr on device index dif, or null. Under the table's lock.
[[nodiscard]] sock *raw4_find_socket(sock *sk, unsigned short protocol, u32 raddr, u32 laddr,
				     int dif);

// Whether protocol's chain holds any sock: without one, delivery has nothing to walk.
inline bool
raw4_has_sockets(int protocol)
{
	return raw_v4_hashinfo.chains[unsigned(protocol) & (RAW_HTABLE_SIZE - 1)].first;
}

// Gives every matching raw socket of protocol a copy of skb (which stays the caller's);
// whether any socket matched, copy or not. Softirq context.
[[nodiscard]] bool raw4_local_deliver(sk_buff *skb, int protocol);
// Queues skb (taken) on the raw sock: 0 queued or dropped after counting, 1 when the
// IPsec policy refused it.
int raw4_receive_one(sock *sk, sk_buff *skb);
// A received ICMP error about a packet of protocol; skb's data is at the quoted IPv4
// header, info as ICMP's error delivery has it. Softirq context.
void raw4_icmp_error(sk_buff *skb, int protocol, u32 info);

// The listing's walk, for the raw listings of every family: the iterator state is a
// raw_iter_state, which raw_seq_open allocates.
struct raw_iter_state {
	int bucket;
	raw_hash_table *table;
};
[[nodiscard]] int raw_seq_open(inode *node, file *f, raw_hash_table *table,
			       const seq_operations *ops);
// The walk's state of seq.
[[nodiscard]] raw_iter_state *raw_iter(seq_file *seq);
// Start and stop hold bottom halves off and the table's lock from one to the other.
void *raw_seq_start(seq_file *seq, s64 *pos) ACQUIRE(bh_off, raw_iter(seq)->table->lock);
void *raw_seq_next(seq_file *seq, void *v, s64 *pos);
void raw_seq_stop(seq_file *seq, void *v) RELEASE(raw_iter(seq)->table->lock, bh_off);

// /proc/net/raw for every namespace: 0 or the registration's error.
[[nodiscard]] int raw4_listing_init();
void raw4_listing_exit();

} // namespace kernel
