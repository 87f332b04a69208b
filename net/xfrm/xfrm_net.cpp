// A namespace's IPsec tables: both databases set up together, or neither.
#include <kernel/mm/slab.h>

#include "xfrm_private.h"

namespace kernel {

int
xfrm_net_init(xfrm_net *net)
{
	net->sysctl_aevent_etime = 10;
	net->sysctl_aevent_rseqth = 2;
	net->sysctl_larval_drop = 1;
	net->sysctl_acq_expires = 30;
	int err = xfrm_policy_net_init(net);
	if (err)
		return err;
	err = xfrm_state_net_init(net);
	if (err) {
		xfrm_policy_net_fini(net);
		return err;
	}
	err = xfrm_flow_cache_net_init(net);
	if (err) {
		xfrm_state_net_fini(net);
		xfrm_policy_net_fini(net);
	}
	return err;
}

void
xfrm_net_fini(xfrm_net *net)
{
	xfrm_flow_cache_net_fini(net);
	xfrm_state_net_fini(net);
	xfrm_policy_net_fini(net);
}

void *
xfrm_hash_table_alloc(unsigned int bytes)
{
	return kzalloc(bytes, GFP_KERNEL);
}

void
xfrm_hash_table_free(void *table)
{
	kfree(table);
}

} // namespace kernel
