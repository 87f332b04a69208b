// The start of netfilter, called by the socket layer's: empty hook lists, the directory
// /proc/net/netfilter in every namespace, then logging's file and settings in it.
#include <kernel/errno.h>
#include <kernel/fstypes/proc_fs.h>
#include <kernel/fstypes/proc_net.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/netfilter/netfilter.h>
#include <lib/compiler.h>

#include "nf_internal.h"

namespace kernel {

proc_dir_entry *proc_net_netfilter;

namespace {

int
netfilter_net_init(net_namespace *net)
{
	// The namespace as the directory's data, for the files opened in it.
	proc_net_netfilter = proc_mkdir_data("netfilter", 0, proc_net_initial.proc_net, net);
	return proc_net_netfilter ? 0 : -ENOMEM;
}

void
netfilter_net_exit(net_namespace *)
{
	remove_proc_entry("netfilter", proc_net_initial.proc_net);
	proc_net_netfilter = nullptr;
}

pernet_ops netfilter_net_ops = {
	.list = {},
	.init = netfilter_net_init,
	.exit = netfilter_net_exit,
	.exit_batch = nullptr,
	.id = nullptr,
	.size = 0,
};

} // namespace

__init int
netfilter_boot_setup()
{
	for (auto &family : nf_hooks) {
		for (list_link &head : family)
			list_init(&head);
	}
	int err = register_pernet_subsys(&netfilter_net_ops);
	if (err)
		return err;
	err = netfilter_log_init();
	if (err)
		unregister_pernet_subsys(&netfilter_net_ops);
	return err;
}

} // namespace kernel
