// The policy and input operation tables of each family. Registering the policy table also
// gives the family's bundle entries their default route operations.
#include <kernel/errno.h>
#include <kernel/mm/slab/kmem_cache.h>
#include <kernel/net/core/dst.h>
#include <kernel/net/xfrm/xfrm.h>
#include <kernel/net/xfrm/xfrm_bundle.h>
#include <kernel/net/xfrm/xfrm_family.h>
#include <kernel/net/xfrm/xfrm_type.h>

#include "paths/xfrm_bundle.h"

namespace kernel {

// Two arrays hold one table pointer per address family, and a slot stays with the table that took
// it until that same table is unregistered. Registration tests and fills the slot under the
// array's lock. Unregistration empties it under the lock and then waits for RCU readers before it
// returns, so the caller must keep the table alive until then.
xfrm_policy_afinfo *xfrm_policy_afinfo_table[XFRM_FAMILY_MAX + 1];
xfrm_input_afinfo *xfrm_input_afinfo_table[XFRM_FAMILY_MAX + 1];

namespace {

spinlock policy_afinfo_lock;
spinlock input_afinfo_lock;

// Only null entries are filled, so operations the family brought itself stay. The writes go into
// the caller's own table.
void
fill_default_dst_ops(dst_operations *ops)
{
	if (!ops->kmem_cachep)
		ops->kmem_cachep = xfrm_dst_cache_get();
	if (!ops->check)
		ops->check = xfrm_dst_check;
	if (!ops->default_advmss)
		ops->default_advmss = xfrm_default_advmss;
	if (!ops->mtu)
		ops->mtu = xfrm_mtu;
	if (!ops->negative_advice)
		ops->negative_advice = xfrm_negative_advice;
	if (!ops->link_failure)
		ops->link_failure = xfrm_link_failure;
	if (!ops->neigh_lookup)
		ops->neigh_lookup = xfrm_neigh_lookup;
	// Entries share their route's metrics until one writes its own MTU.
	if (!ops->cow_metrics)
		ops->cow_metrics = dst_cow_metrics_generic;
	if (!ops->destroy)
		ops->destroy = xfrm_dst_destroy;
}

} // namespace

int
xfrm_policy_register_afinfo(xfrm_policy_afinfo *afinfo)
{
	if (!afinfo)
		return -EINVAL;
	if (afinfo->family > XFRM_FAMILY_MAX)
		return -EAFNOSUPPORT;
	spin_bh_guard guard(&policy_afinfo_lock);
	if (xfrm_policy_afinfo_table[afinfo->family])
		return -ENOBUFS;
	// Comes after the slot test, so a table refused with -ENOBUFS is left as the caller passed it.
	if (afinfo->dst_ops)
		fill_default_dst_ops(afinfo->dst_ops);
	if (!afinfo->garbage_collect)
		afinfo->garbage_collect = xfrm_garbage_collect_deferred;
	xfrm_policy_afinfo_table[afinfo->family] = afinfo;
	return 0;
}

int
xfrm_policy_unregister_afinfo(xfrm_policy_afinfo *afinfo)
{
	if (!afinfo)
		return -EINVAL;
	if (afinfo->family > XFRM_FAMILY_MAX)
		return -EAFNOSUPPORT;
	{
		spin_bh_guard guard(&policy_afinfo_lock);
		xfrm_policy_afinfo *&slot = xfrm_policy_afinfo_table[afinfo->family];
		// An empty slot is no error: unregistering a table that is not there returns 0. Another
		// table's slot is left alone.
		if (slot && slot != afinfo)
			return -EINVAL;
		slot = nullptr;
	}
	// This sleeps, hence the lock's inner scope. Readers that fetched the pointer earlier may call
	// through the table until it returns, so the entries are cleared only afterwards.
	synchronize_rcu();
	if (dst_operations *ops = afinfo->dst_ops) {
		// Cleared even where the family set them itself. The other defaults stay, and a later
		// registration keeps them.
		ops->kmem_cachep = nullptr;
		ops->check = nullptr;
		ops->negative_advice = nullptr;
		ops->link_failure = nullptr;
	}
	afinfo->garbage_collect = nullptr;
	return 0;
}

int
xfrm_input_register_afinfo(xfrm_input_afinfo *afinfo)
{
	if (!afinfo)
		return -EINVAL;
	if (afinfo->family > XFRM_FAMILY_MAX)
		return -EAFNOSUPPORT;
	spin_bh_guard guard(&input_afinfo_lock);
	if (xfrm_input_afinfo_table[afinfo->family])
		return -ENOBUFS;
	xfrm_input_afinfo_table[afinfo->family] = afinfo;
	return 0;
}

int
xfrm_input_unregister_afinfo(xfrm_input_afinfo *afinfo)
{
	if (!afinfo)
		return -EINVAL;
	if (afinfo->family > XFRM_FAMILY_MAX)
		return -EAFNOSUPPORT;
	{
		spin_bh_guard guard(&input_afinfo_lock);
		xfrm_input_afinfo *&slot = xfrm_input_afinfo_table[afinfo->family];
		if (slot && slot != afinfo)
			return -EINVAL;
		slot = nullptr;
	}
	synchronize_rcu();
	return 0;
}

} // namespace kernel
