// The four IPsec settings of a namespace under /proc/sys/net/core, each a plain decimal
// integer of the namespace's IPsec block. Every namespace registers its own copy of the
// table pointed at its own values.
#include <kernel/cred/cred.h>
#include <kernel/errno.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/sysctl/sysctl.h>

#include "xfrm_private.h"

namespace kernel {

namespace {

const sysctl_table xfrm_table_template[] = {
	{"xfrm_aevent_etime", nullptr, sizeof(u32), 0644, nullptr, proc_dointvec, nullptr,
	 nullptr, nullptr},
	{"xfrm_aevent_rseqth", nullptr, sizeof(u32), 0644, nullptr, proc_dointvec, nullptr,
	 nullptr, nullptr},
	{"xfrm_larval_drop", nullptr, sizeof(int), 0644, nullptr, proc_dointvec, nullptr,
	 nullptr, nullptr},
	{"xfrm_acq_expires", nullptr, sizeof(u32), 0644, nullptr, proc_dointvec, nullptr,
	 nullptr, nullptr},
	{},
};

} // namespace

int
xfrm_sysctl_net_init(net_namespace *net)
{
	xfrm_net *x = &net->xfrm;
	x->sysctl_aevent_etime = 10;
	x->sysctl_aevent_rseqth = 2;
	x->sysctl_larval_drop = 1;
	x->sysctl_acq_expires = 30;
	auto *table = static_cast<sysctl_table *>(
		kmemdup(xfrm_table_template, sizeof(xfrm_table_template), GFP_KERNEL));
	if (!table)
		return -ENOMEM;
	table[0].data = &x->sysctl_aevent_etime;
	table[1].data = &x->sysctl_aevent_rseqth;
	table[2].data = &x->sysctl_larval_drop;
	table[3].data = &x->sysctl_acq_expires;
	// Namespaces of other user namespaces see none of them.
	if (net->user_ns != &init_user_ns)
		table[0].procname = nullptr;
	x->sysctl_hdr = register_net_sysctl(net, "net/core", table);
	if (!x->sysctl_hdr) {
		kfree(table);
		return -ENOMEM;
	}
	x->sysctl_table = table;
	return 0;
}

void
xfrm_sysctl_net_exit(net_namespace *net)
{
	xfrm_net *x = &net->xfrm;
	unregister_net_sysctl_table(x->sysctl_hdr);
	kfree(x->sysctl_table);
	x->sysctl_hdr = nullptr;
	x->sysctl_table = nullptr;
}

} // namespace kernel
