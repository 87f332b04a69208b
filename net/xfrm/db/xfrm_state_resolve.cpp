// Finding the state a policy template needs when a bundle is built: the best installed
// one, or a larval one while the key managers negotiate.
#include <kernel/errno.h>
#include <kernel/net/core/flow.h>
#include <lib/string.h>
#include <kernel/net/xfrm/xfrm_km.h>
#include <kernel/net/xfrm/xfrm_type.h>

#include "../xfrm_private.h"

namespace kernel {

namespace {

struct search {
	const flow_key *fl;
	u16 flow_family;
	xfrm_state *best = nullptr;
	bool acquire_in_progress = false;
	int error = 0;
};

// With wildcard, any source: the second scan's bucket is the one of a zero source.
bool
candidate(const xfrm_state *x, const xfrm_policy_template *t, u32 mark,
	  const xfrm_ip_address *daddr, const xfrm_ip_address *saddr, bool wildcard)
{
	static constexpr xfrm_ip_address zero{};
	return xfrm_state_serves(x, mark, daddr, wildcard ? &zero : saddr, t->encap_family,
				 t->reqid, t->mode, t->proto) &&
	       (!t->spi || t->spi == x->spi);
}

// A candidate's dying mark and age, read under the table lock but without the state's own:
// the tick may change them meanwhile, and the pick is then one as good.
bool
state_dying(const xfrm_state *x)
{
	return read_unlocked(&x->dying);
}

u64
state_added(const xfrm_state *x)
{
	return read_unlocked(&x->curlft.add_time);
}

void
rank(xfrm_state *x, search *s)
{
	if (x->km_state == XFRM_STATE_VALID) {
		if (x->sel.family &&
		    !xfrm_selector_matches_flow(&x->sel, s->fl, x->sel.family))
			return;
		if (!s->best || (state_dying(s->best) && !state_dying(x)) ||
		    (state_dying(s->best) == state_dying(x) &&
		     state_added(s->best) < state_added(x)))
			s->best = x;
	} else if (x->km_state == XFRM_STATE_ACQ) {
		s->acquire_in_progress = true;
	} else if (x->km_state == XFRM_STATE_ERROR || x->km_state == XFRM_STATE_EXPIRED) {
		if (xfrm_selector_matches_flow(&x->sel, s->fl, x->sel.family))
			s->error = -ESRCH;
	}
}

void
scan(xfrm_net *net, search *s, const xfrm_policy_template *t, u32 mark,
     const xfrm_ip_address *daddr, const xfrm_ip_address *saddr, bool wildcard)
	REQUIRES(net->state_lock)
{
	static const xfrm_ip_address zero{};
	xfrm_state *x;
	hlist_head *chain = xfrm_state_bydst_chain(net, daddr, wildcard ? &zero : saddr, t->reqid,
						   t->encap_family);
	hlist_for_each_entry(x, chain, bydst)
		if (candidate(x, t, mark, daddr, saddr, wildcard))
			rank(x, s);
}

// A temporary state for this flow only, for the key managers to negotiate: the flow
// family's operations give its selector, the template's encapsulation family's its
// identity and addresses.
xfrm_state *
larval_for_flow(xfrm_net *net, const xfrm_ip_address *daddr, const xfrm_ip_address *saddr,
		const flow_key *fl, const xfrm_policy_template *t, xfrm_policy *pol, u16 family)
{
	xfrm_state *x = xfrm_state_alloc(net);
	if (!x)
		return nullptr;
	if (const xfrm_state_afinfo *ops = xfrm_state_ops_for_family(family))
		ops->init_tempsel(&x->sel, fl);
	if (const xfrm_state_afinfo *ops = xfrm_state_ops_for_family(t->encap_family))
		ops->init_temprop(x, t, daddr, saddr);
	x->mark = pol->mark;
	return x;
}

} // namespace

xfrm_state *
xfrm_state_resolve_for_template(const xfrm_ip_address *daddr, const xfrm_ip_address *saddr,
				const flow_key *fl, const xfrm_policy_template *t,
				xfrm_policy *pol, int *err, u16 family)
{
	xfrm_net *net = pol->net;
	const u32 mark = pol->mark.v & pol->mark.m;
	search s{fl, family};
	spin_bh_guard guard(&net->state_lock);
	scan(net, &s, t, mark, daddr, saddr, false);
	if (!s.best && !s.acquire_in_progress)
		scan(net, &s, t, mark, daddr, saddr, true);
	if (s.best) {
		xfrm_state_hold(s.best);
		return s.best;
	}
	if (!s.error && !s.acquire_in_progress) {
		if (t->spi && xfrm_state_lookup_locked(net, mark, daddr, t->spi, t->proto,
							t->encap_family)) {
			*err = -EEXIST;
			return nullptr;
		}
		km_event c{};
		c.net = net;
		if (!km_is_alive(&c)) {
			*err = -ESRCH;
			return nullptr;
		}
		xfrm_state *x = larval_for_flow(net, daddr, saddr, fl, t, pol, family);
		if (!x) {
			*err = -ENOMEM;
			return nullptr;
		}
		xfrm_state_assume_unshared(x);
		if (km_query(x, t, pol) == 0) {
			x->km_state = XFRM_STATE_ACQ;
			x->lft.hard_add_expires_seconds = net->sysctl_acq_expires;
			xfrm_state_link_locked(net, x);
			xfrm_state_hold(x);
			return x;
		}
		x->km_state = XFRM_STATE_DEAD;
		xfrm_state_put(x);
		s.error = -ESRCH;
	}
	*err = s.acquire_in_progress ? -EAGAIN : s.error;
	return nullptr;
}

} // namespace kernel
