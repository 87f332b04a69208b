// The "ip6frag_" settings of net/ipv6: each namespace's thresholds and time-out (a copy of
// the table per namespace, pointed at its netns_frags) and the global secret interval,
// which is kept only. A namespace's reassembly state starts and ends here too.
#include <kernel/errno.h>
#include <kernel/mm/gfp.h>
#include <kernel/mm/slab.h>
#include <kernel/net/inet_frag.h>
#include <kernel/net/net_namespace.h>
#include <kernel/sysctl/sysctl.h>

#include "frag6_internal.h"

namespace kernel {

namespace {

int sysctl_ip6frag_secret_interval = 0;
const int zero = 0;
sysctl_registration *global_hdr;

// The bounds of the thresholds are each other, so every copy points at its own namespace.
constexpr unsigned high_entry = 0, low_entry = 1, time_entry = 2;

const sysctl_table ip6_frags_ns_table[] = {
	{.procname = "ip6frag_high_thresh", .maxlen = sizeof(int), .mode = 0644,
	 .handler = proc_dointvec_minmax},
	{.procname = "ip6frag_low_thresh", .maxlen = sizeof(int), .mode = 0644,
	 .handler = proc_dointvec_minmax},
	{.procname = "ip6frag_time", .maxlen = sizeof(int), .mode = 0644,
	 .handler = proc_dointvec_jiffies},
	{},
};

const sysctl_table ip6_frags_global_table[] = {
	{.procname = "ip6frag_secret_interval", .data = &sysctl_ip6frag_secret_interval,
	 .maxlen = sizeof(int), .mode = 0644, .handler = proc_dointvec_jiffies},
	{},
};

int
reasm_net_init(net_namespace *net)
{
	netns_frags *nf = &net->ipv6.frags;
	nf->high_thresh = IP6FRAG_HIGH_THRESH;
	nf->low_thresh = IP6FRAG_LOW_THRESH;
	nf->timeout = IP6FRAG_TIME;
	inet_frags_init_net(nf);

	auto *table = static_cast<sysctl_table *>(
		kmemdup(ip6_frags_ns_table, sizeof(ip6_frags_ns_table), GFP_KERNEL));
	if (!table)
		return -ENOMEM;
	table[high_entry].data = &nf->high_thresh;
	table[high_entry].extra1 = &nf->low_thresh;
	table[low_entry].data = &nf->low_thresh;
	table[low_entry].extra1 = &zero;
	table[low_entry].extra2 = &nf->high_thresh;
	table[time_entry].data = &nf->timeout;
	net->ipv6.frags_hdr = register_net_sysctl(net, "net/ipv6", table);
	if (!net->ipv6.frags_hdr) {
		kfree(table);
		return -ENOMEM;
	}
	return 0;
}

void
reasm_net_exit(net_namespace *net)
{
	const sysctl_table *table = net->ipv6.frags_hdr->caller_table;
	unregister_net_sysctl_table(net->ipv6.frags_hdr);
	kfree(table);
	net->ipv6.frags_hdr = nullptr;
	inet_frags_exit_net(&net->ipv6.frags, &ip6_frags);
}

pernet_ops ip6_frags_ops = {
	.list = {},
	.init = reasm_net_init,
	.exit = reasm_net_exit,
	.exit_batch = nullptr,
	.id = nullptr,
	.size = 0,
};

} // namespace

int
ip6_frag_sysctl_register()
{
	global_hdr = register_net_sysctl(&init_net, "net/ipv6", ip6_frags_global_table);
	return global_hdr ? 0 : -ENOMEM;
}

void
ip6_frag_sysctl_unregister()
{
	unregister_net_sysctl_table(global_hdr);
	global_hdr = nullptr;
}

int
ip6_frag_pernet_register()
{
	return register_pernet_subsys(&ip6_frags_ops);
}

void
ip6_frag_pernet_unregister()
{
	unregister_pernet_subsys(&ip6_frags_ops);
}

} // namespace kernel
