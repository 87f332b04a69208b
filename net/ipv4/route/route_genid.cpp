// The route and nexthop-exception generations of each namespace: a cached route is valid
// while its generation is the namespace's, so one increment makes every cached route stale.
#include <kernel/net/net_namespace.h>
#include <kernel/net/route.h>
#include <lib/atomic.h>

#include "route_internal.h"

namespace kernel {

namespace {

struct route_genid_state {
	atomic_t rt_genid;
	atomic_t fnhe_genid;
};

unsigned route_genid_net_id;

route_genid_state *
genid_state(const net_namespace *net)
{
	return static_cast<route_genid_state *>(net_generic(net, route_genid_net_id));
}

int
route_genid_net_init(net_namespace *net)
{
	atomic_set(&genid_state(net)->rt_genid, 0);
	atomic_set(&genid_state(net)->fnhe_genid, 0);
	return 0;
}

pernet_ops route_genid_net_ops = {
	.init = route_genid_net_init,
	.id = &route_genid_net_id,
	.size = sizeof(route_genid_state),
};

} // namespace

int
route_genid_register_pernet()
{
	return register_pernet_subsys(&route_genid_net_ops);
}

int
rt_genid_ipv4(const net_namespace *net)
{
	return atomic_read(&genid_state(net)->rt_genid);
}

void
ipv4_route_cache_flush(net_namespace *net)
{
	atomic_inc(&genid_state(net)->rt_genid);
}

void
ipv4_route_multicast_changed()
{
	ipv4_route_cache_flush(&init_net);
}

int
fnhe_genid(const net_namespace *net)
{
	return atomic_read(&genid_state(net)->fnhe_genid);
}

void
fnhe_genid_bump(net_namespace *net)
{
	atomic_inc(&genid_state(net)->fnhe_genid);
}

} // namespace kernel
