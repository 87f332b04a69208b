// net/ipv4/xfrm4_gc_thresh: the bundle entry count above which IPv4's bundles are collected
// before another is made (the one namespace's copy of the entry operations).
#include <kernel/net/core/net_namespace.h>
#include <kernel/sysctl/sysctl.h>
#include <lib/compiler.h>

#include "xfrm4_private.h"

namespace kernel {

namespace {

sysctl_table xfrm4_table[] = {
	{"xfrm4_gc_thresh", &xfrm4_bundle_dst_ops.gc_thresh, sizeof(unsigned), 0644, nullptr,
	 proc_dointvec, nullptr, nullptr, nullptr},
	{},
};

} // namespace

__init void
xfrm4_sysctl_init()
{
	if (!register_net_sysctl(&init_net, "net/ipv4", xfrm4_table))
		printk(KERN_ERR "xfrm4: net/ipv4/xfrm4_gc_thresh could not register\n");
}

} // namespace kernel
