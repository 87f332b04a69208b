// Binding a local port: the ephemeral range and the reserved ports, the automatic choice
// that prefers a free port and else the least crowded shareable one, and the reuse rules
// of SO_REUSEADDR and SO_REUSEPORT between the owners of a port.
#include <lib/find_bit.h>
#include <kernel/irq/bottom_half.h>
#include <kernel/net/tcp/inet_connection_sock.h>
#include <kernel/net/tcp/inet_hashtables.h>
#include <kernel/net/ipv4/netns_ipv4.h>
#include <kernel/printk/bug.h>
#include <kernel/locking/seqcount.h>
#include <lib/prandom.h>

#include "conn_internal.h"

namespace kernel {

// Turns a requested port, or zero for an automatic one, into a bucket that the sock is attached
// to. inet_csk_get_port runs the whole path with bottom halves off: it takes or chooses the port,
// looks up its bucket, tests for conflicts, creates a bucket if there is none, then updates the
// sharing marks and attaches the sock. The marks sum up what earlier binds allow, so a later bind
// can often skip the walk over the owners. The scan for a port tests strictly, while the final
// check is relaxed.
void
inet_get_local_port_range(net_namespace *net, int *low, int *high)
{
	unsigned seq;
	// A writer that changes the pair between the two reads makes the loop run again, so low and
	// high come from the same update.
	do {
		seq = seqcount_read_begin(&net->ipv4.ip_local_ports.seq);
		*low = net->ipv4.ip_local_ports.range[0];
		*high = net->ipv4.ip_local_ports.range[1];
	} while (seqcount_read_retry(&net->ipv4.ip_local_ports.seq, seq));
}

bool
inet_port_reserved(const net_namespace *net, unsigned port)
{
	const unsigned long *bits = net->ipv4.sysctl_local_reserved_ports;
	// Without a bitmap no port counts as reserved.
	return bits && test_bit(port, reinterpret_cast<const u32 *>(bits));
}

namespace {

bool
listening(const sock *sk)
{
	return sk->common.state == TCP_LISTEN;
}

bool
addresses_overlap(const sock *a, const sock *b)
{
	// Zero is the wildcard address and overlaps with every other one.
	return !a->common.rcv_saddr || !b->common.rcv_saddr ||
	       a->common.rcv_saddr == b->common.rcv_saddr;
}

bool
devices_compatible(const sock *a, const sock *b)
{
	return !a->common.bound_dev_if || !b->common.bound_dev_if ||
	       a->common.bound_dev_if == b->common.bound_dev_if;
}

bool
allows_addr_reuse(const sock *sk)
{
	return sk_reuse_addr(sk) && !listening(sk);
}

// Decides from the bucket's marks alone, without visiting the owners. A mark has to be positive,
// so the -1 that an outgoing connection puts in its bucket never qualifies.
bool
can_share_fast(const sock *sk, const tcp_bind_bucket *bucket, u32 uid)
{
	return (bucket->share_addr > 0 && allows_addr_reuse(sk)) ||
	       (bucket->share_port > 0 && sk_reuse_port(sk) && bucket->share_uid == uid);
}

} // namespace

// Returns true at the first owner that excludes sk; sk itself is skipped because it may already be
// in the bucket. With relax set, a pair that shares by address or by port never conflicts.
bool
inet_csk_bind_conflict(const sock *sk, const tcp_bind_bucket *bucket, bool relax)
{
	const u32 uid = sock_i_uid(sk);
	for (const hlist_node *node = bucket->bound_socks.first; node; node = node->next) {
		const sock *other = sk_of_bind_node(node);
		if (other == sk || !devices_compatible(sk, other))
			continue;
		const bool both_addr = sk_reuse_addr(sk) && sk_reuse_addr(other) &&
				       !listening(other);
		// A TIME-WAIT minisocket has no socket, hence no user: it shares by state.
		const bool both_port = sk_reuse_port(sk) && sk_reuse_port(other) &&
				       (other->common.state == TCP_TIME_WAIT ||
					sock_i_uid(other) == uid);
		if (!both_addr && !both_port && addresses_overlap(sk, other))
			return true;
		// Two socks with SO_REUSEADDR on the wildcard address, the other not listening, pass the
		// test above but conflict here unless relax is set. A pair that shares only by
		// SO_REUSEPORT passes both.
		if (!relax && both_addr && addresses_overlap(sk, other))
			return true;
	}
	return false;
}

namespace {

constexpr int GET_PORT_RESTARTS = 5;

struct port_choice {
	unsigned port;
	tcp_bind_bucket *smallest;	// the least crowded fast-shareable bucket seen
};

bool
bucket_conflicts(const sock *sk, const tcp_bind_bucket *bucket, bool relax)
{
	return inet_csk(sk)->family_ops
		       ? inet_csk(sk)->family_ops->bind_conflict(sk, bucket, relax)
		       : inet_csk_bind_conflict(sk, bucket, relax);
}

// Step through the range from a random start: 0 when nothing fits.
unsigned
choose_port(sock *sk, inet_hashinfo *table, u32 uid, port_choice *choice)
{
	net_namespace *net = conn_net(sk);
	int low, high;
	inet_get_local_port_range(net, &low, &high);
	// Both ends belong to the range: 40000 to 40003 gives 4 ports, and a start at 40002 goes on
	// with 40003, 40000 and 40001.
	const u32 range = u32(high - low + 1);
	unsigned port = unsigned(low) + prandom_u32() % range;
	int smallest_owners = -1;
	choice->smallest = nullptr;
	for (u32 left = range; left; left--, port = port >= unsigned(high) ? unsigned(low) : port + 1) {
		if (inet_port_reserved(net, port))
			continue;
		tcp_bind_bucket *bucket = inet_bind_bucket_find(table, port);
		if (!bucket)
			return port;
		// A shareable bucket is only remembered at first, and the scan goes on looking for a free
		// port.
		if (can_share_fast(sk, bucket, uid) &&
		    (smallest_owners < 0 || bucket->owner_count < smallest_owners)) {
			smallest_owners = bucket->owner_count;
			choice->smallest = bucket;
			// Once bound_count exceeds the number of ports, a free one is unlikely, so a bucket
			// that passes the strict test is taken at once.
			if (atomic_read(&table->bound_count) > int(range) &&
			    !bucket_conflicts(sk, bucket, false))
				return port;
		} else if (!bucket_conflicts(sk, bucket, false)) {
			return port;
		}
	}
	return choice->smallest ? choice->smallest->port_num : 0;
}

void
update_sharing(const sock *sk, tcp_bind_bucket *bucket, u32 uid)
{
	// The first owner sets the marks afresh. Later owners can only clear them, since one that does
	// not share rules out the quick test for those that follow.
	if (!bucket->bound_socks.first) {
		bucket->share_addr = allows_addr_reuse(sk) ? 1 : 0;
		if (sk_reuse_port(sk)) {
			bucket->share_port = 1;
			bucket->share_uid = uid;
		} else {
			bucket->share_port = 0;
		}
		return;
	}
	if (!allows_addr_reuse(sk))
		bucket->share_addr = 0;
	if (!sk_reuse_port(sk) || bucket->share_uid != uid)
		bucket->share_port = 0;
}

} // namespace

int
inet_csk_get_port(sock *sk, unsigned short port)
{
	inet_hashinfo *table = conn_table(sk);
	const u32 uid = sock_i_uid(sk);
	port_choice choice = {0, nullptr};
	int restarts = GET_PORT_RESTARTS;
	// Leaving before the attach reports 1: no port found, a conflict, or no memory for the bucket.
	int result = 1;
	local_bh_disable();
again:
	if (!port) {
		choice.port = choose_port(sk, table, uid, &choice);
		if (!choice.port)
			goto out;
	} else {
		choice.port = port;
	}
	{
		tcp_bind_bucket *bucket = inet_bind_bucket_find(table, choice.port);
		if (bucket && bucket->bound_socks.first && sk->common.reuse != SK_FORCE_REUSE) {
			// If the scan remembered a bucket, the owners are walked even when the marks allow
			// sharing, because the scan may have returned that port untested.
			const bool fast = can_share_fast(sk, bucket, uid) && !choice.smallest;
			if (!fast && bucket_conflicts(sk, bucket, true)) {
				const bool may_retry = allows_addr_reuse(sk) ||
						       (bucket->share_port > 0 && sk_reuse_port(sk) &&
							bucket->share_uid == uid);
				// The counter starts at 5 and drops before the test, so at most four new scans
				// follow the first. A port named by the caller is not retried.
				if (!port && may_retry && choice.smallest && --restarts > 0)
					goto again;
				goto out;
			}
		}
		if (!bucket) {
			bucket = bind_bucket_create(table->bucket_cache, conn_net(sk),
						    inet_bind_chain(table, choice.port),
						    u16(choice.port));
			if (!bucket)
				goto out;
		}
		update_sharing(sk, bucket, uid);
		// A sock that already holds its bucket passes here again without a second attach; the
		// warning then checks that the bucket is the same one.
		if (!inet_csk(sk)->port_bucket)
			bind_bucket_attach(sk, bucket, u16(choice.port));
		CONN_WARN_ON(inet_csk(sk)->port_bucket != bucket);
		result = 0;
	}
out:
	local_bh_enable();
	return result;
}

} // namespace kernel
