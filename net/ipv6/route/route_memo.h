// Remembered answers of the input and output lookups (route_memo.cpp).
#pragma once

#include <kernel/types.h>

namespace kernel {

struct flow_key;
struct ipv6_route;
struct net_namespace;

// The remembered answer of the default rules for exactly this flow, flags and per-table
// lookup, held and counted as the lookup would; null when there is none to trust. This and
// the next run with bottom halves off.
[[nodiscard]] ipv6_route *ipv6_route_memo_find(net_namespace *net, const flow_key *fl,
					       int flags, const void *lookup);
// Remembers rt as the answer for the flow when no table changed since generation was read
// (before the lookup); the caller keeps nothing when the lookup weighed a neighbour.
void ipv6_route_memo_keep(net_namespace *net, const flow_key *fl, int flags, const void *lookup,
			  ipv6_route *rt, u32 generation);

} // namespace kernel
