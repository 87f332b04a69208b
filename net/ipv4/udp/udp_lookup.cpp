// Finding the sock of a received datagram: every sock of a chain is scored against the
// address quadruple and device, the best one wins, and SO_REUSEPORT socks of equal score
// share the flows by a hash of the quadruple. Crowded ports are searched in the secondary
// array by local address instead.
//
// Readers take no lock: a chain may change under them, so a walk that ends on another
// slot's end marker restarts, and the winner is scored again once referenced.
#include <kernel/random.h>
#include <kernel/locking/rcupdate.h>
#include <kernel/net/ipv6/ipv6_sock.h>
#include <kernel/net/udp/udp.h>
#include <lib/hash.h>
#include <uapi/net/socket.h>

#include "../../udp/udp_internal.h"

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

enum class udp_claim : u8 { taken, gone, rescan };

// References a walk's winner; taken only while it still scores as well as it did.
template <bool secondary>
[[gnu::always_inline]] inline udp_claim
udp_claim_winner(sock *sk, int score, const udp_lookup_key *key, u32 slot_addr)
{
	if (!atomic_add_unless(&sk->common.refcnt, 1, 0))
		return udp_claim::gone;
	const int again = secondary ? udp_score_secondary(sk, key, slot_addr) : udp_score(sk, key);
	if (again >= score)
		return udp_claim::taken;
	sock_put(sk);
	return udp_claim::rescan;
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
		if (!found.best)
			return nullptr;
		const udp_claim claim = udp_claim_winner<secondary>(found.best, found.score, key,
								     slot_addr);
		if (claim != udp_claim::rescan)
			return claim == udp_claim::taken ? found.best : nullptr;
	}
}

// A port's slot usually holds one sock or none: one is scored once, with no ties to share
// by a flow hash. False when the chain holds more or was changed under the walk (the
// general scan then); else *out is the referenced sock or null.
[[gnu::always_inline]] inline bool
udp_lookup_single(udp_hash_table *table, udp_hash_slot *slot, const udp_lookup_key *key,
		  sock **out)
{
	const unsigned index = unsigned(slot - table->hash);
	hlist_node *node = rcu_dereference(slot->head.first);
	if (is_nulls_marker(node)) {
		*out = nullptr;
		return nulls_marker_value(node) == index;
	}
	hlist_node *next = rcu_dereference(node->next);
	if (!is_nulls_marker(next) || nulls_marker_value(next) != index)
		return false;
	sock *sk = udp_sock_of_primary(node);
	const int score = udp_score(sk, key);
	if (score == UDP_NO_MATCH) {
		*out = nullptr;
		return true;
	}
	const udp_claim claim = udp_claim_winner<false>(sk, score, key, 0);
	*out = claim == udp_claim::taken ? sk : nullptr;
	return claim != udp_claim::rescan;
}

} // namespace

namespace {

// The general lookup, out of line so that the one-sock slot's path keeps a small frame.
[[gnu::noinline]] sock *
udp_lookup_scan(udp_hash_table *table, udp_hash_slot *primary, const udp_lookup_key *key)
{
	if (primary->count > UDP_CROWDED_SLOT) {
		udp_hash_slot *own = udp_secondary_slot(table, udp4_addr_port_hash(key->daddr,
										   key->hnum));
		if (primary->count >= own->count) {
			if (sock *sk = udp_scan<true>(table, own, key, key->daddr))
				return sk;
			udp_hash_slot *any = udp_secondary_slot(table,
								udp4_addr_port_hash(0, key->hnum));
			if (primary->count >= any->count)
				return udp_scan<true>(table, any, key, 0);
		}
	}
	return udp_scan<false>(table, primary, key, 0);
}

} // namespace

sock *
__udp4_lib_lookup(net_namespace *, u32 saddr, u16 sport, u32 daddr, u16 dport, int dif,
		  udp_hash_table *table)
{
	const udp_lookup_key key = {saddr, daddr, sport, be16_to_cpu(dport), dif};
	rcu_read_lock();
	udp_hash_slot *primary = udp_primary_slot(table, key.hnum);
	sock *result;
	if (!udp_lookup_single(table, primary, &key, &result))
		result = udp_lookup_scan(table, primary, &key);
	rcu_read_unlock();
	return result;
}

sock *
udp4_lib_lookup(net_namespace *net, u32 saddr, u16 sport, u32 daddr, u16 dport, int dif)
{
	return __udp4_lib_lookup(net, saddr, sport, daddr, dport, dif, &udp_table);
}

} // namespace kernel
