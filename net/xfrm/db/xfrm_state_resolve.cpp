// Finding the state a policy template needs when a bundle is built: the best installed
// one, or a larval one while the key managers negotiate.
#include <kernel/errno.h>
#include <kernel/net/core/flow.h>
#include <lib/string.h>
#include <kernel/net/xfrm/xfrm_km.h>

#include "../xfrm_private.h"

namespace kernel {

namespace {

bool
addr_same(const xfrm_ip_address *a, const xfrm_ip_address *b, u16 family)
{
	return family == 2 ? a->a4 == b->a4 : memcmp(a->bytes, b->bytes, 16) == 0;
}

bool
addr_any(const xfrm_ip_address *a, u16 family)
{
	static const xfrm_ip_address zero{};
	return addr_same(a, &zero, family);
}

struct search {
	const flow_key *fl;
	u16 flow_family;
	xfrm_state *best = nullptr;
	bool acquire_in_progress = false;
	int error = 0;
};

bool
candidate(const xfrm_state *x, const xfrm_policy_template *t, u32 mark,
	  const xfrm_ip_address *daddr, const xfrm_ip_address *saddr, bool wildcard)
{
	const u16 family = t->encap_family;
	if (x->family != family || x->reqid != t->reqid || (mark & x->mark.m) != x->mark.v)
		return false;
	if (!addr_same(&x->daddr, daddr, family))
		return false;
	if (!wildcard && !addr_same(&x->saddr, saddr, family) && !addr_any(&x->saddr, family) &&
	    !addr_any(saddr, family))
		return false;
	return x->mode == t->mode && x->proto == t->proto && (!t->spi || t->spi == x->spi);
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

// A temporary state for this flow only, for the key managers to negotiate.
xfrm_state *
larval_for_flow(xfrm_net *net, const xfrm_ip_address *daddr, const xfrm_ip_address *saddr,
		const flow_key *fl, const xfrm_policy_template *t, xfrm_policy *pol, u16 family)
{
	xfrm_state *x = xfrm_state_alloc(net);
	if (!x)
		return nullptr;
	x->sel.family = family;
	const u8 full = family == 2 ? 32 : 128;
	if (family == 2) {
		x->sel.daddr.a4 = fl->u.ip4.daddr;
		x->sel.saddr.a4 = fl->u.ip4.saddr;
		x->sel.dport = fl->u.ip4.transport.ports.dport;
		x->sel.sport = fl->u.ip4.transport.ports.sport;
	} else {
		memcpy(x->sel.daddr.bytes, fl->u.ip6.daddr, 16);
		memcpy(x->sel.saddr.bytes, fl->u.ip6.saddr, 16);
		x->sel.dport = fl->u.ip6.transport.ports.dport;
		x->sel.sport = fl->u.ip6.transport.ports.sport;
	}
	x->sel.dport_mask = x->sel.dport ? 0xffff : 0;
	x->sel.sport_mask = x->sel.sport ? 0xffff : 0;
	x->sel.prefixlen_d = full;
	x->sel.prefixlen_s = full;
	x->sel.proto = fl->common.proto;
	x->sel.ifindex = fl->common.oif;
	x->daddr = *daddr;
	x->saddr = *saddr;
	x->spi = t->spi;
	x->proto = t->proto;
	x->reqid = t->reqid;
	x->mode = t->mode;
	x->family = t->encap_family;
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
