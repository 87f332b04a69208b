// Remembered answers of the input and output lookups (route_memo.cpp). A hit is in line:
// one slot picked by a hash of the key, the key compared word by word, and the route's use
// and reference counted where the lookup is asked.
#pragma once

#include <kernel/net/core/flow.h>
#include <kernel/net/ipv6/ip6_fib.h>
#include <kernel/net/ipv6/ip6_route.h>
#include <kernel/net/ipv6/ipv6_device.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/time/jiffies.h>
#include <kernel/types.h>
#include <lib/atomic.h>

namespace kernel {

// Remembers rt as the answer for the flow when no table changed since generation was read
// (before the lookup); the caller keeps nothing when the lookup weighed a neighbour.
void ipv6_route_memo_keep(net_namespace *net, const flow_key *fl, int flags, const void *lookup,
			  ipv6_route *rt, u32 generation);

inline bool
ipv6_route_memo_in_force(const fib6_netns *fib)
{
	return fib->rules_ops && !fib->has_custom_rules;
}

// The slot of a flow: its destination's and source's last words and its interfaces. Input
// lookups keep to one half and output lookups (whose incoming interface is none or the
// loopback device, index 1) to the other, so that a packet's input route and its answer's
// output route, whose addresses are the same two swapped, never take each other's slot,
// whatever the interface's number.
inline ipv6_route_memo *
ipv6_route_memo_slot_of(fib6_netns *fib, u32 oif, u32 iif, const u32 *daddr, const u32 *saddr)
{
	constexpr unsigned half = IPV6_ROUTE_MEMO_SLOTS / 2;
	u32 h = daddr[3] ^ saddr[3] ^ oif ^ iif << 4;
	h ^= h >> 16;
	h ^= h >> 8;
	return &fib->memo[h % half + (iif > 1 ? half : 0)];
}

inline ipv6_route_memo *
ipv6_route_memo_slot(fib6_netns *fib, const flow_key *fl)
{
	const u32 *w = reinterpret_cast<const u32 *>(fl);
	return ipv6_route_memo_slot_of(fib, w[0], w[1], w + 5, w + 9);
}

// What of a flow the default rules' answer depends on (the per-table lookups read nothing
// else of it once equal-cost choices, which hash the rest, are left out): the output and
// input interfaces, then the destination and source, as words of the key.
constexpr unsigned IPV6_ROUTE_MEMO_KEY_WORDS[] = {0, 1, 5, 6, 7, 8, 9, 10, 11, 12};
static_assert(sizeof(IPV6_ROUTE_MEMO_KEY_WORDS) == sizeof(ipv6_route_memo::key));
static_assert(__builtin_offsetof(flow_key, u.ip6.daddr) == 5 * 4 &&
	      __builtin_offsetof(flow_key, u.ip6.saddr) == 9 * 4);

// The key's words but the output interface's against a flow's: zero when they are equal.
inline u32
ipv6_route_memo_flow_diff(const ipv6_route_memo *m, u32 iif, const u32 *daddr,
			  const u32 *saddr)
{
	u32 diff = m->key[1] ^ iif;
#pragma clang loop unroll(full)
	for (unsigned i = 0; i < 4; i++)
		diff |= (m->key[2 + i] ^ daddr[i]) | (m->key[6 + i] ^ saddr[i]);
	return diff;
}

inline bool
ipv6_route_memo_same_key(const ipv6_route_memo *m, u32 oif, u32 iif, const u32 *daddr,
			 const u32 *saddr)
{
	return ((m->key[0] ^ oif) | ipv6_route_memo_flow_diff(m, iif, daddr, saddr)) == 0;
}

// The lookup flags with the reachability the selection adds when the namespace is a host.
inline int
ipv6_route_memo_flags(const net_namespace *net, int flags)
{
	const inet6_device_config *all = net->ipv6.devconf_all;
	return all && all->forwarding ? flags : flags | RT6_LOOKUP_F_REACHABLE;
}

inline void
ipv6_route_memo_count_use(ipv6_route *rt, unsigned long now)
{
	rt->base.use_count++;
	rt->base.last_use = now;
}

// The route a kept answer holds while it is still the one kept and in force, its use
// counted as the lookup would; null otherwise.
[[nodiscard, gnu::always_inline]] inline ipv6_route *
ipv6_route_memo_use(const ipv6_route_kept *k)
{
	ipv6_route *rt = k->rt;
	if (rt->base.dev != k->dev || ipv6_route_expired(rt))
		return nullptr;
	const unsigned long now = jiffies;
	if (k->local_miss)
		ipv6_route_memo_count_use(k->local_miss, now);
	ipv6_route_memo_count_use(rt, now);
	return rt;
}

// Slot m when it holds the answer for exactly this flow (its interfaces and addresses, the
// words of its key), lookup flags (with reachability's) and per-table lookup under the
// current generation; null otherwise.
[[nodiscard, gnu::always_inline]] inline const ipv6_route_memo *
ipv6_route_memo_holding(const fib6_netns *fib, const ipv6_route_memo *m, u32 oif, u32 iif,
			const u32 *daddr, const u32 *saddr, int memo_flags, const void *lookup)
{
	if (m->answer.generation != fib->lookup_generation || m->lookup != lookup ||
	    m->answer.flags != memo_flags || !ipv6_route_memo_same_key(m, oif, iif, daddr, saddr))
		return nullptr;
	return m;
}

// The route slot m holds for the flow, its use counted; null when m holds no answer to
// trust.
[[nodiscard, gnu::always_inline]] inline ipv6_route *
ipv6_route_memo_answer(const fib6_netns *fib, const ipv6_route_memo *m, u32 oif, u32 iif,
		       const u32 *daddr, const u32 *saddr, int memo_flags, const void *lookup)
{
	m = ipv6_route_memo_holding(fib, m, oif, iif, daddr, saddr, memo_flags, lookup);
	return m ? ipv6_route_memo_use(&m->answer) : nullptr;
}

// The namespace's memos when they may answer.
inline fib6_netns *
ipv6_route_memos(const net_namespace *net)
{
	fib6_netns *fib = net->ipv6.fib6;
	return fib && ipv6_route_memo_in_force(fib) ? fib : nullptr;
}

// The slot that holds the default rules' answer for exactly this flow key, flags and
// per-table lookup; null when there is none to trust. This and ipv6_route_memo_keep run
// with bottom halves off.
[[nodiscard, gnu::always_inline]] inline const ipv6_route_memo *
ipv6_route_memo_of_flow(net_namespace *net, const flow_key *fl, int flags, const void *lookup)
{
	fib6_netns *fib = ipv6_route_memos(net);
	if (!fib)
		return nullptr;
	const u32 *w = reinterpret_cast<const u32 *>(fl);
	return ipv6_route_memo_holding(fib, ipv6_route_memo_slot_of(fib, w[0], w[1], w + 5, w + 9),
				       w[0], w[1], w + 5, w + 9, ipv6_route_memo_flags(net, flags),
				       lookup);
}

// That answer's route, its use counted. No reference is taken: the route stays valid while
// the caller's bottom halves stay off, as a table route is freed only after a grace period.
[[nodiscard, gnu::always_inline]] inline ipv6_route *
ipv6_route_memo_borrow_flow(net_namespace *net, const flow_key *fl, int flags,
			    const void *lookup)
{
	const ipv6_route_memo *m = ipv6_route_memo_of_flow(net, fl, flags, lookup);
	return m ? ipv6_route_memo_use(&m->answer) : nullptr;
}

// The same answer held, for a caller that keeps it.
[[nodiscard, gnu::always_inline]] inline ipv6_route *
ipv6_route_memo_find(net_namespace *net, const flow_key *fl, int flags, const void *lookup)
{
	ipv6_route *rt = ipv6_route_memo_borrow_flow(net, fl, flags, lookup);
	if (rt)
		atomic_inc(&rt->base.refs);
	return rt;
}

} // namespace kernel
