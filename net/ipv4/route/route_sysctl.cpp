// net/ipv4/route: the route settings of the initial namespace and each namespace's write-only
// "flush", which makes every cached route and nexthop exception stale.
#include <kernel/errno.h>
#include <kernel/init/initcall.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/ipv4/route.h>
#include <kernel/sysctl/sysctl.h>
#include <lib/compiler.h>

#include "route_internal.h"

namespace kernel {

int ip_rt_gc_thresh = -1;
int ip_rt_max_size = 2147483647;
int ip_rt_gc_min_interval = 100 / 2;
int ip_rt_gc_timeout = 300 * 100;
int ip_rt_gc_interval = 60 * 100;
int ip_rt_redirect_load = 100 / 50;
int ip_rt_redirect_number = 9;
// Computes to 2 << 10 = 2048 ticks. It repeats the starting values of the load (2) and number (9)
// settings as literals, so writing either of those at run time leaves this one unchanged.
int ip_rt_redirect_silence = (100 / 50) << (9 + 1);
int ip_rt_error_cost = 100;
// At the default cost of 100 an answer, a full bucket of 500 covers five answers if nothing else
// spends its tokens.
int ip_rt_error_burst = 5 * 100;
int ip_rt_gc_elasticity = 8;
// In ticks, as it is added to jiffies: 60000. An unchanged MTU is learned again only within the
// last 30000 ticks before it expires.
int ip_rt_mtu_expires = 10 * 60 * 100;
// Floor for a learned MTU, 552 by default: a report of 300 is stored as 552.
int ip_rt_min_pmtu = 512 + 20 + 20;
int ip_rt_min_advmss = 256;

namespace {

// The written value is ignored, so any write that gets here flushes. Cached routes and nexthop
// exceptions have separate generations, hence two calls; without the second, learned MTUs and
// gateways would survive the flush.
int
route_flush_handler(const sysctl_table *table, int write, user_ptr<void>, size_t *, s64 *)
{
	if (!write)
		return -EINVAL;
	auto *net = static_cast<net_namespace *>(const_cast<void *>(table->extra1));
	ipv4_route_cache_flush(net);
	fnhe_genid_bump(net);
	return 0;
}

constexpr sysctl_table route_setting(const char *name, int *data, proc_handler handler)
{
	return {.procname = name, .data = data, .maxlen = sizeof(int), .mode = 0644,
		.handler = handler};
}

// Both gc_min_interval names share one integer held in ticks: 50 reads as 500 through the
// millisecond entry. The handlers without a jiffies suffix show the stored number, so
// redirect_silence reads 2048. The empty entry ends the table.
const sysctl_table ipv4_route_table[] = {
	route_setting("gc_thresh", &ip_rt_gc_thresh, proc_dointvec),
	route_setting("max_size", &ip_rt_max_size, proc_dointvec),
	route_setting("gc_min_interval", &ip_rt_gc_min_interval, proc_dointvec_jiffies),
	route_setting("gc_min_interval_ms", &ip_rt_gc_min_interval, proc_dointvec_ms_jiffies),
	route_setting("gc_timeout", &ip_rt_gc_timeout, proc_dointvec_jiffies),
	route_setting("gc_interval", &ip_rt_gc_interval, proc_dointvec_jiffies),
	route_setting("redirect_load", &ip_rt_redirect_load, proc_dointvec),
	route_setting("redirect_number", &ip_rt_redirect_number, proc_dointvec),
	route_setting("redirect_silence", &ip_rt_redirect_silence, proc_dointvec),
	route_setting("error_cost", &ip_rt_error_cost, proc_dointvec),
	route_setting("error_burst", &ip_rt_error_burst, proc_dointvec),
	route_setting("gc_elasticity", &ip_rt_gc_elasticity, proc_dointvec),
	route_setting("mtu_expires", &ip_rt_mtu_expires, proc_dointvec_jiffies),
	route_setting("min_pmtu", &ip_rt_min_pmtu, proc_dointvec),
	route_setting("min_adv_mss", &ip_rt_min_advmss, proc_dointvec),
	{},
};

// One flush entry per namespace; only the initial one exists.
sysctl_table ipv4_route_flush_table[] = {
	{.procname = "flush", .maxlen = sizeof(int), .mode = 0200,
	 .handler = route_flush_handler},
	{},
};

sysctl_registration *route_flush_header;

int
route_sysctl_net_init(net_namespace *net)
{
	// Must precede registration, since the handler takes its namespace from this field. This is
	// why the table, unlike the settings above, is not const.
	ipv4_route_flush_table[0].extra1 = net;
	route_flush_header = register_net_sysctl(net, "net/ipv4/route", ipv4_route_flush_table);
	return route_flush_header ? 0 : -ENOMEM;
}

void
route_sysctl_net_exit(net_namespace *)
{
	unregister_net_sysctl_table(route_flush_header);
	route_flush_header = nullptr;
}

pernet_ops route_sysctl_net_ops = {
	.init = route_sysctl_net_init,
	.exit = route_sysctl_net_exit,
};

__init int
route_global_sysctl_init()
{
	// The registration is not kept, so these entries are never unregistered here.
	return register_net_sysctl(&init_net, "net/ipv4/route", ipv4_route_table) ? 0 : -ENOMEM;
}
device_initcall(route_global_sysctl_init);

} // namespace

__init int
route_sysctl_register_pernet()
{
	return register_pernet_subsys(&route_sysctl_net_ops);
}

} // namespace kernel
