// The local port of an outgoing connection: the walk over the ephemeral range from a keyed
// offset, taking only ports no bind holds, and the uniqueness check that may take over the
// 4-tuple of a TIME-WAIT minisocket when the protocol's test allows it.
#include <kernel/errno.h>
#include <kernel/irq/bottom_half.h>
#include <kernel/net/tcp/inet_connection_sock.h>
#include <kernel/net/tcp/inet_hashtables.h>
#include <kernel/net/tcp/inet_timewait_sock.h>
#include <kernel/net/ipv4/ipv4_mib.h>
#include <kernel/net/core/net_utils.h>
#include <kernel/printk/bug.h>

#include "conn_internal.h"

namespace kernel {

namespace {

inline u16
port_to_net(unsigned port)
{
	return u16(((port & 0xff) << 8) | ((port >> 8) & 0xff));
}

// The TIME-WAIT pair sk may take over (its test took a reference), or an error. twp null
// tells the test that an explicitly bound port asks.
int
find_established_clash(inet_hashinfo *table, sock *sk, u32 hash, u16 lport,
		       inet_timewait_sock **twp, inet_timewait_sock **tw_out)
{
	const sock_common &c = sk->common;
	hlist_node *node = table->est_table[hash & table->est_mask].first;
	for (; !is_nulls_marker(node); node = node->next) {
		sock *other = sk_of_node(node);
		if (!conn_matches(other, hash, c.daddr, c.dport, c.rcv_saddr, lport,
				  c.bound_dev_if))
			continue;
		if (other->common.state == TCP_TIME_WAIT) {
			inet_timewait_sock *tw = inet_twsk(other);
			const timewait_sock_ops *ops = c.prot->twsk_prot;
			if (ops && ops->twsk_unique && ops->twsk_unique(sk, other, twp)) {
				*tw_out = tw;
				return 0;
			}
		}
		return -EADDRNOTAVAIL;
	}
	*tw_out = nullptr;
	return 0;
}

} // namespace

int
inet_claim_established(inet_timewait_death_row *row, sock *sk, u16 lport,
		       inet_timewait_sock **twp)
{
	inet_hashinfo *table = row->tables;
	sock_common &c = sk->common;
	const u32 hash = inet_conn_hash(conn_net(sk), c.rcv_saddr, lport, c.daddr, c.dport);
	inet_timewait_sock *tw;
	if (find_established_clash(table, sk, hash, lport, twp, &tw))
		return -EADDRNOTAVAIL;

	inet_sk(sk)->source_port = port_to_net(lport);
	c.num = lport;
	c.hash = hash;
	CONN_WARN_ON(sk_nulls_hashed(sk));
	nulls_add_head(&c.node, &table->est_table[hash & table->est_mask]);
	if (tw) {
		// The chain's reference; the test's keeps it alive.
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

namespace {

// Whether sk alone holds its bucket (then no other sock can share its 4-tuple).
bool
sole_owner(const sock *sk)
{
	const tcp_bind_bucket *bucket = inet_csk(sk)->port_bucket;
	return bucket && bucket->bound_socks.first == &sk->common.bind_node &&
	       !sk->common.bind_node.next;
}

int
connect_with_bound_port(inet_timewait_death_row *row, sock *sk,
			inet_check_established_fn check,
			int (*insert)(sock *sk, inet_timewait_sock *tw))
{
	local_bh_disable();
	if (sole_owner(sk)) {
		insert(sk, nullptr);
		local_bh_enable();
		return 0;
	}
	local_bh_enable();
	return check(row, sk, sk->common.num, nullptr);
}

} // namespace

int
inet_hash_connect_common(inet_timewait_death_row *row, sock *sk, u32 port_offset,
			 inet_check_established_fn check,
			 int (*insert)(sock *sk, inet_timewait_sock *tw))
{
	if (sk->common.num)
		return connect_with_bound_port(row, sk, check, insert);

	static u32 hint;	// shared by every connect, unlocked
	inet_hashinfo *table = row->tables;
	net_namespace *net = conn_net(sk);
	int low, high;
	inet_get_local_port_range(net, &low, &high);
	const u32 range = u32(high - low + 1);
	const u32 offset = hint + port_offset;
	inet_timewait_sock *tw = nullptr;
	tcp_bind_bucket *bucket = nullptr;
	unsigned port = 0;
	u32 i;

	local_bh_disable();
	for (i = 1; i <= range; i++) {
		port = unsigned(low) + (i + offset) % range;
		if (inet_port_reserved(net, port))
			continue;
		bucket = inet_bind_bucket_find(table, port);
		if (bucket) {
			// Ports of bind stay theirs; a connect's port is shared by 4-tuple.
			if (bucket->share_addr >= 0 || bucket->share_port >= 0)
				continue;
			CONN_WARN_ON(!bucket->bound_socks.first);
			if (!check(row, sk, u16(port), &tw))
				break;
			continue;
		}
		bucket = bind_bucket_create(table->bucket_cache, net, inet_bind_chain(table, port),
					    u16(port));
		if (!bucket)
			i = range + 1;
		else
			bucket->share_addr = bucket->share_port = -1;
		break;
	}
	if (i > range) {
		local_bh_enable();
		return -EADDRNOTAVAIL;
	}
	hint += i;
	bind_bucket_attach(sk, bucket, u16(port));
	int tw_refs = 0;
	if (!sk_nulls_hashed(sk)) {
		inet_sk(sk)->source_port = port_to_net(port);
		tw_refs += insert(sk, tw);
	}
	if (tw)
		tw_refs += tw_unlink_bucket(tw, table);
	local_bh_enable();
	if (tw) {
		inet_twsk_deschedule(tw, row);
		while (tw_refs-- > 0)
			inet_twsk_put(tw);
		inet_twsk_put(tw);	// the uniqueness test's
	}
	return 0;
}

int
inet_hash_connect(inet_timewait_death_row *row, sock *sk)
{
	const sock_common &c = sk->common;
	return inet_hash_connect_common(row, sk,
					secure_ipv4_port_ephemeral(c.rcv_saddr, c.daddr, c.dport),
					inet_claim_established, __inet_hash_nolisten);
}

} // namespace kernel
