// What the files of the metrics cache share: the entry, the per-namespace table, the lookup
// and the locks.
//
// Locks: tcp_metrics_lock (bottom halves off) for insertion, recycling and removal; the
// Fast Open part of every entry under fastopen_seq. Readers take neither: they walk
// the chains under RCU, and values are advisory, so a reader may see a half re-seeded
// entry.
#pragma once

#include <kernel/locking/rcu_head.h>
#include <kernel/locking/seqcount.h>
#include <kernel/locking/spinlock.h>
#include <kernel/net/tcp/tcp.h>
#include <kernel/types.h>

namespace kernel {

struct dst;
struct genl_family;
struct net_namespace;
struct sk_buff;

// An address of either family: IPv4 in the first word.
struct tcp_metrics_addr {
	u32 words[4];
	u16 family;		// AF_INET 2 or AF_INET6 10
};

// tcp_metrics_entry::values, and bit i of lock_bits.
enum tcp_metric_index : unsigned {
	TCP_METRIC_INDEX_RTT,		// srtt units: µs << 3
	TCP_METRIC_INDEX_RTTVAR,	// rtt_dev units: µs << 2
	TCP_METRIC_INDEX_SSTHRESH,	// segments
	TCP_METRIC_INDEX_CWND,		// segments
	TCP_METRIC_INDEX_REORDERING,
	TCP_METRIC_COUNT,
};

struct tcp_metrics_entry {
	tcp_metrics_entry *next;	// published for lock-free readers
	tcp_metrics_addr src_addr;
	tcp_metrics_addr dst_addr;
	u32 last_update;		// jiffies of the last save or seeding
	u32 peer_ts;
	u32 peer_ts_time;		// seconds clock when peer_ts was kept; 0: none
	u32 lock_bits;			// locked by the route: saving leaves them
	u32 values[TCP_METRIC_COUNT];
	// Fast Open (client side), under fastopen_seq.
	u16 fo_mss;
	u16 fo_syn_losses : 10;
	u32 fo_last_loss;		// jiffies
	tcp_fastopen_cookie fo_cookie;
	rcu_head rcu;
};
static_assert(sizeof(tcp_metrics_entry) == 116);

// The table of a namespace: 2^metrics_bucket_log chain heads.
struct tcp_metrics_table {
	tcp_metrics_entry **metrics_buckets;
	unsigned metrics_bucket_log;
};

// An entry older than this is seeded again from the route on its next use: one hour.
constexpr u32 TCP_METRICS_TIMEOUT = 60 * 60 * 100;
// A miss that passed more than this many entries recycles the oldest of the chain.
constexpr unsigned TCP_METRICS_RECLAIM_DEPTH = 5;

extern spinlock tcp_metrics_lock;
extern seqcount fastopen_seq;

// The namespace's table, or null while start-up has not set the tables up.
[[nodiscard]] tcp_metrics_table *tcp_metrics_table_of(const net_namespace *net);
// The chain of a destination.
[[nodiscard]] tcp_metrics_entry **tcp_metrics_bucket(tcp_metrics_table *table,
						     const tcp_metrics_addr *daddr);
[[nodiscard]] bool tcp_metrics_addr_equal(const tcp_metrics_addr *a, const tcp_metrics_addr *b);

// The socket's address pair: false for a family the cache does not keep.
[[nodiscard]] bool tcp_metrics_sock_addrs(const sock *sk, tcp_metrics_addr *saddr,
					  tcp_metrics_addr *daddr);
// The entry of the pair in route's namespace (refreshed when stale), created when asked
// (null when that failed). Under RCU.
[[nodiscard]] tcp_metrics_entry *tcp_metrics_lookup_addrs(const tcp_metrics_addr *saddr,
							  const tcp_metrics_addr *daddr,
							  dst *route, bool create);
// The same for a socket.
[[nodiscard]] tcp_metrics_entry *tcp_metrics_lookup(sock *sk, dst *route, bool create);
// The entry of the pair, neither refreshed nor created. Under RCU.
[[nodiscard]] tcp_metrics_entry *tcp_metrics_find(tcp_metrics_table *table,
						  const tcp_metrics_addr *saddr,
						  const tcp_metrics_addr *daddr);

inline bool
tcp_metric_locked(const tcp_metrics_entry *tm, tcp_metric_index i)
{
	return tm->lock_bits & (1u << i);
}

// Frees an unlinked entry once no reader can see it.
void tcp_metrics_entry_free_rcu(tcp_metrics_entry *tm);
// Unlinks and frees the entries of the destination (and source, unless null): whether
// there were any. Takes tcp_metrics_lock.
bool tcp_metrics_remove(tcp_metrics_table *table, const tcp_metrics_addr *daddr,
			const tcp_metrics_addr *saddr);

// Appends one multi-part message per entry from position (bucket, then place in its
// chain) on, until skb is full; position then says where to go on. skb's length.
int tcp_metrics_dump_table(sk_buff *skb, u32 portid, u32 seq, long *position,
			   tcp_metrics_table *table);

// The family (tcp_metrics_netlink.cpp), and its registration: 0 or the error.
extern genl_family tcp_metrics_nl_family;
[[nodiscard]] int tcp_metrics_netlink_init();

} // namespace kernel
