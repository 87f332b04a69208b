// The inbound check: the states a packet was received through must satisfy the templates
// of its inbound or forward policy, in order, and nothing that came through a tunnel passes
// a policy that does not ask for it. Forwarded packets are also rerouted through the
// output lookup.
#include <kernel/errno.h>
#include <kernel/net/core/flow.h>
#include <kernel/net/core/sock.h>
#include <kernel/time/timekeeping.h>
#include <lib/err.h>
#include <lib/string.h>
#include <uapi/net/in.h>
#include <kernel/net/xfrm/xfrm_family.h>
#include <kernel/net/xfrm/xfrm_input.h>

#include "xfrm_bundle.h"
#include "../xfrm_private.h"

namespace kernel {

namespace {

bool
template_source_ok(const xfrm_policy_template *t, const xfrm_state *x, u16 family)
{
	if (family == 2)
		return !t->saddr.a4 || t->saddr.a4 == x->saddr.a4;
	if (family == 10) {
		static const xfrm_ip_address zero{};
		return memcmp(t->saddr.bytes, zero.bytes, 16) == 0 ||
		       memcmp(t->saddr.bytes, x->saddr.bytes, 16) == 0;
	}
	return false;
}

bool
state_ok(const xfrm_policy_template *t, const xfrm_state *x, u16 family)
{
	if (x->tunnel_users > 0)
		return t->optional && template_source_ok(t, x, t->encap_family);
	const bool algos_checked = t->proto == IPPROTO_ESP || t->proto == IPPROTO_AH ||
				   t->proto == IPPROTO_COMP || t->proto == IPSEC_PROTO_ANY;
	return t->proto == x->proto && (!t->spi || t->spi == x->spi) &&
	       (!t->reqid || t->reqid == x->reqid) && t->mode == x->mode &&
	       (t->aalgos_all || !algos_checked || (t->aalgos & (1u << x->aalgo))) &&
	       (x->mode == XFRM_MODE_TRANSPORT || template_source_ok(t, x, family));
}

// The position after the state that satisfies t, start when an optional template finds
// none, or -1 (with *stop the state that ended the scan, or -1) when it fails.
int
template_ok(const xfrm_policy_template *t, const secpath *sp, int start, u16 family,
	    int *stop)
{
	const int len = sp ? sp->len : 0;
	if (t->optional && t->mode == XFRM_MODE_TRANSPORT)
		return start;
	*stop = -1;
	for (int idx = start; idx < len; idx++) {
		const xfrm_state *x = sp->xvec[idx];
		if (state_ok(t, x, family))
			return idx + 1;
		if (x->mode != XFRM_MODE_TRANSPORT) {
			if (!t->optional)
				*stop = idx;
			break;
		}
	}
	return t->optional ? start : -1;
}

// The first state from start that is not in transport mode, or -1.
int
first_tunnel(const secpath *sp, int start)
{
	for (int i = start; sp && i < sp->len; i++)
		if (sp->xvec[i]->mode != XFRM_MODE_TRANSPORT)
			return i;
	return -1;
}

void
reject(const secpath *sp, int idx, sk_buff *skb, const flow_key *fl)
{
	if (idx < 0 || !sp || idx >= sp->len)
		return;
	xfrm_state *x = sp->xvec[idx];
	if (x->type && x->type->reject)
		x->type->reject(x, skb, fl);
}

// The inbound flow cache keeps policies.
flow_cache_object *
policy_get(flow_cache_object *flo)
{
	auto *pol = reinterpret_cast<xfrm_policy *>(reinterpret_cast<char *>(flo) -
						    __builtin_offsetof(xfrm_policy, flo));
	if (pol->dead)
		return nullptr;
	atomic_add_return(1, &pol->refcnt);
	return flo;
}

int
policy_check(flow_cache_object *flo)
{
	auto *pol = reinterpret_cast<xfrm_policy *>(reinterpret_cast<char *>(flo) -
						    __builtin_offsetof(xfrm_policy, flo));
	return !pol->dead;
}

void
policy_delete(flow_cache_object *flo)
{
	xfrm_policy_put(reinterpret_cast<xfrm_policy *>(reinterpret_cast<char *>(flo) -
							__builtin_offsetof(xfrm_policy, flo)));
}

const flow_cache_ops policy_fc_ops = {policy_get, policy_check, policy_delete};

flow_cache_object *
policy_resolve(const flow_key *fl, u16 family, u8 dir, flow_cache_object *old, void *arg)
{
	auto *net = static_cast<xfrm_net *>(arg);
	if (old)
		policy_delete(old);
	xfrm_policy *pol = xfrm_policy_find_for_flow(net, XFRM_POLICY_TYPE_MAIN, fl, family, dir);
	if (!pol || IS_ERR(pol))
		return reinterpret_cast<flow_cache_object *>(pol);
	pol->flo.ops = &policy_fc_ops;
	atomic_add_return(1, &pol->refcnt);	// the cache's
	return &pol->flo;
}

xfrm_policy *
flow_policy(xfrm_net *net, const flow_key *fl, u16 family, int dir)
{
	flow_cache_object *flo = flow_cache_lookup(&net->flow_cache, fl, family,
						   static_cast<u8>(dir), policy_resolve, net);
	if (!flo || IS_ERR(flo))
		return reinterpret_cast<xfrm_policy *>(flo);
	return reinterpret_cast<xfrm_policy *>(reinterpret_cast<char *>(flo) -
					       __builtin_offsetof(xfrm_policy, flo));
}

// 1 when the packet's states satisfy pol's templates and no tunnel state is left over.
int
templates_satisfied(const xfrm_policy *pol, sk_buff *skb, u16 family, const flow_key *fl)
{
	const secpath *sp = skb_secpath(skb);
	if (pol->xfrm_nr >= XFRM_MAX_DEPTH)
		return 0;
	int k = 0;
	for (int i = pol->xfrm_nr - 1; i >= 0; i--) {
		int stop = -1;
		k = template_ok(&pol->xfrm_vec[i], sp, k, family, &stop);
		if (k < 0) {
			reject(sp, stop, skb, fl);
			return 0;
		}
	}
	const int tunnel = first_tunnel(sp, k);
	if (tunnel >= 0) {
		reject(sp, tunnel, skb, fl);
		return 0;
	}
	return 1;
}

// Whether sel matches every packet of an IP family whatever its flow.
bool
selector_takes_all(const xfrm_traffic_selector &sel)
{
	return !(sel.prefixlen_d | sel.prefixlen_s | sel.dport_mask | sel.sport_mask | sel.proto) &&
	       !sel.ifindex;
}

// Whether the check has to decode the packet's flow: a policy that could apply, a tunnel
// state (whose refusal is reported with the flow), or a state's selector to test.
bool
flow_needed(const xfrm_net *net, const sock *sk, int dir, const secpath *sp, u16 family)
{
	if ((family != 2 && family != 10) || xfrm_policy_count_unlocked(net, dir) ||
	    (sk && dir < 2 && sk->policy[dir]))
		return true;
	for (int i = sp ? sp->len - 1 : -1; i >= 0; i--) {
		const xfrm_state *x = sp->xvec[i];
		if (x->mode != XFRM_MODE_TRANSPORT || !selector_takes_all(x->sel))
			return true;
	}
	return false;
}

} // namespace

int
__xfrm_decode_session(sk_buff *skb, flow_key *fl, u16 family, int reverse)
{
	xfrm_policy_afinfo *a = xfrm_policy_ops_for_family(family);
	if (!a || !a->decode_session)
		return -EAFNOSUPPORT;
	a->decode_session(skb, fl, reverse);
	return 0;
}

namespace {

// The full check, with the packet's flow decoded.
[[gnu::noinline]] int
check_flow(xfrm_net *net, sock *sk, int dir, sk_buff *skb, u16 family)
{
	const int reverse = dir & ~XFRM_POLICY_MASK;
	dir &= XFRM_POLICY_MASK;
	const secpath *sp = skb_secpath(skb);
	flow_key fl;
	flow_key_clear(&fl);
	if (__xfrm_decode_session(skb, &fl, family, reverse) < 0)
		return 0;
	for (int i = sp ? sp->len - 1 : -1; i >= 0; i--)
		if (!xfrm_selector_matches_flow(&sp->xvec[i]->sel, &fl, family))
			return 0;

	xfrm_policy *pol = nullptr;
	if (sk && dir < 2 && sk->policy[dir]) {
		pol = xfrm_socket_policy_find(sk, dir, &fl);
		if (IS_ERR(pol))
			return 0;
	}
	// Without a policy of the direction the cache could only answer none: not asked.
	if (!pol && xfrm_policy_count_unlocked(net, dir)) {
		pol = flow_policy(net, &fl, family, dir);
		if (IS_ERR(pol))
			return 0;
	}
	if (!pol) {
		const int tunnel = first_tunnel(sp, 0);
		if (tunnel >= 0) {
			reject(sp, tunnel, skb, &fl);
			net->stats.in_no_pols++;
			return 0;
		}
		return 1;
	}
	pol->curlft.use_time = get_seconds();
	int ok = 0;
	if (pol->action != XFRM_POLICY_ALLOW)
		net->stats.in_pol_block++;
	else if (!(ok = templates_satisfied(pol, skb, family, &fl)))
		net->stats.in_tmpl_mismatch++;
	xfrm_policy_put(pol);
	return ok;
}

} // namespace

int
__xfrm_policy_check(xfrm_net *net, sock *sk, int dir, sk_buff *skb, u16 family)
{
	const secpath *sp = skb_secpath(skb);
	if (!flow_needed(net, sk, dir & XFRM_POLICY_MASK, sp, family)) {
		// Nothing reads the flow and every state's selector takes all of the family's
		// packets: the answer is the one the full check would give, without decoding.
		const xfrm_policy_afinfo *a = xfrm_policy_ops_for_family(family);
		return a && a->decode_session ? 1 : 0;
	}
	return check_flow(net, sk, dir, skb, family);
}

int
__xfrm_route_forward(xfrm_net *net, sk_buff *skb, u16 family)
{
	flow_key fl;
	flow_key_clear(&fl);
	if (__xfrm_decode_session(skb, &fl, family, 0) < 0)
		return 0;
	skb_dst_force(skb);
	dst *orig = skb_dst(skb);
	skb->dst_ref = 0;
	dst *r = xfrm_lookup(net, orig, &fl, nullptr, XFRM_LOOKUP_QUEUE);
	if (IS_ERR(r))
		return 0;
	skb->dst_ref = reinterpret_cast<uintptr_t>(r);
	return 1;
}

} // namespace kernel
