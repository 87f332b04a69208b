// Remembered answers of the input and output lookups, so that the packets of a flow after
// its first are not walked through both tables of the default rules again.
//
// A memo holds the flow's key words, the lookup flags and function, and the route the rules
// gave. It is kept only where that answer depends on nothing but the trees, the flow and the
// clock: the default rules are in force, no gateway's neighbour was weighed (its state
// changes without any tree change), the route sits in a tree and has no equal-cost siblings
// (a sibling's choice hangs on its siblings' expiry). Whether the namespace forwards is part
// of the key, since it decides whether reachability is weighed. Any insertion or removal in
// any table moves the namespace's lookup generation and voids every memo; a memo whose route
// has expired is passed over. A hit does what the lookup would: counts the use (and the
// local table's miss on its null entry) and holds the route.
//
// Memos are read and written only with bottom halves off (receive, forwarding, and senders
// that already run so; the caller checks): on this one processor nothing else can touch
// them meanwhile.
#include <kernel/net/flow.h>
#include <kernel/net/ip6_fib.h>
#include <kernel/net/ip6_route.h>
#include <kernel/net/ipv6_device.h>
#include <kernel/net/netdevice.h>
#include <kernel/time/jiffies.h>

#include "route_internal.h"
#include "route_memo.h"

namespace kernel {

namespace {

constexpr unsigned KEY_WORDS = sizeof(flow_key) / 4;
static_assert(KEY_WORDS == sizeof(ipv6_route_memo::key) / 4);

const u32 *
key_words(const flow_key *fl)
{
	return reinterpret_cast<const u32 *>(fl);
}

// The slot of a flow: its destination's and source's last words and its interfaces.
ipv6_route_memo *
memo_slot(fib6_netns *fib, const flow_key *fl)
{
	const u32 *w = key_words(fl);
	u32 h = w[5 + 3] ^ w[9 + 3] ^ u32(fl->common.oif) ^ u32(fl->common.iif) << 4;
	h ^= h >> 16;
	h ^= h >> 8;
	return &fib->memo[h % IPV6_ROUTE_MEMO_SLOTS];
}

bool
same_key(const ipv6_route_memo *m, const flow_key *fl)
{
	const u32 *w = key_words(fl);
	u32 diff = 0;
#pragma clang loop unroll(full)
	for (unsigned i = 0; i < KEY_WORDS; i++)
		diff |= m->key[i] ^ w[i];
	return diff == 0;
}

// The lookup flags with the reachability the selection adds when the namespace is a host.
int
keyed_flags(net_namespace *net, int flags)
{
	return ipv6_devconf_all_forwarding(net) ? flags : flags | RT6_LOOKUP_F_REACHABLE;
}

bool
memo_in_force(const fib6_netns *fib)
{
	return fib->rules_ops && !fib->has_custom_rules;
}

void
count_use(ipv6_route *rt)
{
	rt->base.use_count++;
	rt->base.last_use = jiffies;
}

} // namespace

ipv6_route *
ipv6_route_memo_find(net_namespace *net, const flow_key *fl, int flags, const void *lookup)
{
	ipv6_route_netns *state = ipv6_route_state(net);
	fib6_netns *fib = &state->fib;
	if (!memo_in_force(fib))
		return nullptr;
	ipv6_route_memo *m = memo_slot(fib, fl);
	if (m->generation != fib->lookup_generation || m->lookup != lookup || !same_key(m, fl) ||
	    m->flags != keyed_flags(net, flags))
		return nullptr;
	ipv6_route *rt = m->rt;
	if (rt->base.dev != m->dev || ipv6_route_expired(rt))
		return nullptr;
	if (rt->table != fib->local)
		count_use(state->null_entry);	// the local table's miss
	count_use(rt);
	dst_hold(&rt->base);
	return rt;
}

void
ipv6_route_memo_keep(net_namespace *net, const flow_key *fl, int flags, const void *lookup,
		     ipv6_route *rt, u32 generation)
{
	ipv6_route_netns *state = ipv6_route_state(net);
	fib6_netns *fib = &state->fib;
	if (!memo_in_force(fib) || generation != fib->lookup_generation)
		return;
	if (!rt->node || rt == state->null_entry || rt->sibling_count || ipv6_route_expired(rt))
		return;
	ipv6_route_memo *m = memo_slot(fib, fl);
	m->generation = generation;
	m->flags = keyed_flags(net, flags);
	m->lookup = lookup;
	m->rt = rt;
	m->dev = rt->base.dev;
	const u32 *w = key_words(fl);
#pragma clang loop unroll(full)
	for (unsigned i = 0; i < KEY_WORDS; i++)
		m->key[i] = w[i];
}

} // namespace kernel
