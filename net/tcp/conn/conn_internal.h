// What the connection-sock files share: a sock's table and namespace, the reuse bits, the
// match of a 4-tuple and the walk of an end-marked chain.
#pragma once

#include <kernel/net/tcp/inet_connection_sock.h>
#include <kernel/net/tcp/inet_hashtables.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/core/sock.h>
#include <kernel/net/tcp/tcp_states.h>
#include <kernel/printk/bug.h>

// The kernel's warning report with this folder and the line, for a broken invariant; the
// caller goes on.
#define CONN_WARN_ON(cond)                                                                 \
	((cond) ? (::kernel::warn_slowpath_null("net/tcp/conn", __LINE__), true) : false)

namespace kernel {

// The table a sock's protocol keeps its connections in (proto::h).
inline inet_hashinfo *
conn_table(const sock *sk)
{
	return static_cast<inet_hashinfo *>(sk->common.prot->h);
}

inline net_namespace *
conn_net(const sock *)
{
	return &init_net;
}

inline sock *
sk_of_node(const hlist_node *node)
{
	return reinterpret_cast<sock *>(reinterpret_cast<uintptr_t>(node) -
					__builtin_offsetof(sock_common, node));
}

inline sock *
sk_of_bind_node(const hlist_node *node)
{
	return reinterpret_cast<sock *>(reinterpret_cast<uintptr_t>(node) -
					__builtin_offsetof(sock_common, bind_node));
}

inline hlist_node *
chain_read(hlist_node *const *link)
{
	return __atomic_load_n(link, __ATOMIC_ACQUIRE);
}

// SO_REUSEADDR and SO_REUSEPORT as sock_common::reuse holds them; a repair-mode sock
// holds 2 there and takes its port whoever owns it.
constexpr u8 SK_FORCE_REUSE = 2;

inline bool
sk_reuse_addr(const sock *sk)
{
	return (sk->common.reuse & 0x0f) != 0;
}

inline bool
sk_reuse_port(const sock *sk)
{
	return (sk->common.reuse & 0x10) != 0;
}

// Whether sk is the connection (peer saddr:sport, local daddr:hnum) as seen on device dif.
inline bool
conn_matches(const sock *sk, u32 hash, u32 saddr, u16 sport, u32 daddr, u16 hnum, int dif)
{
	const sock_common &c = sk->common;
	return c.hash == hash && c.dport == sport && c.num == hnum && c.daddr == saddr &&
	       c.rcv_saddr == daddr && (!c.bound_dev_if || c.bound_dev_if == dif);
}

inline bool
sk_hold_unless_dying(sock *sk)
{
	return atomic_add_unless(&sk->common.refcnt, 1, 0);
}

// The best listener of the port hnum on its chain, held, or null: score(sk) rates a sock
// (-1 for no match); among equal best SO_REUSEPORT listeners one is picked by the 4-tuple's
// hash(), the same for every segment of a connection. A template so that each family's
// scoring stays inline in this hot walk.
template <typename Score, typename Hash>
sock *
inet_listener_pick(inet_hashinfo *table, u16 hnum, Score score_of, Hash tuple_hash)
{
	const unsigned chain = hnum & (INET_LISTEN_CHAINS - 1);
restart:
	sock *result = nullptr;
	int best = 0;
	u32 matches = 0, selector = 0;
	bool spread = false;
	hlist_node *node = chain_read(&table->listen_chains[chain].first);
	for (; !is_nulls_marker(node); node = chain_read(&node->next)) {
		sock *sk = sk_of_node(node);
		const int score = score_of(sk);
		if (score > best) {
			result = sk;
			best = score;
			spread = sk_reuse_port(sk);
			if (spread) {
				selector = tuple_hash();
				matches = 1;
			}
		} else if (score == best && spread) {
			matches++;
			if (((u64(selector) * matches) >> 32) == 0)
				result = sk;
			selector = selector * 1664525 + 1013904223;
		}
	}
	if (nulls_marker_value(node) != INET_LISTEN_MARKER_BASE + chain)
		goto restart;
	if (result) {
		if (!sk_hold_unless_dying(result))
			return nullptr;
		if (score_of(result) < best) {
			sock_put(result);
			goto restart;
		}
	}
	return result;
}

} // namespace kernel
