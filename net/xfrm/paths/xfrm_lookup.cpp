// The output lookup: whether a flow's plain route is used as it is, blocked, held while
// states are negotiated, or replaced by a bundle, with bundles kept per flow.
#include <kernel/errno.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/net/core/flow.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/core/sock.h>
#include <kernel/time/jiffies.h>
#include <kernel/time/timekeeping.h>
#include <lib/err.h>
#include <kernel/net/xfrm/xfrm_family.h>

#include "xfrm_bundle.h"
#include "../xfrm_private.h"

namespace kernel {

namespace {

struct lookup_ctx {
	xfrm_net *net;
	dst *route;
	int flags;
};

template <typename T>
T *
err_ptr(int err)
{
	return static_cast<T *>(ERR_PTR(err));
}

// A bundle without transforms (or waiting for them), recording the decision; a hold-queue
// bundle when packets may wait.
xfrm_dst *
dummy_bundle(xfrm_net *net, xfrm_policy **pols, int num_pols, int num_xfrms, u16 family,
	     const lookup_ctx *ctx)
{
	xfrm_dst *xdst = xfrm_dst_alloc(net, family);
	if (IS_ERR(xdst))
		return xdst;
	if ((ctx->flags & XFRM_LOOKUP_QUEUE) && !net->sysctl_larval_drop && num_xfrms > 0) {
		dst *d = &xdst->u.d;
		dst *r = ctx->route;
		int err = 0;
		dst_hold(r);
		dst_hold(r);
		xdst->route = r;
		d->child = r;
		d->path = r;
		d->metrics = r->metrics | DST_METRICS_READ_ONLY;
		d->obsolete = DST_OBSOLETE_FORCE_CHK;
		d->flags |= XFRM_DST_HOST | DST_XFRM_QUEUE;
		d->last_use = jiffies;
		d->input = dst_discard_input;
		d->output = xfrm_dst_hold_output;
		xfrm_policy_afinfo *a = xfrm_policy_ops_for_family(family);
		if (a && a->init_path)
			a->init_path(xdst, r, 0);
		if (!r->dev)
			err = -ENODEV;
		else if (!a || !a->fill_dst)
			err = -EINVAL;
		else
			err = a->fill_dst(xdst, r->dev, nullptr);
		if (err) {
			dst_release(d);
			return err_ptr<xfrm_dst>(err);
		}
	}
	xdst->num_xfrms = num_xfrms;
	xdst->num_pols = num_pols;
	for (int i = 0; i < num_pols; i++)
		xdst->pols[i] = pols[i];
	xdst->policy_genid = num_pols ? pols[0]->genid : 0;
	return xdst;
}

bool
any_dead(xfrm_policy **pols, int n)
{
	for (int i = 0; i < n; i++)
		if (pols[i]->dead)
			return true;
	return false;
}

// The flow cache's resolver of outbound flows.
flow_cache_object *
bundle_resolve(const flow_key *fl, u16 family, u8 dir, flow_cache_object *oldflo, void *arg)
{
	auto *ctx = static_cast<lookup_ctx *>(arg);
	xfrm_net *net = ctx->net;
	xfrm_policy *pols[2] = {};
	int num_pols = 0, num_xfrms = 0;
	xfrm_dst *old = oldflo ? xfrm_dst_of_flo(oldflo) : nullptr;
	if (old) {
		num_pols = old->num_pols;
		num_xfrms = old->num_xfrms;
		for (int i = 0; i < num_pols; i++)
			pols[i] = old->pols[i];
		if (any_dead(pols, num_pols)) {
			dst_release(&old->u.d);
			old = nullptr;
		}
	}
	if (!old) {
		xfrm_policy *pol = xfrm_policy_find_for_flow(net, XFRM_POLICY_TYPE_MAIN, fl, family,
							     dir);
		if (IS_ERR(pol))
			return reinterpret_cast<flow_cache_object *>(pol);
		if (!pol)
			return nullptr;
		pols[0] = pol;
		num_pols = 1;
		xfrm_expand_policies(pols, num_pols, &num_xfrms);
		if (num_xfrms <= 0)
			goto dummy;
	}
	{
		xfrm_dst *xdst = xfrm_bundle_build(net, pols, num_pols, fl, ctx->route);
		if (IS_ERR(xdst)) {
			const int err = static_cast<int>(PTR_ERR(xdst));
			if (err == -EAGAIN) {
				if (old) {
					dst_hold(&old->u.d);
					return &old->flo;
				}
				goto dummy;
			}
			if (old)
				dst_release(&old->u.d);
			else
				xfrm_pols_put(pols, num_pols);
			return err_ptr<flow_cache_object>(err);
		}
		if (!xdst) {
			num_xfrms = 0;
			if (old) {
				old->num_xfrms = 0;
				dst_hold(&old->u.d);
				return &old->flo;
			}
			goto dummy;
		}
		if (old) {
			// The new bundle took the policies.
			old->num_pols = 0;
			dst_release(&old->u.d);
		}
		dst_hold(&xdst->u.d);
		return &xdst->flo;
	}
dummy: {
	xfrm_dst *xdst = dummy_bundle(net, pols, num_pols, num_xfrms, family, ctx);
	if (IS_ERR(xdst)) {
		xfrm_pols_put(pols, num_pols);
		return reinterpret_cast<flow_cache_object *>(xdst);
	}
	dst_hold(&xdst->u.d);
	return &xdst->flo;
}
}

u16
route_family(const dst *d)
{
	return d->ops ? d->ops->family : 0;
}

} // namespace

xfrm_policy *
xfrm_policy_find_for_flow(xfrm_net *net, u8 type, const flow_key *fl, u16 family, int dir)
{
	return xfrm_policy_lookup_bytype(net, type, fl, family, dir);
}

namespace {

void
count_lookup_failure(xfrm_net *net, int err)
{
	if (err == -EPERM)
		net->stats.out_pol_block++;
	else if (err == -EREMOTE || err == -EAGAIN)
		net->stats.out_no_states++;
	else if (err != -ENOENT)
		net->stats.out_bundle_check_errors++;
}

// A failed lookup that holds no policy and no bundle: counted, the plain route released
// unless the caller keeps it.
[[gnu::noinline]] dst *
lookup_failed(xfrm_net *net, dst *orig, int flags, int err)
{
	count_lookup_failure(net, err);
	if (!(flags & XFRM_LOOKUP_KEEP_DST_REF))
		dst_release(orig);
	return static_cast<dst *>(ERR_PTR(err));
}

dst *
no_policy(dst *orig, int flags)
{
	if (flags & XFRM_LOOKUP_ICMP)
		return static_cast<dst *>(ERR_PTR(-ENOENT));
	return orig;
}

// Each policy's use time becomes now.
void
stamp_use_time(xfrm_policy *const *pols, int num_pols)
{
	const u64 now = get_seconds();
	for (int i = 0; i < num_pols; i++)
		pols[i]->curlft.use_time = now;
}

// The usual answers, for a lookup that is no ICMP error's: a bundle with its states, which
// replaces the plain route, and a policy that lets the flow pass.
dst *
bundle_answer(dst *orig, xfrm_dst *xdst)
{
	stamp_use_time(xdst->pols, xdst->num_pols);
	dst_release(orig);
	dst *route = &xdst->u.d;
	if (dst_xfrm(route) && dst_xfrm(route)->mode == XFRM_MODE_TUNNEL)
		route->flags |= DST_XFRM_TUNNEL;
	return route;
}

dst *
pass_answer(dst *orig, xfrm_dst *xdst)
{
	stamp_use_time(xdst->pols, xdst->num_pols);
	dst_release(&xdst->u.d);
	return orig;
}

// Every other answer of the flow cache's bundle: waiting for its states, for an ICMP
// error, blocking, or letting the flow pass. Out of line, so that the usual packet saves
// no registers for it.
[[gnu::noinline]] dst *
other_answer(xfrm_net *net, dst *orig, xfrm_dst *xdst, int flags)
{
	dst *route = &xdst->u.d;
	const int num_pols = xdst->num_pols, num_xfrms = xdst->num_xfrms;
	int err;
	if (num_xfrms > 0 && !xdst->route) {
		err = net->sysctl_larval_drop ? -EREMOTE : -EAGAIN;
		goto refuse;
	}
	if ((flags & XFRM_LOOKUP_ICMP) && (!num_pols || !(xdst->pols[0]->flags & XFRM_POLICY_ICMP))) {
		err = -ENOENT;
		goto refuse;
	}
	stamp_use_time(xdst->pols, num_pols);
	if (num_xfrms < 0) {
		err = -EPERM;
		goto refuse;
	}
	if (num_xfrms > 0) {
		dst_release(orig);
		if (dst_xfrm(route) && dst_xfrm(route)->mode == XFRM_MODE_TUNNEL)
			route->flags |= DST_XFRM_TUNNEL;
		return route;
	}
	dst_release(route);
	return num_pols ? orig : no_policy(orig, flags);
refuse:
	dst_release(route);
	return lookup_failed(net, orig, flags, err);
}

// The flow cache's answer: a bundle (its policies are the bundle's, the lookup takes none
// of its own), the plain route when no transformation applies, or an error.
[[gnu::always_inline]] inline dst *
cached_answer(xfrm_net *net, dst *orig, flow_cache_object *flo, int flags)
{
	if (!flo)
		return no_policy(orig, flags);
	if (IS_ERR(flo))
		return lookup_failed(net, orig, flags, static_cast<int>(PTR_ERR(flo)));
	xfrm_dst *xdst = xfrm_dst_of_flo(flo);
	if (!(flags & XFRM_LOOKUP_ICMP)) {
		if (xdst->num_xfrms > 0 && xdst->route)
			return bundle_answer(orig, xdst);
		if (!xdst->num_xfrms)
			return pass_answer(orig, xdst);
	}
	return other_answer(net, orig, xdst, flags);
}

// The namespace's policies, through the flow cache; in line in the lookup, whose every
// packet comes here.
[[gnu::always_inline]] inline dst *
lookup_by_flow(xfrm_net *net, dst *orig, const flow_key *fl, int flags)
{
	if ((orig->flags & XFRM_DST_NOXFRM) || !xfrm_policy_count_unlocked(net, XFRM_POLICY_OUT))
		return no_policy(orig, flags);
	lookup_ctx ctx{net, orig, flags};
	flow_cache_object *flo = flow_cache_lookup<xfrm_bundle_take>(
		&net->flow_cache, fl, route_family(orig), XFRM_POLICY_OUT, bundle_resolve, &ctx);
	return cached_answer(net, orig, flo, flags);
}

// A socket with an output policy of its own: when it matches the flow, it decides, and
// this lookup holds its references; otherwise the namespace's policies do. Out of line,
// so that the usual socket without one saves no registers for it.
[[gnu::noinline]] dst *
lookup_with_socket_policy(xfrm_net *net, dst *orig, const flow_key *fl, sock *sk, int flags)
{
	xfrm_policy *pols[2] = {};
	int num_pols = 0, num_xfrms = 0, err = 0;
	xfrm_dst *xdst = nullptr;
	dst *route = orig;

	xfrm_policy *pol = xfrm_socket_policy_find(sk, XFRM_POLICY_OUT, fl);
	if (!pol)
		return lookup_by_flow(net, orig, fl, flags);
	pols[0] = pol;
	num_pols = 1;
	xfrm_expand_policies(pols, num_pols, &num_xfrms);
	if (num_xfrms > 0) {
		xdst = xfrm_bundle_build(net, pols, num_pols, fl, orig);
		if (IS_ERR(xdst)) {
			err = static_cast<int>(PTR_ERR(xdst));
			xdst = nullptr;
			// Negotiating: the larval result.
			if (err == -EAGAIN)
				err = net->sysctl_larval_drop ? -EREMOTE : -EAGAIN;
			goto fail;
		}
		if (xdst) {
			route = &xdst->u.d;
			route->flags |= DST_NOCACHE;
		} else {
			num_xfrms = 0;
		}
	}
	if ((flags & XFRM_LOOKUP_ICMP) && !(pols[0]->flags & XFRM_POLICY_ICMP)) {
		err = -ENOENT;
		goto fail;
	}
	for (int i = 0; i < num_pols; i++)
		pols[i]->curlft.use_time = get_seconds();
	if (num_xfrms < 0) {
		err = -EPERM;
		goto fail;
	}
	if (num_xfrms > 0) {
		dst_release(orig);
		xfrm_pols_put(pols, num_pols);
		if (dst_xfrm(route)->mode == XFRM_MODE_TUNNEL)
			route->flags |= DST_XFRM_TUNNEL;
		return route;
	}
	xfrm_pols_put(pols, num_pols);
	return orig;
fail:
	count_lookup_failure(net, err);
	if (xdst && route != orig)
		dst_release(route);
	xfrm_pols_put(pols, num_pols);
	if (!(flags & XFRM_LOOKUP_KEEP_DST_REF))
		dst_release(orig);
	return static_cast<dst *>(ERR_PTR(err));
}

// In line in the route callers' lookup too, which every sent packet passes.
[[gnu::always_inline]] inline dst *
lookup(xfrm_net *net, dst *orig, const flow_key *fl, sock *sk, int flags)
{
	if (sk && sk->policy[XFRM_POLICY_OUT])
		return lookup_with_socket_policy(net, orig, fl, sk, flags);
	return lookup_by_flow(net, orig, fl, flags);
}

} // namespace

dst *
xfrm_lookup(xfrm_net *net, dst *orig, const flow_key *fl, sock *sk, int flags)
{
	return lookup(net, orig, fl, sk, flags);
}

// The plain route is released on every failure: the callers of the route lookups drop
// nothing they did not get back.
dst *
xfrm_lookup_route(xfrm_net *net, dst *orig, const flow_key *fl, sock *sk, int flags)
{
	dst *r = lookup(net, orig, fl, sk, flags | XFRM_LOOKUP_QUEUE | XFRM_LOOKUP_KEEP_DST_REF);
	if (!IS_ERR(r) || PTR_ERR(r) != -EREMOTE) {
		if (IS_ERR(r))
			dst_release(orig);
		return r;
	}
	xfrm_policy_afinfo *a = xfrm_policy_ops_for_family(route_family(orig));
	dst *bh = a && a->blackhole_route ? a->blackhole_route(net, orig)
					   : static_cast<dst *>(ERR_PTR(-EINVAL));
	dst_release(orig);
	return bh;
}

void
xfrm_garbage_collect(xfrm_net *net)
{
	flow_cache_flush(&net->flow_cache);
}

void
xfrm_garbage_collect_deferred(xfrm_net *net)
{
	// Flushes at once: the flush only drops entries nobody can use any more.
	flow_cache_flush(&net->flow_cache);
}

} // namespace kernel
