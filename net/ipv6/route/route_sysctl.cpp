// net/ipv6/route: each namespace's copy of the route settings, whose data are the
// namespace's values (gc_thresh is the route operations' own threshold), and "flush", which
// runs the tree's garbage collector.
#include <kernel/errno.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/net/ipv6/ip6_fib.h>
#include <kernel/net/ipv6/ip6_route.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/sysctl/sysctl.h>
#include <lib/string.h>

#include "route_internal.h"

namespace kernel {

namespace {

// Reading fails; a write runs the collector with the delay written before it (0: the
// collector's interval), forced when that delay is positive.
int
route_flush_handler(const sysctl_table *table, int write, user_ptr<void> buffer, size_t *lenp,
		    s64 *ppos)
{
	if (!write)
		return -EINVAL;
	auto *net = static_cast<net_namespace *>(const_cast<void *>(table->extra1));
	ipv6_route_netns *state = ipv6_route_state(net);
	const int delay = state->sysctl.flush_delay;
	(void)proc_dointvec(table, write, buffer, lenp, ppos);
	fib6_collect_garbage(delay <= 0 ? 0 : static_cast<unsigned long>(delay), net, delay > 0);
	return 0;
}

constexpr sysctl_table
setting(const char *name, u16 mode, proc_handler handler)
{
	return {.procname = name, .data = nullptr, .maxlen = sizeof(int), .mode = mode,
		.handler = handler};
}

// The data pointers are filled per namespace, in this order.
const sysctl_table route_table_template[] = {
	setting("flush", 0200, route_flush_handler),
	setting("gc_thresh", 0644, proc_dointvec),
	setting("max_size", 0644, proc_dointvec),
	setting("gc_min_interval", 0644, proc_dointvec_jiffies),
	setting("gc_timeout", 0644, proc_dointvec_jiffies),
	setting("gc_interval", 0644, proc_dointvec_jiffies),
	setting("gc_elasticity", 0644, proc_dointvec),
	setting("mtu_expires", 0644, proc_dointvec_jiffies),
	setting("min_adv_mss", 0644, proc_dointvec),
	setting("gc_min_interval_ms", 0644, proc_dointvec_ms_jiffies),
	{},
};

sysctl_table *
route_table_copy(net_namespace *net)
{
	auto *t = static_cast<sysctl_table *>(kmalloc(sizeof(route_table_template), GFP_KERNEL));
	if (!t)
		return nullptr;
	memcpy(t, route_table_template, sizeof(route_table_template));
	ipv6_route_netns *state = ipv6_route_state(net);
	ipv6_route_sysctls &s = state->sysctl;
	void *const data[] = {&s.flush_delay, &state->ops.gc_thresh, &s.max_size,
			      &s.gc_min_interval, &s.gc_timeout, &s.gc_interval,
			      &s.gc_elasticity, &s.mtu_expires, &s.min_adv_mss,
			      &s.gc_min_interval};
	static_assert(sizeof(data) / sizeof(data[0]) ==
		      sizeof(route_table_template) / sizeof(route_table_template[0]) - 1);
	for (unsigned i = 0; i < sizeof(data) / sizeof(data[0]); i++)
		t[i].data = data[i];
	t[0].extra1 = net;
	return t;
}

} // namespace

int
ipv6_route_sysctl_init(net_namespace *net)
{
	sysctl_table *t = route_table_copy(net);
	if (!t)
		return -ENOMEM;
	ipv6_route_netns *state = ipv6_route_state(net);
	state->sysctl_table = t;
	state->sysctl_header = register_net_sysctl(net, "net/ipv6/route", t);
	if (!state->sysctl_header) {
		kfree(t);
		state->sysctl_table = nullptr;
		return -ENOMEM;
	}
	return 0;
}

void
ipv6_route_sysctl_exit(net_namespace *net)
{
	ipv6_route_netns *state = ipv6_route_state(net);
	unregister_net_sysctl_table(state->sysctl_header);
	kfree(state->sysctl_table);
	state->sysctl_header = nullptr;
	state->sysctl_table = nullptr;
}

} // namespace kernel
