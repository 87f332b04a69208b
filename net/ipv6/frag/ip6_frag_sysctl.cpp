// The "ip6frag_" settings of net/ipv6: each namespace's thresholds and time-out (a copy of
// the table per namespace, pointed at its netns_frags) and the global secret interval,
// which is kept only. A namespace's reassembly state starts and ends here too.
#include <kernel/errno.h>
#include <kernel/net/inet/inet_frag.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/sysctl/sysctl.h>

#include "frag6_internal.h"

namespace kernel {

namespace {

int sysctl_ip6frag_secret_interval = 0;
sysctl_registration *global_hdr;

// High threshold, low threshold, time-out: the order the namespace copy is pointed in.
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

	net->ipv6.frags_hdr = inet_frags_sysctl_register(net, "net/ipv6", ip6_frags_ns_table,
						      sizeof(ip6_frags_ns_table), nf);
	return net->ipv6.frags_hdr ? 0 : -ENOMEM;
}

void
reasm_net_exit(net_namespace *net)
{
	inet_frags_sysctl_unregister(net->ipv6.frags_hdr);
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
