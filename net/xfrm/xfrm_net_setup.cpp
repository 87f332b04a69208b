// The framework's start: its per-namespace operations, which set up the initial namespace
// at once (tables, maintenance works, the four net/core settings and the flow cache), and
// the bundle entries' cache, and the device notifier. Teardown undoes it in reverse.
#include <kernel/errno.h>
#include <lib/compiler.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/notifier.h>
#include <kernel/printk/panic.h>
#include <kernel/net/xfrm/xfrm_bundle.h>
#include <kernel/net/xfrm/xfrm_namespace.h>

#include "xfrm_private.h"

namespace kernel {

kmem_cache *xfrm_dst_cache;

namespace {

pernet_ops xfrm_net_ops = {
	.list = {},
	.init = xfrm_namespace_setup,
	.exit = xfrm_namespace_teardown,
	.exit_batch = nullptr,
	.id = nullptr,
	.size = 0,
};

notifier_block xfrm_dev_notifier = {xfrm_netdev_down_flush, nullptr, 0};

} // namespace

int
xfrm_namespace_setup(net_namespace *net)
{
	if (!xfrm_dst_cache)
		xfrm_dst_cache = kmem_cache_create("xfrm_dst_cache", sizeof(xfrm_dst), 0,
						   CACHE_FLAG_LINE_ALIGN | CACHE_FLAG_PANIC,
						   nullptr);
	int err = xfrm_net_init(&net->xfrm);
	if (err)
		return err;
	err = xfrm_sysctl_net_init(net);
	if (err)
		xfrm_net_fini(&net->xfrm);
	return err;
}

void
xfrm_namespace_teardown(net_namespace *net)
{
	xfrm_sysctl_net_exit(net);
	xfrm_net_fini(&net->xfrm);
}

__init void
xfrm_init()
{
	if (register_pernet_subsys(&xfrm_net_ops))
		panic("IPsec: failed to set up the initial namespace\n");
	if (register_netdevice_notifier(&xfrm_dev_notifier))
		panic("IPsec: failed to register the device notifier\n");
}

} // namespace kernel
