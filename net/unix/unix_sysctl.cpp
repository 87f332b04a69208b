// The per-namespace state of the family: the "net/unix" settings (max_dgram_qlen, the
// queue limit every new sock starts with) and the namespace's /proc/net/unix.
#include <kernel/cred/cred.h>
#include <kernel/errno.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/sysctl/sysctl.h>
#include <lib/compiler.h>
#include <lib/string.h>

#include "af_unix.h"
#include "unix_internal.h"

namespace kernel {

namespace {

constexpr int UNIX_DEFAULT_QLEN = 10;

struct unix_net {
	int max_dgram_qlen;
	sysctl_registration *sysctl_header;
	sysctl_table *table;
};

unsigned unix_net_id;

const sysctl_table unix_table_template[] = {
	{.procname = "max_dgram_qlen", .data = nullptr, .maxlen = sizeof(int), .mode = 0644,
	 .child = nullptr, .handler = proc_dointvec, .poll = nullptr, .extra1 = nullptr,
	 .extra2 = nullptr},
	{},
};

unix_net *
unix_net_of(const net_namespace *net)
{
	return static_cast<unix_net *>(net_generic(net, unix_net_id));
}

int
unix_sysctl_add(net_namespace *net)
{
	unix_net *un = unix_net_of(net);
	auto *table = static_cast<sysctl_table *>(kmalloc(sizeof unix_table_template, GFP_KERNEL));
	if (!table)
		return -ENOMEM;
	memcpy(table, unix_table_template, sizeof unix_table_template);
	table[0].data = &un->max_dgram_qlen;
	if (net->user_ns != &init_user_ns)
		table[0].procname = nullptr;
	un->sysctl_header = register_net_sysctl(net, "net/unix", table);
	if (!un->sysctl_header) {
		kfree(table);
		return -ENOMEM;
	}
	un->table = table;
	return 0;
}

void
unix_sysctl_remove(net_namespace *net)
{
	unix_net *un = unix_net_of(net);
	unregister_net_sysctl_table(un->sysctl_header);
	kfree(un->table);
	un->sysctl_header = nullptr;
	un->table = nullptr;
}

int
unix_pernet_init(net_namespace *net)
{
	unix_net_of(net)->max_dgram_qlen = UNIX_DEFAULT_QLEN;
	if (unix_sysctl_add(net))
		return -ENOMEM;
	if (unix_proc_create(net)) {
		unix_sysctl_remove(net);
		return -ENOMEM;
	}
	return 0;
}

void
unix_pernet_exit(net_namespace *net)
{
	unix_sysctl_remove(net);
	unix_proc_remove(net);
}

pernet_ops unix_pernet_ops = {
	.list = {},
	.init = unix_pernet_init,
	.exit = unix_pernet_exit,
	.exit_batch = nullptr,
	.id = &unix_net_id,
	.size = sizeof(unix_net),
};

} // namespace

__init int
unix_pernet_register()
{
	return register_pernet_subsys(&unix_pernet_ops);
}

int
unix_max_dgram_qlen(net_namespace *net)
{
	return unix_net_of(net)->max_dgram_qlen;
}

} // namespace kernel
