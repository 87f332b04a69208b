// /proc/sys/net and the "net/core" settings. "net" is an empty directory of the global tree
// so that it exists for every caller; each namespace has its own set under net_sysctl_root,
// of which a caller sees its own namespace's. Privileged callers of a per-namespace entry
// get the owner's bits for everybody, members of group 0 the group's.
#include <kernel/cred/capability.h>
#include <kernel/cred/cred.h>
#include <kernel/errno.h>
#include <kernel/init/initcall.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/sched/pkt_sched.h>
#include <kernel/printk/bug.h>
#include <kernel/printk/panic.h>
#include <kernel/sched/nsproxy.h>
#include <kernel/sched/sched.h>
#include <kernel/sched/task_state.h>
#include <kernel/time/jiffies.h>
#include <lib/compiler.h>
#include <uapi/capability.h>

namespace kernel {

// Holds the core networking settings and ties each namespace's sysctl set to the tree.
// net_sysctl_root_init creates the directory, has init_net's set initialised through
// net_sysctl_ops and then registers the root, whose callbacks pick a set and work out permissions.
// net_core_sysctl_init later fills that set with the global table and the per-namespace one, so it
// depends on the set being initialised already.
int sysctl_wmem_max = 163840;
int sysctl_rmem_max = 163840;
int sysctl_wmem_default = 163840;
int sysctl_rmem_default = 163840;
int sysctl_dev_weight = 64;
int netdev_max_backlog = 1000;
int netdev_tstamp_prequeue = 1;
// Kept in jiffies, hence five seconds; its table row uses the jiffies handler so that users read
// and write seconds.
int net_msg_cost = 5 * HZ;
int net_msg_burst = 10;
int sysctl_optmem_max = 10240;
int sysctl_net_busy_poll;
int sysctl_net_busy_read;
int netdev_budget = 300;
int net_msg_warn = 1;

namespace {

// Table rows take their limits by address, so these constants need storage of their own.
const int min_sndbuf = SOCK_MIN_SNDBUF;
const int min_rcvbuf = SOCK_MIN_RCVBUF;
const int zero = 0;
const int ushort_max = 65535;

sysctl_set *
net_sysctl_lookup_set(sysctl_root *, nsproxy *namespaces)
{
	return namespaces && namespaces->net_ns ? &namespaces->net_ns->sysctls : nullptr;
}

// A set is visible only to tasks whose current namespace owns it; a task without an nsproxy sees
// none.
bool
net_sysctl_is_seen(sysctl_set *set)
{
	nsproxy *ns = get_current()->nsproxy;
	return ns && ns->net_ns && set == &ns->net_ns->sysctls;
}

sysctl_root net_sysctl_root = {
	.default_set = {},
	.lookup = net_sysctl_lookup_set,
	.permissions = net_sysctl_permissions,
};

int
net_sysctl_net_init(net_namespace *net)
{
	sysctl_set_init(&net->sysctls, &net_sysctl_root, net_sysctl_is_seen);
	return 0;
}

void
net_sysctl_net_exit(net_namespace *net)
{
	sysctl_set_retire(&net->sysctls);
}

pernet_ops net_sysctl_ops = {
	.list = {},
	.init = net_sysctl_net_init,
	.exit = net_sysctl_net_exit,
	.exit_batch = nullptr,
	.id = nullptr,
	.size = 0,
};

// The single empty row is the terminator, so this registers a directory with no files.
const sysctl_table net_empty_table[] = {{}};

// The last two fields are the lower and upper limits. No row made this way has an upper limit, and
// the lower one matters only with the minmax handler.
#define NET_CORE_INT(name, var, handler, min)                                              \
	{name, &(var), sizeof(int), 0644, nullptr, handler, nullptr, min, nullptr}

const sysctl_table net_core_table[] = {
	NET_CORE_INT("wmem_max", sysctl_wmem_max, proc_dointvec_minmax, &min_sndbuf),
	NET_CORE_INT("rmem_max", sysctl_rmem_max, proc_dointvec_minmax, &min_rcvbuf),
	NET_CORE_INT("wmem_default", sysctl_wmem_default, proc_dointvec_minmax, &min_sndbuf),
	NET_CORE_INT("rmem_default", sysctl_rmem_default, proc_dointvec_minmax, &min_rcvbuf),
	NET_CORE_INT("dev_weight", sysctl_dev_weight, proc_dointvec, nullptr),
	NET_CORE_INT("netdev_max_backlog", netdev_max_backlog, proc_dointvec, nullptr),
	NET_CORE_INT("netdev_tstamp_prequeue", netdev_tstamp_prequeue, proc_dointvec, nullptr),
	NET_CORE_INT("message_cost", net_msg_cost, proc_dointvec_jiffies, nullptr),
	NET_CORE_INT("message_burst", net_msg_burst, proc_dointvec, nullptr),
	NET_CORE_INT("optmem_max", sysctl_optmem_max, proc_dointvec, nullptr),
	NET_CORE_INT("busy_poll", sysctl_net_busy_poll, proc_dointvec, nullptr),
	NET_CORE_INT("busy_read", sysctl_net_busy_read, proc_dointvec, nullptr),
	NET_CORE_INT("netdev_budget", netdev_budget, proc_dointvec, nullptr),
	NET_CORE_INT("warnings", net_msg_warn, proc_dointvec, nullptr),
	{"default_qdisc", nullptr, 16, 0644, nullptr, sysctl_default_qdisc_handler, nullptr,
	 nullptr, nullptr},
	{},
};

// The per-namespace table; init_net uses it in place (its value lives in init_net).
sysctl_table netns_core_table[] = {
	{"somaxconn", &init_net.core.somaxconn, sizeof(int), 0644, nullptr,
	 proc_dointvec_minmax, nullptr, &zero, &ushort_max},
	{},
};

// The value is set before the table is registered, so the file never shows an unset limit. A null
// header is the only sign of failure and becomes -ENOMEM.
int
net_core_sysctl_net_init(net_namespace *net)
{
	net->core.somaxconn = 128;
	net->core.sysctl_header = register_net_sysctl(net, "net/core", netns_core_table);
	return net->core.sysctl_header ? 0 : -ENOMEM;
}

void
net_core_sysctl_net_exit(net_namespace *net)
{
	// Fetched first, because the header must not be used once it has been unregistered.
	const sysctl_table *table = net->core.sysctl_header->caller_table;
	unregister_net_sysctl_table(net->core.sysctl_header);
	if (net == &init_net)
		return;
	// Another namespace's table is its own copy; the built-in one is never freed.
	if (table == netns_core_table)
		panic("net/core: freeing the built-in table");
	kfree(table);
}

pernet_ops net_core_sysctl_ops = {
	.list = {},
	.init = net_core_sysctl_net_init,
	.exit = net_core_sysctl_net_exit,
	.exit_batch = nullptr,
	.id = nullptr,
	.size = 0,
};

__init int
net_core_sysctl_init()
{
	// These variables are global, but the table goes into init_net's set, so net_sysctl_is_seen
	// shows it only to tasks in init_net.
	if (!register_net_sysctl(&init_net, "net/core", net_core_table))
		return -ENOMEM;
	return register_pernet_subsys(&net_core_sysctl_ops);
}

fs_initcall(net_core_sysctl_init);

} // namespace

// Returns the mode with the caller's rights copied into the classes that will be checked later.
// For 0644, an administrator gets owner bits 6 in all three places, 0666; a member of group 0 gets
// 0044; anyone else gets 0644 unchanged. Effective user 0 is enough even without the capability in
// the namespace's user namespace.
int
net_sysctl_permissions(sysctl_registration *header, const sysctl_table *table)
{
	// The set is embedded in its namespace, so this holds only for headers registered in a
	// namespace's own set.
	net_namespace *net = container_of(header->set, net_namespace, sysctls);
	int mode = table->mode;
	if (ns_capable(net->user_ns, CAP_NET_ADMIN) || current_cred()->euid == 0) {
		int owner = (mode >> 6) & 7;
		return (owner << 6) | (owner << 3) | owner;
	}
	if (in_egroup_p(0)) {
		int group = (mode >> 3) & 7;
		return (group << 3) | group;
	}
	return mode;
}

sysctl_registration *
register_net_sysctl(net_namespace *net, const char *path, const sysctl_table *table)
{
	return sysctl_register_table_in_set(&net->sysctls, path, table);
}

void
unregister_net_sysctl_table(sysctl_registration *header)
{
	unregister_sysctl_table(header);
}

__init int
net_sysctl_root_init()
{
	if (!register_sysctl("net", net_empty_table))
		return -ENOMEM;
	// The root is registered only after this succeeds, since its lookup hands out init_net's set,
	// which must be initialised by then.
	int err = register_pernet_subsys(&net_sysctl_ops);
	if (!err)
		sysctl_root_register(&net_sysctl_root);
	return err;
}

} // namespace kernel
