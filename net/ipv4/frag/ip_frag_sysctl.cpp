// The "ipfrag_" settings of net/ipv4: each namespace's thresholds and time-out (a copy of
// the table per namespace, pointed at its netns_frags), and the global distance rule and
// secret interval. A namespace's reassembly state starts and ends here too.
#include <kernel/errno.h>
#include <kernel/net/inet/inet_frag.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/sysctl/sysctl.h>
#include <lib/compiler.h>

#include "frag_internal.h"

namespace kernel {

int sysctl_ipfrag_max_dist = 64;
int sysctl_ipfrag_secret_interval = 10 * 60 * 100;

namespace {

const int zero = 0;

// High threshold, low threshold, time-out: the order the namespace copy is pointed in.
const sysctl_table ip4_frags_ns_table[] = {
	{.procname = "ipfrag_high_thresh", .maxlen = sizeof(int), .mode = 0644,
	 .handler = proc_dointvec_minmax},
	{.procname = "ipfrag_low_thresh", .maxlen = sizeof(int), .mode = 0644,
	 .handler = proc_dointvec_minmax},
	{.procname = "ipfrag_time", .maxlen = sizeof(int), .mode = 0644,
	 .handler = proc_dointvec_jiffies},
	{},
};

const sysctl_table ip4_frags_global_table[] = {
	{.procname = "ipfrag_secret_interval", .data = &sysctl_ipfrag_secret_interval,
	 .maxlen = sizeof(int), .mode = 0644, .handler = proc_dointvec_jiffies},
	{.procname = "ipfrag_max_dist", .data = &sysctl_ipfrag_max_dist, .maxlen = sizeof(int),
	 .mode = 0644, .handler = proc_dointvec_minmax, .extra1 = &zero},
	{},
};

} // namespace

__init int
ip_frag_sysctl_register()
{
	return register_net_sysctl(&init_net, "net/ipv4", ip4_frags_global_table) ? 0 : -ENOMEM;
}

int
ipv4_reasm_net_init(net_namespace *net)
{
	netns_frags *nf = &net->ipv4.frags;
	nf->high_thresh = IPFRAG_HIGH_THRESH;
	nf->low_thresh = IPFRAG_LOW_THRESH;
	nf->timeout = IPFRAG_TIME;
	inet_frags_init_net(nf);

	net->ipv4.frags_hdr = inet_frags_sysctl_register(net, "net/ipv4", ip4_frags_ns_table,
						      sizeof(ip4_frags_ns_table), nf);
	return net->ipv4.frags_hdr ? 0 : -ENOMEM;
}

void
ipv4_reasm_net_exit(net_namespace *net)
{
	inet_frags_sysctl_unregister(net->ipv4.frags_hdr);
	net->ipv4.frags_hdr = nullptr;
	inet_frags_exit_net(&net->ipv4.frags, &ip4_frags);
}

} // namespace kernel
