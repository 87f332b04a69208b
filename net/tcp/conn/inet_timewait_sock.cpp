// TIME-WAIT minisockets: made from a closing sock, put in its place in both tables, taken
// out of them again, and freed with the last reference.
#include <kernel/irq/bottom_half.h>
#include <kernel/mm/slab/kmem_cache.h>
#include <kernel/net/tcp/inet_connection_sock.h>
#include <kernel/net/tcp/inet_timewait_sock.h>
#include <kernel/net/ipv6/ipv6_sock.h>
#include <kernel/printk/bug.h>
#include <lib/string.h>

#include "conn_internal.h"

namespace kernel {

// Replaces a closing sock with a smaller object that keeps its addresses, ports and hash. The
// allocator copies these and leaves the count at zero; the caller fills in sequence and timestamp
// state before the hashdance publishes the minisocket and takes the sock out of the established
// table. Killing reverses this by dropping one reference for each table that still held it, and
// the final put frees the memory.
inet_timewait_sock *
inet_twsk_alloc(const sock *sk, int substate)
{
	const timewait_sock_ops *ops = sk->common.prot->twsk_prot;
	auto *tw = static_cast<inet_timewait_sock *>(kmem_cache_alloc(ops->twsk_slab, GFP_ATOMIC));
	if (!tw)
		return nullptr;
	const sock_common &c = sk->common;
	const inet_sock *inet = inet_sk(sk);
	tw->common.daddr = c.daddr;
	tw->common.rcv_saddr = c.rcv_saddr;
	tw->common.hash = c.hash;
	tw->common.dport = c.dport;
	tw->common.num = c.num;
	tw->common.family = c.family;
	memcpy(tw->common.v6_daddr, c.v6_daddr, sizeof(c.v6_daddr));
	memcpy(tw->common.v6_rcv_saddr, c.v6_rcv_saddr, sizeof(c.v6_rcv_saddr));
	tw->common.state = TCP_TIME_WAIT;
	tw->common.reuse = c.reuse;
	tw->common.bound_dev_if = c.bound_dev_if;
	hlist_node_init(&tw->common.bind_node);
	tw->common.prot = c.prot;
	tw->common.node.next = nullptr;
	tw->common.node.pprev = nullptr;
	atomic_set(&tw->common.refcnt, 0);	// nothing may find it yet
	tw->tw_lifetime = 0;
	// The common state is TCP_TIME_WAIT even for a FIN-WAIT-2 minisocket; only this field tells
	// the two apart.
	tw->tw_closing_state = u8(substate);
	tw->tw_own_scale = 0;
	tw->tw_local_port_net = inet->source_port;
	tw->tw_ipv6_only = inet6_sk(sk) ? inet6_sk(sk)->ipv6only : 0;
	tw->tw_transparent = inet->transparent_proxy;
	tw->tw_flowlabel = 0;
	tw->tw_spare = 0;
	tw->tw_tos = inet->type_of_service;
	tw->tw_death_time = 0;
	tw->tw_bucket = nullptr;
	tw->death_link.next = nullptr;
	tw->death_link.pprev = nullptr;
	tw->tw_expect_seq = tw->tw_send_seq = tw->tw_window = 0;
	tw->tw_ts_shift = tw->tw_ts_echo = 0;
	tw->tw_ts_seen_at = 0;
	return tw;
}

void
__inet_twsk_hashdance(inet_timewait_sock *tw, sock *sk, inet_hashinfo *table)
{
	tcp_bind_bucket *bucket = inet_csk(sk)->port_bucket;
	CONN_WARN_ON(!bucket);
	tw->tw_bucket = bucket;
	if (bucket)
		hlist_add_head(&tw->common.bind_node, &bucket->bound_socks);
	// The bind table's, the established table's and the caller's.
	atomic_set(&tw->common.refcnt, 3);
	// The count is set before this insertion, so a lookup cannot meet a zero count. The minisocket
	// goes in before the sock comes out, so the pair stays represented in the chain.
	nulls_add_head(&tw->common.node, &table->est_table[sk->common.hash & table->est_mask]);
	if (sk_nulls_unlink_node(sk))
		sock_prot_inuse_add(conn_net(sk), sk->common.prot, -1);
}

// Returns how many references the caller must drop, 1 or 0, and drops none itself. Clearing
// tw_bucket makes a repeated call return 0.
int
tw_unlink_bucket(inet_timewait_sock *tw, inet_hashinfo *table)
{
	tcp_bind_bucket *bucket = tw->tw_bucket;
	if (!bucket)
		return 0;
	__hlist_del(&tw->common.bind_node);
	hlist_node_init(&tw->common.bind_node);
	tw->tw_bucket = nullptr;
	bind_bucket_destroy(table->bucket_cache, bucket);
	return 1;
}

void
tw_kill(inet_timewait_sock *tw, inet_hashinfo *table)
{
	// With both tables holding it, refs is 2 and a count of 3 falls to 1. If neither does, the
	// count stays untouched.
	int refs = nulls_unlink(&tw->common.node) ? 1 : 0;
	refs += tw_unlink_bucket(tw, table);
	if (refs) {
		// Never the last: whoever asked for the kill holds one more.
		CONN_WARN_ON(atomic_read(&tw->common.refcnt) <= refs);
		(void)atomic_sub_return(refs, &tw->common.refcnt);
	}
}

void
inet_twsk_put(inet_timewait_sock *tw)
{
	if (!atomic_dec_and_test(&tw->common.refcnt))
		return;
	// prot was copied from the sock, so this finds the same slab the allocation used.
	const timewait_sock_ops *ops = tw->common.prot->twsk_prot;
	if (ops->twsk_destructor)
		ops->twsk_destructor(reinterpret_cast<sock *>(tw));
	kmem_cache_free(ops->twsk_slab, tw);
}

} // namespace kernel
