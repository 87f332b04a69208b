// What the framework's path files share about bundles.
#pragma once

#include <kernel/net/xfrm.h>

namespace kernel {

struct kmem_cache;
struct neighbour;

// The entries' cache (made on first use).
kmem_cache *xfrm_dst_cache_get();

// Route operations every family's bundle entries get unless the family sets its own.
dst *xfrm_dst_check(dst *d, u32 cookie);
unsigned xfrm_default_advmss(const dst *d);
unsigned xfrm_mtu(const dst *d);
dst *xfrm_negative_advice(dst *d);
void xfrm_link_failure(sk_buff *skb);
neighbour *xfrm_neigh_lookup(const dst *d, sk_buff *skb, const void *address);
void xfrm_garbage_collect_deferred(xfrm_net *net);

inline unsigned
xfrm_dst_mtu_of(const dst *d)
{
	return d->ops && d->ops->mtu ? d->ops->mtu(d) : dst_metric_raw(d, 2);
}

// A new entry of the family (one reference), or an error pointer.
xfrm_dst *xfrm_dst_alloc(xfrm_net *net, u16 family);
// The bundle of pols' templates in front of route: the first entry (one reference), null
// when no state is needed, or an error pointer. route stays the caller's.
xfrm_dst *xfrm_bundle_build(xfrm_net *net, xfrm_policy **pols, int num_pols,
			    const flow_key *fl, dst *route);
[[nodiscard]] bool xfrm_bundle_still_valid(dst *first);
// Counts pols' transforms: the sum of their templates, -1 when one blocks, 0 for none.
int xfrm_expand_policies(xfrm_policy **pols, int num_pols, int *num_xfrms);
void xfrm_pols_put(xfrm_policy **pols, int num_pols);

extern const flow_cache_ops xfrm_bundle_fc_ops;

inline xfrm_dst *
xfrm_dst_of_flo(flow_cache_object *flo)
{
	return reinterpret_cast<xfrm_dst *>(reinterpret_cast<char *>(flo) -
					    __builtin_offsetof(xfrm_dst, flo));
}

// The output of a hold-queue bundle: the packet waits on the policy.
int xfrm_dst_hold_output(sock *sk, sk_buff *skb);

} // namespace kernel
