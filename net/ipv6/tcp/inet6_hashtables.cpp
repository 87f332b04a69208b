// IPv6 socks in TCP's connection tables: the established hash of an IPv6 4-tuple, the
// lockless established and listener lookups, insertion, the uniqueness check of a
// connect's port and the bind-conflict rule with the IPv6 address overlap. The chains,
// markers and bind buckets are the ones IPv4 uses.
#include <kernel/errno.h>
#include <kernel/irq/bottom_half.h>
#include <kernel/net/tcp/inet_connection_sock.h>
#include <kernel/net/tcp/inet_hashtables.h>
#include <kernel/net/tcp/inet_timewait_sock.h>
#include <kernel/net/ipv4/ipv4_mib.h>
#include <kernel/net/ipv6/ipv6.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/core/net_utils.h>
#include <kernel/printk/bug.h>
#include <lib/hash.h>

#include "../../tcp/conn/conn_internal.h"
#include "tcp6_internal.h"

namespace kernel {

namespace {

constexpr u16 af_inet6 = 10;

u32 remote_secret;
u32 tuple_secret;

inline u16
port_to_net(unsigned port)
{
	return u16(((port & 0xff) << 8) | ((port >> 8) & 0xff));
}

// Whether sk is the IPv6 connection (peer saddr:sport, local daddr:hnum) seen on dif.
bool
conn6_matches(const sock *sk, u32 hash, const in6_addr *saddr, u16 sport, const in6_addr *daddr,
	      u16 hnum, int dif)
{
	const sock_common &c = sk->common;
	return c.hash == hash && c.dport == sport && c.num == hnum && c.family == af_inet6 &&
	       ipv6_addr_equal(sk_v6_daddr(&c), saddr) &&
	       ipv6_addr_equal(sk_v6_rcv_saddr(&c), daddr) &&
	       (!c.bound_dev_if || c.bound_dev_if == dif);
}

// -1 unless an IPv6 listener of the port; more for a bound address and device.
int
listener6_score(const sock *sk, u16 hnum, const in6_addr *daddr, int dif)
{
	const sock_common &c = sk->common;
	if (c.num != hnum || c.family != af_inet6)
		return -1;
	int score = 1;
	if (!ipv6_addr_any(sk_v6_rcv_saddr(&c))) {
		if (!ipv6_addr_equal(sk_v6_rcv_saddr(&c), daddr))
			return -1;
		score++;
	}
	if (c.bound_dev_if) {
		if (c.bound_dev_if != dif)
			return -1;
		score++;
	}
	return score;
}

} // namespace

u32
inet6_conn_hash(const in6_addr *laddr, u16 lport, const in6_addr *faddr, u16 fport_net)
{
	net_get_random_once(&remote_secret, sizeof remote_secret);
	net_get_random_once(&tuple_secret, sizeof tuple_secret);
	const u32 remote = hash_lookup3_3words(faddr->s6_addr32[0] ^ faddr->s6_addr32[1],
					       faddr->s6_addr32[2], faddr->s6_addr32[3],
					       remote_secret);
	return hash_lookup3_3words(laddr->s6_addr32[3], remote, (u32(lport) << 16) | fport_net,
				   tuple_secret);
}

sock *
__inet6_lookup_established(net_namespace *, inet_hashinfo *table, const in6_addr *saddr,
			   u16 sport, const in6_addr *daddr, u16 hnum, int dif)
{
	const u32 hash = inet6_conn_hash(daddr, hnum, saddr, sport);
	const unsigned chain = hash & table->est_mask;
restart:
	hlist_node *node = chain_read(&table->est_table[chain].first);
	for (; !is_nulls_marker(node); node = chain_read(&node->next)) {
		sock *sk = sk_of_node(node);
		if (!conn6_matches(sk, hash, saddr, sport, daddr, hnum, dif))
			continue;
		if (!sk_hold_unless_dying(sk))
			return nullptr;
		if (!conn6_matches(sk, hash, saddr, sport, daddr, hnum, dif)) {
			sock_gen_put(sk);
			goto restart;
		}
		return sk;
	}
	if (nulls_marker_value(node) != chain)
		goto restart;
	return nullptr;
}

sock *
inet6_lookup_listener(net_namespace *, inet_hashinfo *table, const in6_addr *saddr, u16 sport,
		      const in6_addr *daddr, u16 hnum, int dif)
{
	const auto score = [&](const sock *sk) { return listener6_score(sk, hnum, daddr, dif); };
	const auto hash = [&] { return inet6_conn_hash(daddr, hnum, saddr, sport); };
	return inet_listener_pick(table, hnum, score, hash);
}

sock *
inet6_lookup(net_namespace *net, inet_hashinfo *table, const in6_addr *saddr, u16 sport,
	     const in6_addr *daddr, u16 dport, int dif)
{
	const u16 hnum = u16((dport >> 8) | (dport << 8));
	local_bh_disable();
	sock *sk = __inet6_lookup_established(net, table, saddr, sport, daddr, hnum, dif);
	if (!sk)
		sk = inet6_lookup_listener(net, table, saddr, sport, daddr, hnum, dif);
	local_bh_enable();
	return sk;
}

int
__inet6_hash(sock *sk, inet_timewait_sock *tw)
{
	inet_hashinfo *table = conn_table(sk);
	sock_common &c = sk->common;
	CONN_WARN_ON(sk_nulls_hashed(sk));
	if (c.state == TCP_LISTEN) {
		nulls_add_head(&c.node, &table->listen_chains[c.num & (INET_LISTEN_CHAINS - 1)]);
		sock_prot_inuse_add(conn_net(sk), c.prot, 1);
		return 0;
	}
	c.hash = inet6_conn_hash(sk_v6_rcv_saddr(&c), c.num, sk_v6_daddr(&c), c.dport);
	nulls_add_head(&c.node, &table->est_table[c.hash & table->est_mask]);
	int tw_refs = 0;
	if (tw) {
		CONN_WARN_ON(tw->common.hash != c.hash);
		tw_refs = nulls_unlink(&tw->common.node) ? 1 : 0;
	}
	sock_prot_inuse_add(conn_net(sk), c.prot, 1);
	return tw_refs;
}

namespace {

// The connect's uniqueness check for candidate lport: 0 with sk hashed, or -EADDRNOTAVAIL.
int
inet6_connect_tuple_check(inet_timewait_death_row *row, sock *sk, u16 lport,
			  inet_timewait_sock **twp)
{
	inet_hashinfo *table = row->tables;
	sock_common &c = sk->common;
	const in6_addr *laddr = sk_v6_rcv_saddr(&c);
	const in6_addr *raddr = sk_v6_daddr(&c);
	const u32 hash = inet6_conn_hash(laddr, lport, raddr, c.dport);
	inet_timewait_sock *tw = nullptr;
	hlist_node *node = table->est_table[hash & table->est_mask].first;
	for (; !is_nulls_marker(node); node = node->next) {
		sock *other = sk_of_node(node);
		if (!conn6_matches(other, hash, raddr, c.dport, laddr, lport, c.bound_dev_if))
			continue;
		const timewait_sock_ops *ops = c.prot->twsk_prot;
		if (other->common.state == TCP_TIME_WAIT && ops && ops->twsk_unique &&
		    ops->twsk_unique(sk, other, twp)) {
			tw = inet_twsk(other);
			break;
		}
		return -EADDRNOTAVAIL;
	}
	inet_sk(sk)->source_port = port_to_net(lport);
	c.num = lport;
	c.hash = hash;
	CONN_WARN_ON(sk_nulls_hashed(sk));
	nulls_add_head(&c.node, &table->est_table[hash & table->est_mask]);
	if (tw) {
		if (nulls_unlink(&tw->common.node))
			(void)atomic_sub_return(1, &tw->common.refcnt);
		net_ext_stats_inc(conn_net(sk), NET_EXT_TW_RECYCLED);
	}
	sock_prot_inuse_add(conn_net(sk), c.prot, 1);
	if (twp) {
		*twp = tw;
	} else if (tw) {
		inet_twsk_deschedule(tw, row);
		inet_twsk_put(tw);
	}
	return 0;
}

} // namespace

int
inet6_hash_connect(inet_timewait_death_row *row, sock *sk)
{
	const sock_common &c = sk->common;
	const u32 offset = secure_ipv6_port_ephemeral(sk_v6_rcv_saddr(&c)->s6_addr32,
						      sk_v6_daddr(&c)->s6_addr32, c.dport);
	return inet_hash_connect_common(row, sk, offset, inet6_connect_tuple_check, __inet6_hash);
}

namespace {

// Whether an IPv6 sock a and another sock b (of either family) take the same packets.
bool
inet6_bound_addr_overlap(const sock *a, const sock *b)
{
	const in6_addr *a6 = sk_v6_rcv_saddr(&a->common);
	if (b->common.family != af_inet6) {
		if (inet6_sk(a)->ipv6only)
			return false;
		if (ipv6_addr_any(a6))
			return true;
		return ipv6_addr_v4mapped(a6) &&
		       (!b->common.rcv_saddr || a6->s6_addr32[3] == b->common.rcv_saddr);
	}
	const in6_addr *b6 = sk_v6_rcv_saddr(&b->common);
	if (ipv6_addr_any(a6) || ipv6_addr_any(b6))
		return true;
	return ipv6_addr_equal(a6, b6);
}

bool
listening(const sock *sk)
{
	return sk->common.state == TCP_LISTEN;
}

} // namespace

bool
inet6_csk_bind_conflict(const sock *sk, const tcp_bind_bucket *bucket, bool relax)
{
	const u32 uid = sock_i_uid(sk);
	for (const hlist_node *node = bucket->bound_socks.first; node; node = node->next) {
		const sock *other = sk_of_bind_node(node);
		if (other == sk)
			continue;
		if (sk->common.bound_dev_if && other->common.bound_dev_if &&
		    sk->common.bound_dev_if != other->common.bound_dev_if)
			continue;
		const bool both_addr = sk_reuse_addr(sk) && sk_reuse_addr(other) &&
				       !listening(other);
		const bool both_port = sk_reuse_port(sk) && sk_reuse_port(other) &&
				       (other->common.state == TCP_TIME_WAIT ||
					sock_i_uid(other) == uid);
		if (!both_addr && !both_port && inet6_bound_addr_overlap(sk, other))
			return true;
		if (!relax && both_addr && inet6_bound_addr_overlap(sk, other))
			return true;
	}
	return false;
}

} // namespace kernel
