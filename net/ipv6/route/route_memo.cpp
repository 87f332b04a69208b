// Remembered answers of the input and output lookups, so that the packets of a flow after
// its first are not walked through both tables of the default rules again.
//
// A memo holds the flow's interfaces and addresses, the lookup flags and function, and the
// route the rules gave. It is kept only where that answer depends on nothing but the trees, the flow and the
// clock: the default rules are in force, no gateway's neighbour was weighed (its state
// changes without any tree change), the route sits in a tree and has no equal-cost siblings
// (a sibling's choice hangs on its siblings' expiry). Whether the namespace forwards is part
// of the key, since it decides whether reachability is weighed. Any insertion or removal in
// any table moves the namespace's lookup generation and voids every memo; a memo whose route
// has expired is passed over. A hit does what the lookup would: counts the use (and the
// local table's miss on its null entry) and holds the route.
//
// An input memo also keeps, once an output memo has given it, the output answer for its
// flow reversed: the route of a reply to the flow's packets (an echo's), found from the
// received packet's memo without hashing and comparing a second flow. It is kept and voided
// as the other answers are, and forgotten when the slot is kept for another flow.
//
// Memos are read and written only with bottom halves off (receive, forwarding, and senders
// that already run so; the caller checks): on this one processor nothing else can touch
// them meanwhile.
#include <kernel/net/core/flow.h>
#include <kernel/net/ipv6/ip6_fib.h>
#include <kernel/net/ipv6/ip6_route.h>
#include <kernel/net/ipv6/ipv6_device.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/time/jiffies.h>

#include "route_internal.h"
#include "route_memo.h"

namespace kernel {

void
ipv6_route_memo_keep(net_namespace *net, const flow_key *fl, int flags, const void *lookup,
		     ipv6_route *rt, u32 generation)
{
	ipv6_route_netns *state = ipv6_route_state(net);
	fib6_netns *fib = &state->fib;
	if (!ipv6_route_memo_in_force(fib) || generation != fib->lookup_generation)
		return;
	if (!rt->node || rt == state->ipv6_null_entry || rt->sibling_count || ipv6_route_expired(rt))
		return;
	ipv6_route_memo *m = ipv6_route_memo_slot(fib, fl);
	// The last packet's flags were weighed for the slot's old flow.
	if (fib->last_input == m)
		fib->last_input = nullptr;
	m->answer.generation = generation;
	m->answer.flags = ipv6_route_memo_flags(net, flags);
	m->lookup = lookup;
	m->answer.rt = rt;
	m->answer.dev = rt->base.dev;
	m->answer.local_miss = rt->table != fib->local ? state->ipv6_null_entry : nullptr;
	// The reply was the old flow's.
	m->reply.generation = 0;
	const u32 *w = reinterpret_cast<const u32 *>(fl);
	for (unsigned i = 0; i < 10; i++)
		m->key[i] = w[IPV6_ROUTE_MEMO_KEY_WORDS[i]];
}

} // namespace kernel
