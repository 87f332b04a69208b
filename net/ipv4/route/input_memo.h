// The input memo: the input route decision of a forwarded or locally delivered flow,
// remembered so that its next packets skip the table lookups and the reverse-path check that
// would give the same answer. An entry holds the route the decision borrowed from its
// nexthop (or the nexthop's exception); it is trusted while
// - the memo's generation is the one the entry was made in: every place that takes such a
//   route out of its slot bumps it before the route can be freed;
// - the route itself is still valid (no flush, no exception made for the nexthop since);
// - the receiving device still filters nothing, accepts local sources when the entry was
//   made so, and for a forwarded flow still forwards.
// Only single-nexthop routes of IPv4 packets between ordinary unicast addresses whose
// reverse-path check needs nothing but the tables are remembered, and forwarded ones only
// when they leave by another device than the one they came in on: multipath draws,
// redirects, martians, broadcasts and filtering are judged per packet.
//
// Entries are read and written only while soft interrupts are served or held off (the
// receive path, and callers that disable bottom halves): on the one processor nothing else
// then comes in between, and they are plain loads and stores. Other callers do without.
#pragma once

#include <kernel/types.h>
#include <lib/atomic.h>
#include <lib/env.h>

namespace kernel {

struct ipv4_route;
struct net_device;

struct input_memo {
	const net_device *dev;		// the receiving device
	ipv4_route *route;		// borrowed, see above
	u32 daddr;
	u32 saddr;
	u32 mark;
	int generation;
	u8 tos;
	bool accept_local;		// the source check was skipped for it
	bool local;			// delivered here, not forwarded
} __attribute__((aligned(32)));	// a slot is a shift away

constexpr unsigned input_memo_slots = 32;

extern input_memo input_memos[input_memo_slots];
extern atomic_t input_memo_generation;

// The one slot a flow may sit in.
[[gnu::always_inline]] inline input_memo *
input_memo_slot(u32 daddr, u32 saddr)
{
	return &input_memos[((daddr ^ saddr) * 0x9e3779b1u) >> 27];
}
static_assert(input_memo_slots == 1u << (32 - 27));

// Whether the caller may use the entries (see above).
[[gnu::always_inline]] inline bool
input_memo_usable()
{
	return preempt_count() & SOFTIRQ_COUNT_MASK;
}

// Every remembered decision is forgotten: called once a route that may be remembered has
// left its slot (and before it is freed). Any context.
void input_memo_forget();

} // namespace kernel
