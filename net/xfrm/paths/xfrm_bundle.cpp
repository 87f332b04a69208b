// Bundles: a chain of entries in front of a plain route, one per state, each applying its
// state on output and handing the packet to its child; kept in the flow cache and checked
// on every use.
#include <kernel/errno.h>
#include <kernel/mm/slab/kmem_cache.h>
#include <kernel/net/core/flow.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/time/jiffies.h>
#include <lib/err.h>
#include <lib/string.h>
#include <uapi/netlink/rtnetlink.h>
#include <kernel/net/xfrm/xfrm_family.h>
#include <kernel/net/xfrm/xfrm_input.h>
#include <kernel/net/xfrm/xfrm_namespace.h>

#include "xfrm_bundle.h"
#include "../xfrm_private.h"

namespace kernel {

namespace {

constexpr int max_templates = XFRM_MAX_DEPTH;

void
flow_addresses(const flow_key *fl, u16 family, xfrm_ip_address *daddr,
	       xfrm_ip_address *saddr)
{
	*daddr = {};
	*saddr = {};
	if (family == 2) {
		daddr->a4 = fl->u.ip4.daddr;
		saddr->a4 = fl->u.ip4.saddr;
	} else {
		memcpy(daddr->bytes, fl->u.ip6.daddr, 16);
		memcpy(saddr->bytes, fl->u.ip6.saddr, 16);
	}
}

bool
addr_is_any(const xfrm_ip_address *a, u16 family)
{
	static const xfrm_ip_address zero{};
	return family == 2 ? !a->a4 : memcmp(a->bytes, zero.bytes, 16) == 0;
}

void
states_put(xfrm_state **xfrm, int n)
{
	for (int i = 0; i < n; i++)
		xfrm_state_put(xfrm[i]);
}

// Resolves every template of pols into valid states, in order: their count, or an error.
int
resolve_templates(xfrm_policy **pols, int num_pols, const flow_key *fl, u16 family,
		  xfrm_state **xfrm)
{
	int nx = 0;
	for (int p = 0; p < num_pols; p++) {
		xfrm_policy *pol = pols[p];
		if (nx + pol->xfrm_nr >= max_templates) {
			states_put(xfrm, nx);
			return -ENOBUFS;
		}
		xfrm_ip_address daddr, saddr;
		flow_addresses(fl, family, &daddr, &saddr);
		for (int i = 0; i < pol->xfrm_nr; i++) {
			const xfrm_policy_template *t = &pol->xfrm_vec[i];
			xfrm_ip_address local = saddr, remote = daddr;
			if (t->mode == XFRM_MODE_TUNNEL || t->mode == 4) {
				remote = t->daddr;
				local = t->saddr;
				if (addr_is_any(&local, t->encap_family)) {
					xfrm_policy_afinfo *a = xfrm_policy_ops_for_family(t->encap_family);
					int err = a && a->get_saddr ? a->get_saddr(pol->net, &local, &remote)
								    : -EINVAL;
					if (err) {
						states_put(xfrm, nx);
						return err;
					}
				}
			}
			int err = 0;
			xfrm_state *x = xfrm_state_resolve_for_template(&remote, &local, fl, t, pol,
									&err, family);
			if (x && x->km_state == XFRM_STATE_VALID) {
				xfrm[nx++] = x;
				daddr = remote;
				saddr = local;
				continue;
			}
			if (x) {
				err = x->km_state == XFRM_STATE_ERROR ? -EINVAL : -EAGAIN;
				xfrm_state_put(x);
			} else if (err == -ESRCH) {
				err = -EAGAIN;
			}
			if (t->optional)
				continue;
			states_put(xfrm, nx);
			return err;
		}
	}
	return nx;
}

u32
xfrm_state_payload_mtu(xfrm_state *x, u32 mtu)
{
	if (x->km_state == XFRM_STATE_VALID && x->type && x->type->get_mtu)
		return x->type->get_mtu(x, static_cast<int>(mtu));
	return mtu > x->header_len ? mtu - x->header_len : 0;
}

int
entry_output(sock *sk, sk_buff *skb)
{
	return xfrm_output(sk, skb);
}

// Routes the outer header of a tunnel-mode state: the new current route or an error.
dst *
route_outer(xfrm_net *net, xfrm_state *x, int tos, xfrm_ip_address *prev_saddr,
	    xfrm_ip_address *prev_daddr)
{
	xfrm_policy_afinfo *a = xfrm_policy_ops_for_family(x->family);
	if (!a || !a->dst_lookup)
		return static_cast<dst *>(ERR_PTR(-EINVAL));
	dst *r = a->dst_lookup(net, tos, &x->saddr, &x->daddr);
	if (!IS_ERR(r)) {
		*prev_saddr = x->saddr;
		*prev_daddr = x->daddr;
	}
	return r;
}

// Frees a chain that owns its states.
void
free_chain(xfrm_dst *first)
{
	if (first)
		dst_release(&first->u.d);
}

} // namespace

kmem_cache *
xfrm_dst_cache_get()
{
	return xfrm_dst_cache;	// made by the framework's start
}

xfrm_dst *
xfrm_dst_alloc(xfrm_net *net, u16 family)
{
	xfrm_policy_afinfo *a = xfrm_policy_ops_for_family(family);
	if (!a || !a->dst_ops)
		return static_cast<xfrm_dst *>(ERR_PTR(-EINVAL));
	if (!a->dst_ops->kmem_cachep)
		a->dst_ops->kmem_cachep = xfrm_dst_cache_get();
	dst *d = dst_alloc(a->dst_ops, nullptr, 1, DST_OBSOLETE_NONE, DST_NOCACHE);
	if (!d)
		return static_cast<xfrm_dst *>(ERR_PTR(-ENOBUFS));
	auto *xdst = reinterpret_cast<xfrm_dst *>(d);
	memset(reinterpret_cast<char *>(xdst) + sizeof(dst), 0, sizeof(xfrm_dst) - sizeof(dst));
	xdst->flo.ops = &xfrm_bundle_fc_ops;
	if (a->init_dst)
		a->init_dst(net, xdst);
	return xdst;
}

int
xfrm_expand_policies(xfrm_policy **pols, int num_pols, int *num_xfrms)
{
	*num_xfrms = 0;
	for (int i = 0; i < num_pols; i++) {
		if (pols[i]->action != XFRM_POLICY_ALLOW) {
			*num_xfrms = -1;
			return 0;
		}
		*num_xfrms += pols[i]->xfrm_nr;
	}
	return 0;
}

void
xfrm_pols_put(xfrm_policy **pols, int num_pols)
{
	for (int i = 0; i < num_pols; i++)
		if (pols[i])
			xfrm_policy_put(pols[i]);
}

xfrm_dst *
xfrm_bundle_build(xfrm_net *net, xfrm_policy **pols, int num_pols, const flow_key *fl,
		  dst *route)
{
	xfrm_state *xfrm[XFRM_MAX_DEPTH];
	const u16 family = pols[0]->selector.family;
	const int nx = resolve_templates(pols, num_pols, fl, family, xfrm);
	if (nx <= 0)
		return nx ? static_cast<xfrm_dst *>(ERR_PTR(nx)) : nullptr;

	xfrm_policy_afinfo *fa = xfrm_policy_ops_for_family(family);
	const int tos = fa && fa->get_tos ? fa->get_tos(fl) : -EINVAL;
	if (tos < 0) {
		states_put(xfrm, nx);
		return static_cast<xfrm_dst *>(ERR_PTR(tos));
	}
	xfrm_ip_address saddr, daddr;
	flow_addresses(fl, family, &daddr, &saddr);

	xfrm_dst *first = nullptr, *prev = nullptr;
	dst *cur = route;
	dst_hold(cur);
	int header_len = 0, nfheader_len = 0, trailer_len = 0;
	int owned = 0;	// states handed to entries
	int err = 0;
	for (int i = 0; i < nx; i++) {
		xfrm_state *x = xfrm[i];
		xfrm_dst *xdst = xfrm_dst_alloc(net, x->family);
		if (IS_ERR(xdst)) {
			err = static_cast<int>(PTR_ERR(xdst));
			break;
		}
		dst *d = &xdst->u.d;
		if (!first) {
			first = xdst;
		} else {
			prev->u.d.child = d;	// takes the allocation's reference
			d->flags |= DST_NOHASH;
		}
		xdst->route = cur;	// the reference taken for it
		d->metrics = cur->metrics | DST_METRICS_READ_ONLY;
		d->xfrm_state = x;
		owned++;
		xdst->xfrm_genid = x->genid;
		d->flags |= XFRM_DST_HOST;
		d->obsolete = DST_OBSOLETE_FORCE_CHK;
		d->last_use = jiffies;
		d->input = dst_discard_input;
		xfrm_state_afinfo *inner = x->inner_mode && x->inner_mode->afinfo
						   ? x->inner_mode->afinfo
						   : nullptr;
		d->output = inner && inner->output ? inner->output : entry_output;
		d->next = prev ? &prev->u.d : nullptr;
		header_len += x->header_len;
		if (x->type && (x->type->flags & 1))
			nfheader_len += x->header_len;
		trailer_len += x->trailer_len;
		prev = xdst;
		if (x->mode != XFRM_MODE_TRANSPORT) {
			dst *r = route_outer(net, x, tos, &saddr, &daddr);
			if (IS_ERR(r)) {
				err = static_cast<int>(PTR_ERR(r));
				cur = nullptr;
				break;
			}
			cur = r;
		} else {
			dst_hold(cur);
		}
	}
	if (!err) {
		// The last entry's child is the final route, with the reference taken for it.
		prev->u.d.child = cur;
		cur = nullptr;
		first->u.d.path = prev->u.d.child;
		if (!first->u.d.path->dev)
			err = -ENODEV;
	}
	if (!err) {
		xfrm_policy_afinfo *pa = xfrm_policy_ops_for_family(first->u.d.path->ops->family);
		if (pa && pa->init_path)
			pa->init_path(first, first->u.d.path, nfheader_len);
		// MTUs from the deepest entry back to the first.
		for (dst *d = &prev->u.d; d; d = d->next)
			xfrm_bundle_set_entry_mtu(xfrm_dst_of(d));
		for (dst *d = &first->u.d; d && d->xfrm_state; d = d->child) {
			xfrm_state *x = dst_xfrm(d);
			xfrm_policy_afinfo *ea = xfrm_policy_ops_for_family(x->family);
			err = ea && ea->fill_dst ? ea->fill_dst(xfrm_dst_of(d), first->u.d.path->dev, fl)
						 : -EINVAL;
			if (err)
				break;
			d->header_room = static_cast<u16>(header_len);
			d->trailer_room = static_cast<u16>(trailer_len);
			header_len -= x->header_len;
			trailer_len -= x->trailer_len;
		}
	}
	if (err) {
		if (cur)
			dst_release(cur);
		states_put(xfrm + owned, nx - owned);
		free_chain(first);
		return static_cast<xfrm_dst *>(ERR_PTR(err));
	}
	first->num_xfrms = nx;
	first->num_pols = num_pols;
	for (int i = 0; i < num_pols; i++)
		first->pols[i] = pols[i];
	first->policy_genid = pols[0]->genid;
	return first;
}

void
xfrm_bundle_set_entry_mtu(xfrm_dst *xdst)
{
	dst *d = &xdst->u.d;
	xdst->child_mtu_cached = xfrm_dst_mtu_of(d->child);
	u32 mtu = xfrm_state_payload_mtu(dst_xfrm(d), xdst->child_mtu_cached);
	xdst->route_mtu_cached = xfrm_dst_mtu_of(xdst->route);
	if (mtu > xdst->route_mtu_cached)
		mtu = xdst->route_mtu_cached;
	dst_metric_set(d, RTAX_MTU, mtu);
}

bool
xfrm_bundle_chain_still_valid(dst *first, dst *path)
{
	xfrm_dst *fx = xfrm_dst_of(first);
	dst *last = nullptr;
	for (dst *d = first; d && d->xfrm_state; d = d->child) {
		xfrm_dst *xdst = xfrm_dst_of(d);
		if (!xfrm_bundle_entry_current(xdst))
			return false;
		// A transport entry's child is often its route: one MTU to read then.
		const u32 child_mtu = xfrm_dst_mtu_of(d->child);
		const u32 route_mtu = xdst->route == d->child ? child_mtu
							      : xfrm_dst_mtu_of(xdst->route);
		if (child_mtu != xdst->child_mtu_cached || route_mtu != xdst->route_mtu_cached)
			last = d;
		// A transport-mode entry's route is often the path, checked above already.
		dst *r = xdst->route;
		if (r == path && xdst->route_cookie == fx->path_cookie)
			continue;
		if (!xfrm_route_current(r, xdst->route_cookie))
			return false;
	}
	for (dst *d = last; d; d = d->next)
		xfrm_bundle_set_entry_mtu(xfrm_dst_of(d));
	return true;
}

bool
xfrm_bundle_still_valid(dst *first)
{
	return xfrm_bundle_valid_in_line(first);
}

dst *
xfrm_dst_check(dst *d, u32)
{
	return d->obsolete == DST_OBSOLETE_FORCE_CHK && xfrm_bundle_still_valid(d) ? d : nullptr;
}

unsigned
xfrm_default_advmss(const dst *d)
{
	const dst *path = d->path;
	const u32 m = dst_metric_raw(path, RTAX_ADVMSS);
	return m ? m : (path->ops->default_advmss ? path->ops->default_advmss(path) : 0);
}

unsigned
xfrm_mtu(const dst *d)
{
	const u32 m = dst_metric_raw(d, RTAX_MTU);
	return m ? m : xfrm_dst_mtu_of(d->path);
}

dst *
xfrm_negative_advice(dst *d)
{
	if (d->obsolete) {
		dst_release(d);
		return nullptr;
	}
	return d;
}

void
xfrm_link_failure(sk_buff *)
{
}

neighbour *
xfrm_neigh_lookup(const dst *d, sk_buff *skb, const void *address)
{
	const dst *path = d->path;
	return path->ops->neigh_lookup ? path->ops->neigh_lookup(path, skb, address) : nullptr;
}

void
xfrm_dst_destroy(dst *d)
{
	xfrm_dst *xdst = xfrm_dst_of(d);
	xfrm_pols_put(xdst->pols, xdst->num_pols);
	xdst->num_pols = 0;
	if (xdst->route)
		dst_release(xdst->route);
	if (d->xfrm_state)
		xfrm_state_put(dst_xfrm(d));
	if (!dst_metrics_read_only(d))
		__dst_destroy_metrics_generic(d, d->metrics);
}

void
xfrm_dst_ifdown(dst *d, net_device *dev, net_device *loopback)
{
	for (d = d->child; d && d->xfrm_state && d->dev == dev; d = d->child) {
		dev_ref_get(loopback);
		d->dev = loopback;
		dev_ref_put(dev);
	}
}

namespace {

int
bundle_check(cached_flow_object *flo)
{
	xfrm_dst *xdst = xfrm_dst_of_flo(flo);
	return xdst->route && xfrm_bundle_still_valid(&xdst->u.d);
}

void
bundle_delete(cached_flow_object *flo)
{
	dst_release(&xfrm_dst_of_flo(flo)->u.d);
}

} // namespace

const cached_flow_ops xfrm_bundle_fc_ops = {xfrm_bundle_take, bundle_check, bundle_delete};

} // namespace kernel
