// The input memo: the input route decision of a forwarded or locally delivered flow,
// remembered so that its next packets skip the table lookups and the reverse-path check that
// would give the same answer. An entry holds the route the decision borrowed from its
// nexthop (or the nexthop's exception); it is trusted while
// - the memo's generation is the one the entry was made in: every place that takes such a
//   route out of its slot bumps it before the route can be freed, and every place that makes
//   one stale (a flush, a new exception for its nexthop, a redirect) bumps it too, so that a
//   remembered route is still the valid cached one;
// - and so no configuration value of any device has changed since either (each change
//   bumps it too): the receiving device still has its IPv4 state (its teardown bumps it),
//   still forwards, filters nothing and accepts local sources as it did when the entry was
//   made.
// Only single-nexthop routes of IPv4 packets between ordinary unicast addresses (so that
// a multicast or unused address matches no entry) whose
// reverse-path check needs nothing but the tables are remembered, and forwarded ones only
// when they leave by another device than the one they came in on: multipath draws,
// redirects, martians, broadcasts and filtering are judged per packet.
//
// Entries are read and written only while soft interrupts are served or held off (the
// receive path, and callers that disable bottom halves): on the one processor nothing else
// then comes in between, and they are plain loads and stores. Other callers do without.
#pragma once

#include <kernel/net/core/dst.h>
#include <kernel/net/ipv4/inetdevice.h>
#include <kernel/net/ipv4/ip.h>
#include <kernel/net/ipv4/route.h>
#include <kernel/net/core/skbuff.h>
#include <kernel/types.h>
#include <lib/atomic.h>
#include <lib/byteorder.h>
#include <lib/env.h>
#include <uapi/net/if_ether.h>
#include <uapi/net/in.h>

namespace kernel {

struct input_memo {
	const net_device *dev;		// the receiving device
	ipv4_route *route;		// borrowed, see above
	u32 daddr;
	u32 saddr;
	u32 mark;
	int generation;
	u8 tos;
	// The route forwards (ipv4_forward) and sends by ipv4_output, has no class tag, no
	// locked MTU and is neither multicast nor broadcast: what a route decides once, so that
	// receive need not ask it per packet. (A route's input, output and metrics, read-only
	// ones of its nexthop's route information, change only when it dies, which takes it
	// out of its slot.)
	bool plain_forward;
} __attribute__((aligned(32)));	// a slot is a shift away

// What input_memo_attach found.
enum class input_memo_hit : u8 {
	none,
	route,		// the remembered route is attached
	plain_forward,	// and it is a plain forwarding route (input_memo::plain_forward)
};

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

[[gnu::always_inline]] inline bool
input_is_ipv4_packet(const sk_buff *skb)
{
	return skb->protocol == cpu_to_be16(ETH_P_IP);
}

// A route cached in a nexthop that no flush or new exception has made stale.
[[gnu::always_inline]] inline bool
input_route_cached_valid(const ipv4_route *route)
{
	return route && route->entry.obsolete == DST_OBSOLETE_FORCE_CHK &&
	       route->genid == rt_genid_ipv4(dev_net(route->entry.dev));
}

// A cached route, valid only inside the caller's read-side section.
[[gnu::always_inline]] inline void
input_route_attach_borrowed(sk_buff *skb, ipv4_route *route)
{
	skb_dst_drop(skb);
	skb->dst_ref = reinterpret_cast<uintptr_t>(&route->entry) | 1;
}

// The flow's remembered decision, when the caller may use the memo and the decision still
// holds (see above): attached, and what kind of route it is. In line, so that the receive
// path takes a remembered flow's route without a call. A multicast daddr or a device
// without IPv4 state matches no entry (see above). KnownIPv4: the caller is IPv4's receive,
// whose buffers are IPv4 packets by their dispatch.
template <bool KnownIPv4 = false>
[[gnu::always_inline]] inline input_memo_hit
input_memo_attach(sk_buff *skb, u32 daddr, u32 saddr, u8 tos, const net_device *dev)
{
	if (!input_memo_usable())
		return input_memo_hit::none;
	// A copy: the table's address is not kept in a register across the comparisons.
	const input_memo memo = *input_memo_slot(daddr, saddr);
	// The key compared as one difference: a hit, the usual answer, takes a single branch.
	const uintptr_t differs = (memo.daddr ^ daddr) | (memo.saddr ^ saddr) |
				  (reinterpret_cast<uintptr_t>(memo.dev) ^
				   reinterpret_cast<uintptr_t>(dev)) |
				  (memo.tos ^ (tos & IPTOS_RT_MASK)) | (memo.mark ^ skb->mark) |
				  u32(memo.generation ^ atomic_read(&input_memo_generation));
	if (differs || (!KnownIPv4 && !input_is_ipv4_packet(skb)))
		return input_memo_hit::none;
	// Only a stored entry matches a device, and every one holds a route: the caller then
	// tests neither its presence nor a flag bit in the packet's word for it.
	auto *route = static_cast<ipv4_route *>(__builtin_assume_aligned(memo.route, 4));
	__builtin_assume(route != nullptr);
	input_route_attach_borrowed(skb, route);
	return memo.plain_forward ? input_memo_hit::plain_forward : input_memo_hit::route;
}

// ip_route_input_noref after the memo declined: the decision made from the tables.
[[nodiscard]] int ip_route_input_decide(sk_buff *skb, u32 daddr, u32 saddr, u8 tos,
					net_device *dev);

// Every remembered decision is forgotten: called once a route that may be remembered has
// left its slot (and before it is freed). Any context.
void input_memo_forget();

} // namespace kernel
