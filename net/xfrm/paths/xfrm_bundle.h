// What the framework's path files share about bundles.
#pragma once

#include <kernel/net/dev/netdevice.h>
#include <kernel/net/xfrm/xfrm.h>
#include <kernel/net/xfrm/xfrm_bundle.h>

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
// The MTU metric of an entry from its child's and its route's MTU, both cached.
void xfrm_bundle_set_entry_mtu(xfrm_dst *xdst);
// The validity of a bundle of more than one entry or with tunnel entries, past the path.
[[nodiscard]] bool xfrm_bundle_chain_still_valid(dst *first, dst *path);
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

// The validity of a bundle, in line where every packet of a cached flow asks for it: the
// flow cache's take of a bundle, in the output lookup too.

// The entry's state and policy are those it was built with.
[[gnu::always_inline]] inline bool
xfrm_bundle_entry_current(const xfrm_dst *xdst)
{
	const xfrm_state *x = dst_xfrm(&xdst->u.d);
	if (x->km_state != XFRM_STATE_VALID || xdst->xfrm_genid != x->genid)
		return false;
	return xdst->num_pols <= 0 || xdst->policy_genid == xdst->pols[0]->genid;
}

[[gnu::always_inline]] inline bool
xfrm_route_current(dst *r, u32 cookie)
{
	return !r->ops->check || !r->obsolete || r->ops->check(r, cookie);
}

// The usual bundle: one transport entry straight on the path, which is also its route
// and its child. One MTU to read, and the path's check stands for the route's when the
// cookies agree.
[[gnu::always_inline]] inline bool
xfrm_bundle_single_transport_valid(xfrm_dst *fx, dst *path)
{
	if (!xfrm_bundle_entry_current(fx))
		return false;
	const u32 mtu = xfrm_dst_mtu_of(path);
	if (mtu != fx->child_mtu_cached || mtu != fx->route_mtu_cached)
		xfrm_bundle_set_entry_mtu(fx);
	return fx->route_cookie == fx->path_cookie || xfrm_route_current(path, fx->route_cookie);
}

[[gnu::always_inline]] inline bool
xfrm_bundle_valid_in_line(dst *first)
{
	dst *path = first->path;
	xfrm_dst *fx = xfrm_dst_of(first);
	if (!xfrm_route_current(path, fx->path_cookie))
		return false;
	if (first->dev && !netif_running(first->dev))
		return false;
	if (first->flags & DST_XFRM_QUEUE)
		return true;
	if (first->xfrm_state && first->child == path && fx->route == path)
		return xfrm_bundle_single_transport_valid(fx, path);
	return xfrm_bundle_chain_still_valid(first, path);
}

// The flow cache's take of a bundle: one more reference, or null for a dummy waiting for
// its states, a hold-queue bundle or a stale one.
[[gnu::always_inline]] inline flow_cache_object *
xfrm_bundle_take(flow_cache_object *flo)
{
	xfrm_dst *xdst = xfrm_dst_of_flo(flo);
	dst *d = &xdst->u.d;
	if (!xdst->route) {
		if (xdst->num_xfrms > 0)
			return nullptr;
	} else if ((d->flags & DST_XFRM_QUEUE) || !xfrm_bundle_valid_in_line(d)) {
		return nullptr;
	}
	dst_hold(d);
	return flo;
}

// The output of a hold-queue bundle: the packet waits on the policy.
int xfrm_dst_hold_output(sock *sk, sk_buff *skb);

} // namespace kernel
