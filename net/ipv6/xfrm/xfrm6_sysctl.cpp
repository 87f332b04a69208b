// net/ipv6/xfrm6_gc_thresh: the bundle entry count above which IPv6's bundles are collected
// before another is made (the one namespace's copy of the entry operations).
#include <kernel/errno.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/sysctl/sysctl.h>

#include "xfrm6_private.h"

namespace kernel {

namespace {

sysctl_table xfrm6_table[] = {
	{"xfrm6_gc_thresh", &xfrm6_bundle_dst_ops.gc_thresh, sizeof(unsigned), 0644, nullptr,
	 proc_dointvec, nullptr, nullptr, nullptr},
	{},
};

sysctl_registration *xfrm6_sysctl_header;

} // namespace

int
xfrm6_sysctl_init()
{
	xfrm6_sysctl_header = register_net_sysctl(&init_net, "net/ipv6", xfrm6_table);
	return xfrm6_sysctl_header ? 0 : -ENOMEM;
}

void
xfrm6_sysctl_fini()
{
	if (xfrm6_sysctl_header)
		unregister_net_sysctl_table(xfrm6_sysctl_header);
	xfrm6_sysctl_header = nullptr;
}

} // namespace kernel
