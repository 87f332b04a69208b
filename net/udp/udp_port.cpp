// Local ports: binding a sock to a given port under the reuse rules or to a random free one
// inside ip_local_port_range that ip_local_reserved_ports does not hold, moving a sock
// between secondary slots when its local address changes, unhashing and disconnecting.
//
// Every table change runs with bottom halves off, so the receive softirq sees a chain
// either before or after it.
#include <kernel/irq/bottom_half.h>
#include <kernel/net/core/dst.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/core/sock.h>
#include <kernel/net/ipv6/ipv6_sock.h>
#include <kernel/net/udp/udp.h>
#include <lib/find_bit.h>
#include <lib/prandom.h>
#include <lib/string.h>
#include <uapi/net/socket.h>

#include "udp_internal.h"

namespace kernel {

void
udp_port_summary_update(udp_hash_table *table, unsigned port)
{
	const unsigned low = port & 0xff;
	u8 taken = 0;
	for (unsigned i = low; i <= table->mask && !taken; i += 256)
		taken = table->hash[i].count != 0;
	table->ports.taken[low] = taken;
}

namespace {

bool
udp_reuseaddr(const sock *sk)
{
	return sk->common.reuse & 0x0f;
}

bool
udp_reuseport(const sock *sk)
{
	return sk->common.reuse & 0x10;
}

// Whether the existing sock other keeps sk from its port (in bitmap mode any port).
bool
udp_port_conflict(const sock *sk, const sock *other, unsigned port, bool any_port,
		  bool (*addr_conflict)(const sock *, const sock *))
{
	if (other == sk || (!any_port && udp_sk(other)->port_hash != port))
		return false;
	if (udp_reuseaddr(sk) && udp_reuseaddr(other))
		return false;
	if (sk->common.bound_dev_if && other->common.bound_dev_if &&
	    sk->common.bound_dev_if != other->common.bound_dev_if)
		return false;
	if (udp_reuseport(sk) && udp_reuseport(other) &&
	    udp_sock_uid(sk) == udp_sock_uid(other))
		return false;
	return addr_conflict(sk, other);
}

constexpr unsigned UDP_PORT_BITMAP_BITS = 256;

// Ports of the slot that conflict, one bit per port >> log.
void
udp_slot_bitmap(const udp_hash_slot *slot, const sock *sk, unsigned log, u32 *bitmap,
		bool (*addr_conflict)(const sock *, const sock *))
{
	memset(bitmap, 0, UDP_PORT_BITMAP_BITS / 8);
	for (hlist_node *n = slot->head.first; !is_nulls_marker(n); n = n->next) {
		const sock *other = udp_sock_of_primary(n);
		if (udp_port_conflict(sk, other, 0, true, addr_conflict)) {
			const unsigned bit = unsigned(udp_sk(other)->port_hash) >> log;
			bitmap[bit / 32] |= 1u << (bit % 32);
		}
	}
}

bool
udp_chain_conflict(hlist_node *first, bool secondary, const sock *sk, unsigned port,
		   bool (*addr_conflict)(const sock *, const sock *))
{
	for (hlist_node *n = first; !is_nulls_marker(n); n = n->next) {
		const sock *other = secondary ? udp_sock_of_secondary(n) : udp_sock_of_primary(n);
		if (udp_port_conflict(sk, other, port, false, addr_conflict))
			return true;
	}
	return false;
}

bool
udp_port_reserved(const net_namespace *net, unsigned port)
{
	const unsigned long *bits = net->ipv4.sysctl_local_reserved_ports;
	return bits && test_bit(port, reinterpret_cast<const u32 *>(bits));
}

void
udp_local_port_range(net_namespace *net, int *low, int *high)
{
	unsigned seq;
	do {
		seq = seqcount_read_begin(&net->ipv4.ip_local_ports.seq);
		*low = net->ipv4.ip_local_ports.range[0];
		*high = net->ipv4.ip_local_ports.range[1];
	} while (seqcount_read_retry(&net->ipv4.ip_local_ports.seq, seq));
}

// Links sk under port (bottom halves off).
void
udp_port_take(sock *sk, udp_hash_table *table, unsigned port)
{
	udp_state *up = udp_sk(sk);
	sk->common.num = u16(port);
	up->port_hash = u16(port);
	up->addr_port_hash = u16(up->addr_port_hash ^ port);
	if (udp_sk_hashed(sk))
		return;
	udp_chain_add_head(&sk->common.node, udp_primary_slot(table, port));
	table->ports.taken[port & 0xff] = 1;
	sock_hold(sk);
	sock_prot_inuse_add(udp_sock_net(sk), sk->common.prot, 1);
	udp_chain_add_head(&sk->common.bind_node, udp_secondary_slot(table, up->addr_port_hash));
}

// A free port found for a random bind, bottom halves off; false when every slot is full.
bool
udp_port_random(sock *sk, udp_hash_table *table,
		bool (*addr_conflict)(const sock *, const sock *))
{
	net_namespace *net = udp_sock_net(sk);
	int low, high;
	udp_local_port_range(net, &low, &high);
	const u32 remaining = u32(high - low + 1);
	const u32 rand = prandom_u32();
	u16 first = u16(low + int((u64(remaining) * rand) >> 32));
	const u16 step = u16((rand | 1) * (table->mask + 1));
	const u16 last = u16(first + table->mask + 1);
	u32 bitmap[UDP_PORT_BITMAP_BITS / 32];
	do {
		local_bh_disable();
		udp_slot_bitmap(udp_primary_slot(table, first), sk, table->log, bitmap,
				addr_conflict);
		u16 port = first;
		do {
			const unsigned bit = unsigned(port) >> table->log;
			if (port >= low && port <= high && !(bitmap[bit / 32] & (1u << (bit % 32))) &&
			    !udp_port_reserved(net, port)) {
				udp_port_take(sk, table, port);
				local_bh_enable();
				return true;
			}
			port = u16(port + step);
		} while (port != first);
		local_bh_enable();
	} while (++first != last);
	return false;
}

// Whether port is free for sk; bottom halves off.
bool
udp_port_free(sock *sk, udp_hash_table *table, unsigned port,
	      bool (*addr_conflict)(const sock *, const sock *), unsigned any_addr_hash2)
{
	udp_hash_slot *primary = udp_primary_slot(table, port);
	if (primary->count > UDP_CROWDED_SLOT) {
		udp_hash_slot *own = udp_secondary_slot(table, udp_sk(sk)->addr_port_hash ^ port);
		if (primary->count >= own->count) {
			if (udp_chain_conflict(own->head.first, true, sk, port, addr_conflict))
				return false;
			udp_hash_slot *any = udp_secondary_slot(table, any_addr_hash2);
			if (any != own &&
			    udp_chain_conflict(any->head.first, true, sk, port, addr_conflict))
				return false;
			return true;
		}
	}
	return !udp_chain_conflict(primary->head.first, false, sk, port, addr_conflict);
}

bool
udp4_local_addr_conflict(const sock *sk, const sock *other)
{
	return !other->common.rcv_saddr || !sk->common.rcv_saddr ||
	       other->common.rcv_saddr == sk->common.rcv_saddr;
}

} // namespace

int
udp_lib_get_port(sock *sk, unsigned short port, bool (*conflict)(const sock *, const sock *),
		 unsigned any_addr_hash2)
{
	udp_hash_table *table = udp_table_of(sk);
	if (!port)
		return udp_port_random(sk, table, conflict) ? 0 : 1;
	local_bh_disable();
	const bool free = udp_port_free(sk, table, port, conflict, any_addr_hash2);
	if (free)
		udp_port_take(sk, table, port);
	local_bh_enable();
	return free ? 0 : 1;
}

int
udp4_get_port(sock *sk, unsigned short port)
{
	// The partial hash: the port is XORed in once it is known.
	udp_sk(sk)->addr_port_hash = u16(udp4_addr_port_hash(sk->common.rcv_saddr, 0));
	return udp_lib_get_port(sk, port, udp4_local_addr_conflict, UDP_ANY_ADDR_HASH ^ port);
}

void
udp_lib_rehash(sock *sk, u16 new_hash)
{
	udp_state *up = udp_sk(sk);
	if (!udp_sk_hashed(sk)) {
		up->addr_port_hash = new_hash;
		return;
	}
	udp_hash_table *table = udp_table_of(sk);
	udp_hash_slot *old_slot = udp_secondary_slot(table, up->addr_port_hash);
	udp_hash_slot *new_slot = udp_secondary_slot(table, new_hash);
	up->addr_port_hash = new_hash;
	if (old_slot == new_slot)
		return;
	local_bh_disable();
	udp_chain_del(&sk->common.bind_node, old_slot);
	udp_chain_add_head(&sk->common.bind_node, new_slot);
	local_bh_enable();
}

void
udp4_rehash_local_addr(sock *sk)
{
	udp_lib_rehash(sk, u16(udp4_addr_port_hash(sk->common.rcv_saddr, sk->common.num)));
}

void
udp_lib_unhash(sock *sk)
{
	if (!udp_sk_hashed(sk))
		return;
	udp_hash_table *table = udp_table_of(sk);
	udp_state *up = udp_sk(sk);
	local_bh_disable();
	udp_chain_del(&sk->common.node, udp_primary_slot(table, up->port_hash));
	udp_port_summary_update(table, up->port_hash);
	udp_chain_del(&sk->common.bind_node, udp_secondary_slot(table, up->addr_port_hash));
	sk->common.num = 0;
	up->port_hash = 0;
	sock_prot_inuse_add(udp_sock_net(sk), sk->common.prot, -1);
	local_bh_enable();
	sock_put(sk);
}

namespace {

// The local addresses a connect chose, in both views of an IPv6 socket: a later connect
// to a peer of the other family chooses its own.
void
udp_local_addr_reset(sock *sk)
{
	sk->common.rcv_saddr = 0;
	inet_sk(sk)->source_addr = 0;
	if (ipv6_sock_state *np = inet6_sk(sk)) {
		np->saddr = {};
		memset(sk->common.v6_rcv_saddr, 0, sizeof sk->common.v6_rcv_saddr);
	}
}

} // namespace

int
udp_disconnect(sock *sk, int)
{
	inet_sock *inet = inet_sk(sk);
	sk->common.state = SOCK_STATE_CLOSE;
	sk->common.daddr = 0;
	sk->common.dport = 0;
	sk->common.bound_dev_if = 0;
	if (!(sk->userlocks & SOCK_BINDADDR_LOCK)) {
		udp_local_addr_reset(sk);
		if (sk->common.prot->rehash)
			sk->common.prot->rehash(sk);
	}
	if (!(sk->userlocks & SOCK_BINDPORT_LOCK)) {
		sk->common.prot->unhash(sk);
		inet->source_port = 0;
	}
	sk->common.tx_queue_mapping = -1;
	if (dst *old = xchg(&sk->dst_cache, static_cast<dst *>(nullptr)))
		dst_release(old);
	return 0;
}

} // namespace kernel
