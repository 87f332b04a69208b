// The start of IPv4 routing: the identification counters, the route-class accounting table,
// the route entries' cache, the per-namespace route state, then the peer store.
#include <kernel/mm/slab/slab.h>
#include <kernel/net/ipv4/igmp.h>
#include <kernel/net/ipv4/inetdevice.h>
#include <kernel/net/ipv4/ip_fib.h>
#include <kernel/net/inet/inetpeer.h>
#include <kernel/net/ipv4/route.h>
#include <kernel/net/xfrm/xfrm.h>
#include <kernel/net/xfrm/xfrm_namespace.h>
#include <kernel/net/xfrm/xfrm4.h>
#include <kernel/printk/panic.h>
#include <lib/compiler.h>

#include "ip_idents.h"
#include "route_internal.h"

namespace kernel {

ip_rt_acct_entry *ip_rt_acct;

__init void
ip_route_boot_init()
{
	ip_idents_boot_init();
	ip_rt_acct = static_cast<ip_rt_acct_entry *>(
		kzalloc(sizeof(ip_rt_acct_entry) * 256, GFP_KERNEL));
	if (!ip_rt_acct)
		panic("IP: failed to allocate ip_rt_acct\n");
	ipv4_dst_cache_init();
	if (devinet_start())
		panic("IP: failed to set up the interface addresses\n");
	if (fib_boot_init())
		panic("IP: failed to set up the routing tables\n");
	ipv4_route_netlink_init();
	if (route_sysctl_register_pernet() || route_genid_register_pernet() ||
	    inet_peer_register_pernet())
		panic("IP: failed to set up the routing namespace state\n");
	xfrm_init();
	xfrm4_glue_init();
}

__init void
ipv4_core_boot_init()
{
	ip_route_boot_init();
	inet_peer_boot_init();
	(void)igmp_subsys_init();
}

} // namespace kernel
