// Finding the sock of a received datagram: every sock of a chain is scored against the
// address quadruple and device, the best one wins, and SO_REUSEPORT socks of equal score
// share the flows by a hash of the quadruple. Crowded ports are searched in the secondary
// array by local address instead.
//
// Readers take no lock: a chain may change under them, so a walk that ends on another
// slot's end marker restarts, and the winner is scored again once referenced.
#include <kernel/random.h>
#include <kernel/locking/rcupdate.h>
#include <kernel/net/ipv6_sock.h>
#include <kernel/net/udp.h>
#include <lib/hash.h>
#include <uapi/socket.h>

#include "udp_internal.h"

namespace kernel {

namespace {

struct udp_lookup_key {
	u32 saddr;	// remote, network order
	u32 daddr;	// local
	u16 sport;	// network order
	u16 hnum;	// local port, host order
	int dif;
};

// Score of sk for the key, or UDP_NO_MATCH; 18 is the best.
int
udp_score(const sock *sk, const udp_lookup_key *key)
{
	if (udp_sk(sk)->port_hash != key->hnum)
		return UDP_NO_MATCH;
	if (sk->common.family == AF_INET6 && inet6_sk(sk)->ipv6only)
		return UDP_NO_MATCH;
	int score = sk->common.family == AF_INET ? 2 : 1;
	if (sk->common.rcv_saddr) {
		if (sk->common.rcv_saddr != key->daddr)
			return UDP_NO_MATCH;
		score += 4;
	}
	if (sk->common.daddr) {
		if (sk->common.daddr != key->saddr)
			return UDP_NO_MATCH;
		score += 4;
	}
	if (sk->common.dport) {
		if (sk->common.dport != key->sport)
			return UDP_NO_MATCH;
		score += 4;
	}
	if (sk->common.bound_dev_if) {
		if (sk->common.bound_dev_if != key->dif)
			return UDP_NO_MATCH;
		score += 4;
	}
	return score;
}

// In a secondary slot the receive address must equal the one searched (0 for the
// any-address slot); the rest scores as usual.
int
udp_score_secondary(const sock *sk, const udp_lookup_key *key, u32 slot_addr)
{
	if (sk->common.rcv_saddr != slot_addr)
		return UDP_NO_MATCH;
	const int score = udp_score(sk, key);
	return score == UDP_NO_MATCH ? score : score - (slot_addr ? 4 : 0);
}

u32 udp_flow_secret;
bool udp_flow_secret_drawn;

u32
udp_flow_hash(const udp_lookup_key *key)
{
	if (!udp_flow_secret_drawn) {
		get_random_bytes(&udp_flow_secret, sizeof(udp_flow_secret));
		udp_flow_secret_drawn = true;
	}
	const u32 ports = (u32(be16_to_cpu(key->sport)) << 16) | key->hnum;
	return hash_lookup3_3words(key->daddr, key->saddr, ports, udp_flow_secret);
}

bool
udp_reuseport(const sock *sk)
{
	return sk->common.reuse & 0x10;
}

struct udp_scan_result {
	sock *best;
	int score;
};

// One walk of a chain; false when it ended on a foreign end marker.
template <bool secondary>
bool
udp_scan_chain(udp_hash_slot *slot, unsigned index, const udp_lookup_key *key, u32 slot_addr,
	       udp_scan_result *out)
{
	sock *result = nullptr;
	int best = 0;
	int matches = 0;
	u32 hash = 0;
	hlist_node *node = rcu_dereference(slot->head.first);
	for (; !is_nulls_marker(node); node = rcu_dereference(node->next)) {
		sock *sk = secondary ? udp_sock_of_secondary(node) : udp_sock_of_primary(node);
		const int score = secondary ? udp_score_secondary(sk, key, slot_addr)
					    : udp_score(sk, key);
		if (score > best) {
			result = sk;
			best = score;
			if (udp_reuseport(sk)) {
				hash = udp_flow_hash(key);
				matches = 1;
			}
		} else if (score == best && result && udp_reuseport(result)) {
			matches++;
			if (((u64(hash) * u64(matches)) >> 32) == 0)
				result = sk;
			hash = hash * 1664525 + 1013904223;
		}
	}
	out->best = result;
	out->score = best;
	return nulls_marker_value(node) == index;
}

// Scans until the walk is clean and the winner, referenced, still scores as well.
template <bool secondary>
sock *
udp_scan(udp_hash_table *table, udp_hash_slot *slot, const udp_lookup_key *key, u32 slot_addr)
{
	const unsigned index = unsigned(slot - (secondary ? table->hash2 : table->hash));
	for (;;) {
		udp_scan_result found;
		if (!udp_scan_chain<secondary>(slot, index, key, slot_addr, &found))
			continue;
		sock *sk = found.best;
		if (!sk)
			return nullptr;
		if (!atomic_add_unless(&sk->common.refcnt, 1, 0))
			return nullptr;
		const int again = secondary ? udp_score_secondary(sk, key, slot_addr)
					    : udp_score(sk, key);
		if (again >= found.score)
			return sk;
		sock_put(sk);
	}
}

} // namespace

sock *
__udp4_lib_lookup(net_namespace *, u32 saddr, u16 sport, u32 daddr, u16 dport, int dif,
		  udp_hash_table *table)
{
	const udp_lookup_key key = {saddr, daddr, sport, be16_to_cpu(dport), dif};
	rcu_read_lock();
	udp_hash_slot *primary = udp_primary_slot(table, key.hnum);
	sock *result = nullptr;
	bool done = false;
	if (primary->count > UDP_CROWDED_SLOT) {
		udp_hash_slot *own = udp_secondary_slot(table, udp4_addr_port_hash(daddr, key.hnum));
		if (primary->count >= own->count) {
			result = udp_scan<true>(table, own, &key, daddr);
			done = result != nullptr;
			if (!done) {
				udp_hash_slot *any = udp_secondary_slot(
					table, udp4_addr_port_hash(0, key.hnum));
				if (primary->count >= any->count) {
					result = udp_scan<true>(table, any, &key, 0);
					done = true;
				}
			}
		}
	}
	if (!done)
		result = udp_scan<false>(table, primary, &key, 0);
	rcu_read_unlock();
	return result;
}

sock *
udp4_lib_lookup(net_namespace *net, u32 saddr, u16 sport, u32 daddr, u16 dport, int dif)
{
	return __udp4_lib_lookup(net, saddr, sport, daddr, dport, dif, &udp_table);
}

} // namespace kernel
