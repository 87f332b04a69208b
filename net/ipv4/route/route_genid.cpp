// The route and nexthop-exception generations of each namespace: a cached route is valid
// while its generation is the namespace's, so one increment makes every cached route stale.
// They live in the namespace's IPv4 state, where every forwarded packet reads the first.
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/ipv4/route.h>
#include <lib/atomic.h>
#include <lib/compiler.h>

#include "input_memo.h"
#include "route_internal.h"

namespace kernel {

namespace {

int
route_genid_net_init(net_namespace *net)
{
	atomic_set(&net->ipv4.rt_genid, 0);
	atomic_set(&net->ipv4.fnhe_genid, 0);
	return 0;
}

pernet_ops route_genid_net_ops = {
	.init = route_genid_net_init,
};

} // namespace

__init int
route_genid_register_pernet()
{
	return register_pernet_subsys(&route_genid_net_ops);
}

void
ipv4_route_cache_flush(net_namespace *net)
{
	atomic_inc(&net->ipv4.rt_genid);
	// The remembered decisions rest on routes the flush made stale.
	input_memo_forget();
}

void
ipv4_route_multicast_changed()
{
	ipv4_route_cache_flush(&init_net);
}

void
fnhe_genid_bump(net_namespace *net)
{
	atomic_inc(&net->ipv4.fnhe_genid);
}

} // namespace kernel
