// The output memo: the answer of an output route lookup remembered for its key, so that a
// sender's next datagrams to the same destination (an unconnected socket looks its route up
// for every one) skip the table lookup and the source selection that would give the same
// answer. An entry borrows the route held in its nexthop's output cache; it is trusted as the
// input memo's entries are (input_memo.h): while the shared memo generation is the one it was
// made in and the route is still valid, which every change of routes, rules, addresses,
// devices and nexthop exceptions sees to. Only lookups without an output interface that
// ended in a single nexthop's cached route of a unicast or local destination under the
// default rules are remembered: multipath and default-route choices, exceptions and
// interface-bound lookups are made every time.
//
// Entries are read in any context, without a lock: a reader copies an entry between two
// reads of its sequence and uses the copy only when the sequence was even and unchanged. A
// writer holds interrupts off, so on the one processor writes never interleave.
#pragma once

#include <kernel/net/core/dst.h>
#include <kernel/net/core/flow.h>
#include <kernel/net/ipv4/route.h>
#include <kernel/types.h>
#include <lib/atomic.h>
#include <uapi/net/in.h>

#include "input_memo.h"

namespace kernel {

struct output_memo {
	unsigned sequence;		// odd while written
	const net_namespace *net;
	ipv4_route *route;		// borrowed, see above
	u32 daddr;
	u32 saddr;			// the key's, 0 for any
	u32 chosen_saddr;		// the lookup's answers
	int chosen_oif;
	int generation;
	u8 tos;				// the key's, RTO_ONLINK included
	u8 flags;			// the key's FLOWI_FLAG_*
};

constexpr unsigned output_memo_slots = 16;

extern output_memo output_memos[output_memo_slots];

[[gnu::always_inline]] inline output_memo *
output_memo_slot(u32 daddr, u32 saddr)
{
	return &output_memos[((daddr ^ saddr) * 0x9e3779b1u) >> 28];
}
static_assert(output_memo_slots == 1u << (32 - 28));

// The remembered answer for fl, when there is one that still holds: fl filled in as the
// lookup fills it, the route referenced for the caller, true. Called under RCU.
[[gnu::always_inline]] inline bool
output_memo_take(const net_namespace *net, flow_key *fl, ipv4_route **out)
{
	if (fl->common.oif)
		return false;
	const u32 daddr = fl->u.ip4.daddr, saddr = fl->u.ip4.saddr;
	const output_memo *slot = output_memo_slot(daddr, saddr);
	const unsigned sequence = __atomic_load_n(&slot->sequence, __ATOMIC_ACQUIRE);
	const output_memo memo = *slot;
	if ((sequence & 1) || __atomic_load_n(&slot->sequence, __ATOMIC_ACQUIRE) != sequence)
		return false;
	if (memo.daddr != daddr || memo.saddr != saddr || memo.net != net ||
	    memo.tos != fl->common.tos || memo.flags != fl->common.flags ||
	    memo.generation != atomic_read(&input_memo_generation))
		return false;
	ipv4_route *route = memo.route;
	if (!input_route_cached_valid(route))
		return false;
	dst_hold(&route->entry);
	fl->common.iif = 1;
	fl->common.tos = memo.tos & IPTOS_RT_MASK;
	fl->common.scope = (memo.tos & RTO_ONLINK) ? RT_SCOPE_LINK : RT_SCOPE_UNIVERSE;
	fl->u.ip4.saddr = memo.chosen_saddr;
	fl->common.oif = memo.chosen_oif;
	*out = route;
	return true;
}

// Remembers the answer of a lookup of daddr from saddr with tos and flags (the key as it
// came in): fl as the lookup left it and the route it returned, the nexthop's cached one.
// generation is the memo generation read before the lookup began, so that a route that
// left its slot during the lookup is never trusted.
void output_memo_store(const net_namespace *net, u32 daddr, u32 saddr, u8 tos, u8 flags,
		       int generation, const flow_key *fl, ipv4_route *route);

} // namespace kernel
