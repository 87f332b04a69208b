// The connection tables: the established hash, insertion and removal of connected socks
// and listeners, the two lookups with the listeners' scoring, and the reference drop that
// frees either a full sock or a TIME-WAIT minisocket.
#include <kernel/irq/bottom_half.h>
#include <kernel/net/tcp/inet_connection_sock.h>
#include <kernel/net/tcp/inet_hashtables.h>
#include <kernel/net/tcp/inet_timewait_sock.h>
#include <kernel/net/ipv6/ipv6_sock.h>
#include <kernel/net/core/net_utils.h>
#include <kernel/printk/bug.h>
#include <lib/compiler.h>
#include <lib/hash.h>
#include <uapi/net/sockaddr.h>

#include "conn_internal.h"

namespace kernel {

// Files connected socks by a hash of their 4-tuple and listeners by local port, and finds them
// again for incoming packets. The established lookup takes no lock: it takes a reference, compares
// the sock a second time and checks the marker at the chain's end, starting over when something
// moved. Insertion and removal run with bottom halves off and keep the protocol's in-use count in
// step with the tables. Minisockets in TIME-WAIT share the established table, so what a lookup
// returns may be either kind.
inet_hashinfo tcp_hashinfo;

__init void
inet_hashinfo_init(inet_hashinfo *table)
{
	// Each chain ends in a marker with its own number instead of null, so a walk can tell which
	// chain it ended on.
	for (unsigned i = 0; i < INET_LISTEN_CHAINS; i++)
		table->listen_chains[i].first = nulls_marker(INET_LISTEN_MARKER_BASE + i);
	atomic_set(&table->bound_count, 0);
}

u32
inet_conn_hash(const net_namespace *, u32 laddr, u16 lport, u32 faddr, u16 fport_net)
{
	static u32 seed;
	net_get_random_once(&seed, sizeof seed);
	// The local port is in host order and fills the upper half, the remote one stays in network
	// order below it: local port 80 contributes 0x00500000.
	return hash_lookup3_3words(laddr, faddr, (u32(lport) << 16) | fport_net, seed);
}

sock *
__inet_lookup_established(net_namespace *net, inet_hashinfo *table, u32 saddr, u16 sport,
			  u32 daddr, u16 hnum, int dif)
{
	const u32 hash = inet_conn_hash(net, daddr, hnum, saddr, sport);
	const unsigned chain = hash & table->est_mask;
restart:
	hlist_node *node = chain_read(&table->est_table[chain].first);
	for (; !is_nulls_marker(node); node = chain_read(&node->next)) {
		sock *sk = sk_of_node(node);
		if (!conn_matches(sk, hash, saddr, sport, daddr, hnum, dif))
			continue;
		// A matching sock whose last reference is gone ends the lookup with no result.
		if (!sk_hold_unless_dying(sk))
			return nullptr;
		// The sock may have been freed and reused before the reference was taken, so its identity
		// counts only if it still matches now.
		if (!conn_matches(sk, hash, saddr, sport, daddr, hnum, dif)) {
			sock_gen_put(sk);
			goto restart;
		}
		return sk;
	}
	// Ending on another chain's marker means that a sock moved during the walk and part of this
	// chain may have been missed.
	if (nulls_marker_value(node) != chain)
		goto restart;
	return nullptr;
}

namespace {

// -1: not a candidate; more for an IPv4 sock, a bound address, a bound device.
int
listener_score(const sock *sk, u16 hnum, u32 daddr, int dif)
{
	const sock_common &c = sk->common;
	if (c.num != hnum)
		return -1;
	// An IPv6 listener takes IPv4 connections only while it is not IPv6-only.
	if (c.family != AF_INET && inet6_sk(sk) && inet6_sk(sk)->ipv6only)
		return -1;
	// An IPv4 listener bound to an address and a device reaches 2 + 4 + 4 = 10, an unbound IPv6
	// one only 1. A single binding outweighs the family: 1 + 4 beats 2.
	int score = c.family == AF_INET ? 2 : 1;
	if (c.rcv_saddr) {
		if (c.rcv_saddr != daddr)
			return -1;
		score += 4;
	}
	if (c.bound_dev_if) {
		if (c.bound_dev_if != dif)
			return -1;
		score += 4;
	}
	return score;
}

} // namespace

sock *
__inet_lookup_listener(net_namespace *net, inet_hashinfo *table, u32 saddr, u16 sport,
		       u32 daddr, u16 hnum, int dif)
{
	const auto score = [&](const sock *sk) { return listener_score(sk, hnum, daddr, dif); };
	const auto hash = [&] { return inet_conn_hash(net, daddr, hnum, saddr, sport); };
	return inet_listener_pick(table, hnum, score, hash);
}

// Needs bottom halves off and the sock's addresses and ports set. Returns how many references to
// tw the caller has to drop: 1 if tw was still in its chain, else 0.
int
__inet_hash_nolisten(sock *sk, inet_timewait_sock *tw)
{
	inet_hashinfo *table = conn_table(sk);
	sock_common &c = sk->common;
	CONN_WARN_ON(sk_nulls_hashed(sk));
	c.hash = inet_conn_hash(conn_net(sk), c.rcv_saddr, c.num, c.daddr, c.dport);
	// The sock goes in before tw comes out, so the 4-tuple is never absent from the table.
	nulls_add_head(&c.node, &table->est_table[c.hash & table->est_mask]);
	int tw_refs = 0;
	if (tw) {
		CONN_WARN_ON(tw->common.hash != c.hash);
		tw_refs = nulls_unlink(&tw->common.node) ? 1 : 0;
	}
	sock_prot_inuse_add(conn_net(sk), c.prot, 1);
	return tw_refs;
}

void
inet_hash(sock *sk)
{
	if (sk->common.state == TCP_CLOSE)
		return;
	local_bh_disable();
	if (sk->common.state != TCP_LISTEN) {
		__inet_hash_nolisten(sk, nullptr);
		local_bh_enable();
		return;
	}
	CONN_WARN_ON(sk_nulls_hashed(sk));
	inet_hashinfo *table = conn_table(sk);
	nulls_add_head(&sk->common.node,
		       &table->listen_chains[sk->common.num & (INET_LISTEN_CHAINS - 1)]);
	sock_prot_inuse_add(conn_net(sk), sk->common.prot, 1);
	local_bh_enable();
}

void
inet_unhash(sock *sk)
{
	if (!sk_nulls_hashed(sk))
		return;
	local_bh_disable();
	// Only the call that really unlinks the sock lowers the count, so it cannot drop twice.
	if (sk_nulls_unlink_node(sk))
		sock_prot_inuse_add(conn_net(sk), sk->common.prot, -1);
	local_bh_enable();
}

// Until the state is checked only the common part may be used, since sk may be a minisocket.
void
sock_gen_put(sock *sk)
{
	if (sk->common.state == TCP_TIME_WAIT)
		inet_twsk_put(inet_twsk(sk));
	else
		sock_put(sk);
}

} // namespace kernel
