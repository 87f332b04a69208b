// net/ipv6: the system-wide MLD limits and each namespace's socket and flow-label
// defaults. The route and ICMPv6 subdirectories are registered by their owners.
#include <kernel/errno.h>
#include <kernel/mm/slab/slab.h>
#include "ipv6_proc.h"
#include <kernel/net/core/net_namespace.h>
#include <kernel/sysctl/sysctl.h>
#include <lib/string.h>

namespace kernel {

// Two tables are registered under the same directory: a static one pointing at the system-wide MLD
// variables, and a heap copy of a template whose entries are pointed at one namespace's fields.
// ipv6_sysctl_register sets up both or neither, and ipv6_sysctl_unregister takes them down in the
// opposite order.
int sysctl_mld_max_msf = 64;
int sysctl_mld_qrv = 2;

namespace {

// The lower bound for mld_qrv: writing 1 is accepted, 0 is refused. No upper bound is given.
const int one = 1;

sysctl_table global_table[] = {
	{.procname = "mld_max_msf", .data = &sysctl_mld_max_msf, .maxlen = sizeof(int),
	 .mode = 0644, .handler = proc_dointvec},
	{.procname = "mld_qrv", .data = &sysctl_mld_qrv, .maxlen = sizeof(int), .mode = 0644,
	 .handler = proc_dointvec_minmax, .extra1 = &one},
	{},
};

constexpr sysctl_table
namespace_entry(const char *name)
{
	return {.procname = name, .data = nullptr, .maxlen = sizeof(int), .mode = 0644,
		.handler = proc_dointvec};
}

// The data pointers move onto the namespace's fields, in this order.
const sysctl_table namespace_template[] = {
	namespace_entry("bindv6only"),
	namespace_entry("anycast_src_echo_reply"),
	namespace_entry("flowlabel_consistency"),
	namespace_entry("auto_flowlabels"),
	namespace_entry("fwmark_reflect"),
	{},
};

sysctl_registration *global_header;
sysctl_table *namespace_table;

int
namespace_register(net_namespace *net)
{
	// The table is a copy because its data pointers belong to one namespace, and it must stay
	// allocated for as long as it is registered.
	auto *t = static_cast<sysctl_table *>(kmalloc(sizeof(namespace_template), GFP_KERNEL));
	if (!t)
		return -ENOMEM;
	memcpy(t, namespace_template, sizeof(namespace_template));
	netns_ipv6 &v6 = net->ipv6;
	int *const data[] = {&v6.sysctl_bindv6only, &v6.sysctl_anycast_src_echo_reply,
			     &v6.sysctl_flowlabel_consistency, &v6.sysctl_auto_flowlabels,
			     &v6.sysctl_fwmark_reflect};
	// Five pointers against six template entries less the empty terminator. This catches a missing
	// or extra entry but not a swapped pair, which would tie a name to the wrong field.
	static_assert(sizeof(data) / sizeof(data[0]) ==
		      sizeof(namespace_template) / sizeof(namespace_template[0]) - 1);
	for (unsigned i = 0; i < sizeof(data) / sizeof(data[0]); i++)
		t[i].data = data[i];
	v6.sysctl_hdr = register_net_sysctl(net, "net/ipv6", t);
	if (!v6.sysctl_hdr) {
		kfree(t);
		return -ENOMEM;
	}
	// Kept for namespace_unregister to free; the single pointer has room for one namespace's table
	// at a time.
	namespace_table = t;
	return 0;
}

void
namespace_unregister(net_namespace *net)
{
	// Unregistering comes before the kfree, as the registration refers to the table until then.
	unregister_net_sysctl_table(net->ipv6.sysctl_hdr);
	net->ipv6.sysctl_hdr = nullptr;
	kfree(namespace_table);
	namespace_table = nullptr;
}

} // namespace

int
ipv6_sysctl_register()
{
	// One namespace: the system-wide entries sit beside its own in the same directory.
	global_header = register_net_sysctl(&init_net, "net/ipv6", global_table);
	if (!global_header)
		return -ENOMEM;
	if (int err = namespace_register(&init_net)) {
		// Without this the global entries would stay registered after the caller was told of a
		// failure.
		unregister_net_sysctl_table(global_header);
		global_header = nullptr;
		return err;
	}
	return 0;
}

void
ipv6_sysctl_unregister()
{
	namespace_unregister(&init_net);
	unregister_net_sysctl_table(global_header);
	global_header = nullptr;
}

} // namespace kernel
