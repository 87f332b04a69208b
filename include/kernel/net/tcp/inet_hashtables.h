// The connection tables of a stream transport: the established table (connected socks and
// TIME-WAIT minisockets by both addresses and ports), 32 listening chains by local port and
// the bind table (one bucket per local port in use with the socks bound to it).
//
// Established and listening chains end in an odd end marker naming the chain, so that a
// lockless reader led onto another chain by a moved sock notices and restarts; nodes are
// unlinked without clearing their own next link. Writers run with bottom halves off (the
// chain locks are empty on this one processor); lookups take a reference only from a
// non-zero count and compare again afterwards.
#pragma once

#include <kernel/net/core/sock.h>
#include <kernel/types.h>
#include <lib/atomic.h>
#include <lib/list.h>
#include <lib/list/hlist_nulls.h>

namespace kernel {

struct inet_timewait_death_row;
struct inet_timewait_sock;
struct kmem_cache;
struct net_namespace;

constexpr unsigned INET_LISTEN_CHAINS = 32;
// Listening chain i ends in marker value INET_LISTEN_MARKER_BASE + i.
constexpr unsigned INET_LISTEN_MARKER_BASE = 0x20000000;

// One local port in use.
struct tcp_bind_bucket {
	u16 port_num;		// host order
	s8 share_addr;		// 1: all owners reuse addresses, none listens; -1: made by connect
	s8 share_port;		// 1: all owners reuse the port as share_uid; -1: made by connect
	u32 share_uid;
	int owner_count;	// socks on bound_socks
	hlist_node chain_link;	// in its bind chain
	hlist_head bound_socks;	// through sock_common::bind_node
};
#if __SIZEOF_POINTER__ == 4
static_assert(sizeof(tcp_bind_bucket) == 24, "the bucket cache holds 24-byte objects");
#endif

struct inet_hashinfo {
	hlist_head *est_table;
	void *est_locks;	// no stripes on this one processor
	unsigned est_mask;	// chains - 1, a power of two minus one
	unsigned lock_mask;
	hlist_head *bind_table;
	unsigned bind_size;	// a power of two
	kmem_cache *bucket_cache;
	hlist_head listen_chains[INET_LISTEN_CHAINS];
	atomic_t bound_count;
};

extern inet_hashinfo tcp_hashinfo;

// ---- End-marked chains ----

inline bool
sk_nulls_hashed(const sock *sk)
{
	return sk->common.node.pprev != nullptr;
}

inline bool
sk_nulls_unlink_node(sock *sk)
{
	return nulls_unlink(&sk->common.node);
}

// Where the start-up allocation of est_table puts chain i's end marker.
inline hlist_node *
inet_ehash_chain_end(unsigned chain)
{
	return nulls_marker(chain);
}

// ---- Tables (inet_hashtables.cpp, inet_lookup.cpp) ----

// Empties the listening chains (with their markers) and zeroes bound_count; est_table and
// bind_table are the start-up sizing's.
void inet_hashinfo_init(inet_hashinfo *table);

// The established hash: lookup3 of three words under a once-drawn random seed.
[[nodiscard]] u32 inet_conn_hash(const net_namespace *net, u32 laddr, u16 lport, u32 faddr,
				 u16 fport_net);

// A referenced full or TIME-WAIT sock (common.state 6), or null. Ports: sport and the
// result's dport in network order, hnum in host order.
[[nodiscard]] sock *__inet_lookup_established(net_namespace *net, inet_hashinfo *table,
					      u32 saddr, u16 sport, u32 daddr, u16 hnum, int dif);
// The best-scoring referenced listener, or null.
[[nodiscard]] sock *__inet_lookup_listener(net_namespace *net, inet_hashinfo *table, u32 saddr,
					   u16 sport, u32 daddr, u16 hnum, int dif);

[[nodiscard]] inline sock *
__inet_lookup(net_namespace *net, inet_hashinfo *table, u32 saddr, u16 sport, u32 daddr,
	      u16 dport, int dif)
{
	const u16 hnum = u16((dport >> 8) | (dport << 8));
	sock *sk = __inet_lookup_established(net, table, saddr, sport, daddr, hnum, dif);
	return sk ? sk : __inet_lookup_listener(net, table, saddr, sport, daddr, hnum, dif);
}

// Inserts a sock not in CLOSE: a listener into its listening chain, others through
// __inet_hash_nolisten. The protocol's hash operation.
void inet_hash(sock *sk);
// Inserts into the established table, taking tw's place when given; the references the
// caller must drop from tw (0 or 1).
int __inet_hash_nolisten(sock *sk, inet_timewait_sock *tw);
// Removes the sock from whichever table holds it. The protocol's unhash operation.
void inet_unhash(sock *sk);
// Releases the sock's local port and bucket.
void inet_put_port(sock *sk);
// Puts an accepted child into the bucket of its local port: 0 or -ENOMEM.
[[nodiscard]] int __inet_inherit_port(sock *listener, sock *child);

// The uniqueness check of a connect's candidate port: 0 with the sock hashed (and the
// TIME-WAIT pair it took over in *twp, or descheduled when twp is null), or -EADDRNOTAVAIL.
using inet_check_established_fn = int (*)(inet_timewait_death_row *row, sock *sk, u16 lport,
					  inet_timewait_sock **twp);
[[nodiscard]] int inet_claim_established(inet_timewait_death_row *row, sock *sk, u16 lport,
					 inet_timewait_sock **twp);
// Binds a connecting sock to a local port and inserts it: 0 or -EADDRNOTAVAIL.
[[nodiscard]] int inet_hash_connect(inet_timewait_death_row *row, sock *sk);
[[nodiscard]] int inet_hash_connect_common(inet_timewait_death_row *row, sock *sk,
					   u32 port_offset, inet_check_established_fn check,
					   int (*insert)(sock *sk, inet_timewait_sock *tw));

// ---- Bind buckets (inet_bind_bucket.cpp) ----

inline hlist_head *
inet_bind_chain(inet_hashinfo *table, unsigned port)
{
	return &table->bind_table[port & (table->bind_size - 1)];
}

// The bucket of port in its chain, or null.
[[nodiscard]] tcp_bind_bucket *inet_bind_bucket_find(inet_hashinfo *table, unsigned port);
// A new empty bucket at the head of chain (atomic allocation), or null.
[[nodiscard]] tcp_bind_bucket *bind_bucket_create(kmem_cache *cache, net_namespace *net,
						  hlist_head *chain, u16 port);
// Frees the bucket when no sock is bound to it any more.
void bind_bucket_destroy(kmem_cache *cache, tcp_bind_bucket *bucket);
void bind_bucket_attach(sock *sk, tcp_bind_bucket *bucket, u16 port);

// Drops a reference; the last frees a TIME-WAIT minisocket or a full sock.
void sock_gen_put(sock *sk);

} // namespace kernel
