// The IPv4 peer base of each namespace.
#include <kernel/errno.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/net/inet/inetpeer.h>
#include <kernel/net/core/net_namespace.h>
#include <lib/compiler.h>

#include "route_internal.h"

namespace kernel {

namespace {

unsigned inet_peer_net_id;

inet_peer_base *&
net_peer_base(const net_namespace *net)
{
	return *static_cast<inet_peer_base **>(net_generic(net, inet_peer_net_id));
}

pernet_ops inet_peer_net_ops = {
	.init = inet_peer_net_init,
	.exit = inet_peer_net_exit,
	.id = &inet_peer_net_id,
	.size = sizeof(inet_peer_base *),
};

} // namespace

int
inet_peer_net_init(net_namespace *net)
{
	auto *base = static_cast<inet_peer_base *>(kmalloc(sizeof(inet_peer_base), GFP_KERNEL));
	if (!base)
		return -ENOMEM;
	inet_peer_base_init(base);
	net_peer_base(net) = base;
	return 0;
}

void
inet_peer_net_exit(net_namespace *net)
{
	inet_peer_base *base = net_peer_base(net);
	net_peer_base(net) = nullptr;
	inetpeer_invalidate_tree(base);
	kfree(base);
}

inet_peer_base *
inet_peer_base_ipv4(const net_namespace *net)
{
	return net_peer_base(net);
}

__init int
inet_peer_register_pernet()
{
	return register_pernet_subsys(&inet_peer_net_ops);
}

} // namespace kernel
