// Finding the UDP sock of an IPv6 datagram: a scored walk of the port's primary chain, or of
// the secondary chains of (address, port) and (::, port) when the port is crowded; port-reuse
// groups share flows by a keyed hash of the flow. Lock-free under RCU: a walk that ends on
// another chain's marker starts again, and the winner is scored again once referenced.
#include <kernel/locking/rcupdate.h>
#include <kernel/net/ipv6/ipv6.h>
#include <kernel/net/ipv6/ipv6_mcast.h>
#include <kernel/net/ipv6/ipv6_sock.h>
#include <kernel/net/core/sock.h>
#include <kernel/random.h>
#include <lib/byteorder.h>
#include <lib/hash.h>
#include <lib/string.h>
#include <uapi/net/socket.h>

#include "../../udp/udp_internal.h"
#include "udp6_internal.h"

namespace kernel {

namespace {

// Every lookup packs the datagram's addresses and ports into one key, chooses chains by their
// lengths and passes them to udp6_scan. That repeats udp6_scan_chain until a walk is complete,
// takes a reference on the winner and scores it again with the same function. A sock found is
// returned with that reference, which the caller must drop. The flow secret is the one piece of
// state kept between lookups, and udp6_multicast_match stands apart as a plain yes or no for a
// single sock.
struct udp6_lookup_key {
	const in6_addr *saddr;	// remote
	const in6_addr *daddr;	// local
	u16 sport;		// network order
	u16 hnum;		// local port, host order
	int dif;
};

const in6_addr *
rcv_addr(const sock *sk)
{
	return reinterpret_cast<const in6_addr *>(sk->common.v6_rcv_saddr);
}

const in6_addr *
peer_addr(const sock *sk)
{
	return reinterpret_cast<const in6_addr *>(sk->common.v6_daddr);
}

// Connected port, bound address, connected address, bound device: one point each.
int
udp6_score_rest(const sock *sk, const udp6_lookup_key *key, int score)
{
	// An unset attribute costs nothing and earns nothing; a set one must match, or the sock is out
	// whatever its score so far.
	if (!ipv6_addr_any(peer_addr(sk))) {
		if (!ipv6_addr_equal(peer_addr(sk), key->saddr))
			return UDP_NO_MATCH;
		score++;
	}
	if (sk->common.bound_dev_if) {
		if (sk->common.bound_dev_if != key->dif)
			return UDP_NO_MATCH;
		score++;
	}
	return score;
}

// Ranges from 0 to 4. A sock bound to :: with no peer and no device scores 0 and still matches;
// one bound to the address and connected to this sender scores 3, and 4 if also bound to the
// device.
int
udp6_score(const sock *sk, const udp6_lookup_key *key)
{
	if (udp_sk(sk)->port_hash != key->hnum || sk->common.family != AF_INET6)
		return UDP_NO_MATCH;
	int score = 0;
	if (sk->common.dport) {
		if (sk->common.dport != key->sport)
			return UDP_NO_MATCH;
		score++;
	}
	if (!ipv6_addr_any(rcv_addr(sk))) {
		if (!ipv6_addr_equal(rcv_addr(sk), key->daddr))
			return UDP_NO_MATCH;
		score++;
	}
	return udp6_score_rest(sk, key, score);
}

// On a secondary chain the bound address must be the one the chain was picked by.
int
udp6_score_secondary(const sock *sk, const udp6_lookup_key *key, const in6_addr *slot_addr)
{
	// Different addresses and ports can hash to the same chain, so both are checked. The address
	// earns no point, since every match on this walk shares it.
	if (udp_sk(sk)->port_hash != key->hnum || sk->common.family != AF_INET6 ||
	    !ipv6_addr_equal(rcv_addr(sk), slot_addr))
		return UDP_NO_MATCH;
	int score = 0;
	if (sk->common.dport) {
		if (sk->common.dport != key->sport)
			return UDP_NO_MATCH;
		score++;
	}
	return udp6_score_rest(sk, key, score);
}

// Remote port, remote address and device: the most a secondary chain can give, so a walk may stop
// there.
constexpr int UDP6_SECONDARY_BEST = 3;

u32 udp6_flow_secret;
bool udp6_flow_secret_drawn;

u32
udp6_flow_hash(const udp6_lookup_key *key)
{
	// Drawn at the first port-reuse match and then kept, so later datagrams of a flow hash alike.
	if (!udp6_flow_secret_drawn) {
		get_random_bytes(&udp6_flow_secret, sizeof(udp6_flow_secret));
		udp6_flow_secret_drawn = true;
	}
	// The remote address has four words and the hash takes three, so the first two are folded
	// together. For local port 9 and remote port 4000, ports is 0x00090fa0.
	const u32 *r = key->saddr->s6_addr32;
	const u32 remote = hash_lookup3_3words(r[0] ^ r[1], r[2], r[3], udp6_flow_secret);
	const u32 ports = (u32(key->hnum) << 16) | be16_to_cpu(key->sport);
	return hash_lookup3_3words(key->daddr->s6_addr32[3], remote, ports, udp6_flow_secret);
}

bool
udp6_reuseport(const sock *sk)
{
	return sk->common.reuse & 0x10;
}

struct udp6_scan_result {
	sock *best;
	int score;
};

// The walk and the later recheck both score through here, so their results can be compared. A null
// slot_addr selects the primary chain's rules.
int
score_of(const sock *sk, const udp6_lookup_key *key, const in6_addr *slot_addr)
{
	return slot_addr ? udp6_score_secondary(sk, key, slot_addr) : udp6_score(sk, key);
}

// One walk; false when it ended on a foreign end marker. slot_addr: null on the primary chain.
bool
udp6_scan_chain(udp_hash_slot *slot, unsigned index, const udp6_lookup_key *key,
		const in6_addr *slot_addr, udp6_scan_result *out)
{
	sock *result = nullptr;
	int best = UDP_NO_MATCH;
	int matches = 0;
	u32 hash = 0;
	hlist_node *node = rcu_dereference(slot->head.first);
	for (; !is_nulls_marker(node); node = rcu_dereference(node->next)) {
		sock *sk = slot_addr ? udp_sock_of_secondary(node) : udp_sock_of_primary(node);
		const int score = score_of(sk, key, slot_addr);
		// A better score starts a new group, dropping the count and hash of the one before.
		if (score > best) {
			result = sk;
			best = score;
			if (udp6_reuseport(sk)) {
				hash = udp6_flow_hash(key);
				matches = 1;
			} else if (slot_addr && score == UDP6_SECONDARY_BEST) {
				break;
			}
		} else if (score == best && result && udp6_reuseport(result)) {
			// The nth equal sock replaces the choice when hash * n stays below 2^32, roughly one
			// time in n. With n = 2, a hash of 0x60000000 gives 0xc0000000 and switches;
			// 0x90000000 gives 0x120000000 and does not. The hash is then stepped for the next
			// sock, so an unchanged chain gives a flow the same sock again.
			matches++;
			if (((u64(hash) * u64(matches)) >> 32) == 0)
				result = sk;
			hash = hash * 1664525 + 1013904223;
		}
	}
	out->best = result;
	out->score = best;
	// The marker holds its chain's index. A sock moved during the walk can lead it onto another
	// chain, and socks of this one may have been missed. After the early break node is no marker,
	// and the walk counts as complete.
	return is_nulls_marker(node) ? nulls_marker_value(node) == index : true;
}

sock *
udp6_scan(udp_hash_table *table, udp_hash_slot *slot, const udp6_lookup_key *key,
	  const in6_addr *slot_addr)
{
	const unsigned index = unsigned(slot - (slot_addr ? table->hash2 : table->hash));
	for (;;) {
		udp6_scan_result found;
		if (!udp6_scan_chain(slot, index, key, slot_addr, &found))
			continue;
		sock *sk = found.best;
		// A count already at zero belongs to a sock being freed, which must not be revived.
		if (!sk || !atomic_add_unless(&sk->common.refcnt, 1, 0))
			return nullptr;
		// The sock may have been rebound or connected between the walk and the reference. If it
		// now scores lower, the reference is dropped and the search starts over.
		if (score_of(sk, key, slot_addr) >= found.score)
			return sk;
		sock_put(sk);
	}
}

// Passed as slot_addr for the :: chain, where a null pointer would select the primary rules.
const in6_addr any_addr = {};

} // namespace

u32
udp6_addr_port_hash(const in6_addr *addr, unsigned port)
{
	if (ipv6_addr_any(addr))
		return UDP_ANY_ADDR_HASH ^ port;
	// A v4-mapped address hashes as its IPv4 address, putting the sock on the chain IPv4 would use
	// for it.
	if (ipv6_addr_v4mapped(addr))
		return udp4_addr_port_hash(addr->s6_addr32[3], port);
	return hash_lookup3_words(addr->s6_addr32, 4, 0) ^ port;
}

sock *
__udp6_lib_lookup(net_namespace *, const in6_addr *saddr, u16 sport, const in6_addr *daddr,
		  u16 dport, int dif, udp_hash_table *table)
{
	const udp6_lookup_key key = {saddr, daddr, sport, be16_to_cpu(dport), dif};
	rcu_read_lock();
	udp_hash_slot *primary = udp_primary_slot(table, key.hnum);
	sock *result = nullptr;
	bool done = false;
	// The secondary chains are tried only on a crowded port, and each only if it is no longer than
	// the primary.
	if (primary->count > UDP_CROWDED_SLOT) {
		udp_hash_slot *own = udp_secondary_slot(table, udp6_addr_port_hash(daddr, key.hnum));
		if (primary->count >= own->count) {
			result = udp6_scan(table, own, &key, daddr);
			done = result != nullptr;
			if (!done) {
				udp_hash_slot *any =
					udp_secondary_slot(table, udp6_addr_port_hash(&any_addr, key.hnum));
				if (primary->count >= any->count) {
					result = udp6_scan(table, any, &key, &any_addr);
					// Done even without a match: a sock that fits is bound to daddr or to ::, and
					// both chains have been walked.
					done = true;
				}
			}
		}
	}
	if (!done)
		result = udp6_scan(table, primary, &key, nullptr);
	rcu_read_unlock();
	return result;
}

bool
udp6_multicast_match(const sock *sk, const in6_addr *saddr, u16 sport, const in6_addr *daddr,
		     u16 dport, int dif, bool zero_csum)
{
	if (udp_sk(sk)->port_hash != be16_to_cpu(dport) || sk->common.family != AF_INET6)
		return false;
	if (sk->common.dport && sk->common.dport != sport)
		return false;
	if (!ipv6_addr_any(peer_addr(sk)) && !ipv6_addr_equal(peer_addr(sk), saddr))
		return false;
	if (sk->common.bound_dev_if && sk->common.bound_dev_if != dif)
		return false;
	if (!ipv6_addr_any(rcv_addr(sk)) && !ipv6_addr_equal(rcv_addr(sk), daddr))
		return false;
	// For multicast daddr is the group, and the sock's own membership and source filter decide.
	if (!mc6_sock_filter_pass(sk, daddr, saddr))
		return false;
	// IPv6 normally requires a UDP checksum, so a datagram without one goes only to a sock that
	// has opted in.
	return !zero_csum || udp_sk(sk)->no_check6_rx;
}

} // namespace kernel
