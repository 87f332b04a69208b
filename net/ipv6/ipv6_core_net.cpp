// The core's per-namespace state: the net/ipv6 defaults and the statistics blocks.
#include <kernel/errno.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/net/ipv6/ipv6_mib.h>
#include <kernel/net/core/net_namespace.h>

#include "ipv6_core.h"

namespace kernel {

namespace {

// Gives each network namespace its IPv6 defaults and a zeroed statistics block at init and frees
// the block at exit; a failed allocation makes the init return -ENOMEM.
int
ipv6_core_net_init(net_namespace *net)
{
	netns_ipv6 &v6 = net->ipv6;
	v6.sysctl_bindv6only = 0;
	v6.sysctl_flowlabel_consistency = 1;
	v6.sysctl_auto_flowlabels = 0;
	v6.sysctl_icmpv6_time = 100;
	atomic_set(&v6.fib6_sernum, 1);
	auto *mib = static_cast<ipv6_mib *>(kzalloc(sizeof(ipv6_mib), GFP_KERNEL));
	if (!mib)
		return -ENOMEM;
	v6.mib = mib;
	return 0;
}

void
ipv6_core_net_exit(net_namespace *net)
{
	kfree(net->ipv6.mib);
	// ip6_stats_read takes a null pointer to mean no counters, so the freed address must not stay
	// here.
	net->ipv6.mib = nullptr;
}

} // namespace

pernet_ops ipv6_core_net_ops = {
	.init = ipv6_core_net_init,
	.exit = ipv6_core_net_exit,
};

} // namespace kernel
