// A namespace's IPsec tables: both databases, their maintenance works and the flow cache
// set up together, or none of them.
#include <kernel/errno.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/net/xfrm/xfrm_namespace.h>

#include "xfrm_private.h"

namespace kernel {

namespace {

// Brings a namespace's tables up in a fixed order (settings, works and locks, states, policies,
// flow cache) and takes the last three down in reverse. The work functions recover their xfrm_net
// from the embedded work_struct, so the block must stay at its address while a work is queued.
void
policy_hash_work_run(work_struct *work)
{
	mutex_guard resize(&xfrm_hash_resize_lock);
	xfrm_policy_grow_tables(container_of(work, xfrm_net, policy_hash_work));
}

void
state_hash_work_run(work_struct *work)
{
	xfrm_state_grow_tables(container_of(work, xfrm_net, state_hash_work));
}

void
maintenance_init(xfrm_net *net)
{
	INIT_WORK(&net->policy_hash_work, policy_hash_work_run);
	INIT_WORK(&net->policy_hthresh.work, xfrm_policy_threshold_rehash);
	net->policy_hthresh.lock.sequence = 0;
	// Full prefix lengths: until they are lowered, only selectors naming single hosts qualify for
	// an exact bucket.
	net->policy_hthresh.lbits4 = 32;
	net->policy_hthresh.rbits4 = 32;
	net->policy_hthresh.lbits6 = 128;
	net->policy_hthresh.rbits6 = 128;
	INIT_WORK(&net->state_hash_work, state_hash_work_run);
	hlist_head_init(&net->state_gc_list);
	INIT_WORK(&net->state_gc_work, xfrm_state_gc_work_run);
	mutex_init(&net->xfrm_cfg_mutex);
}

} // namespace

int
xfrm_net_init(xfrm_net *net)
{
	net->sysctl_aevent_etime = 10;
	net->sysctl_aevent_rseqth = 2;
	net->sysctl_larval_drop = 1;
	net->sysctl_acq_expires = 30;
	maintenance_init(net);
	int err = xfrm_state_net_init(net);
	if (err)
		return err;
	err = xfrm_policy_net_init(net);
	if (err)
		goto out_state;
	err = flow_cache_init(&net->flow_cache, &net->flow_cache_genid);
	if (err)
		goto out_policy;
	return 0;
// The labels fall through: a flow cache failure undoes policies, then states; a policy failure
// undoes states alone.
out_policy:
	xfrm_policy_net_fini(net);
out_state:
	xfrm_state_net_fini(net);
	return err;
}

void
xfrm_net_fini(xfrm_net *net)
{
	flow_cache_fini(&net->flow_cache);
	xfrm_policy_net_fini(net);
	xfrm_state_net_fini(net);
}

void *
xfrm_hash_table_alloc(unsigned int bytes)
{
	// Zeroed, so each bucket starts as an empty chain; GFP_KERNEL may sleep.
	return kzalloc(bytes, GFP_KERNEL);
}

void
xfrm_hash_table_free(void *table)
{
	kfree(table);
}

} // namespace kernel
