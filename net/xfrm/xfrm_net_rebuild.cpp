// The policy tables' threshold rebuild: after the prefix lengths that decide between an
// exact bucket and the inexact list changed, every policy is placed anew, oldest first, in
// priority order within its chain. Runs as a work item under xfrm_hash_resize_lock, then
// the policy lock, like the resize work.
#include <kernel/locking/mutex.h>
#include <kernel/net/xfrm/xfrm_namespace.h>

#include "xfrm_private.h"

namespace kernel {

mutex xfrm_hash_resize_lock = MUTEX_INITIALIZER(xfrm_hash_resize_lock);

namespace {

struct thresholds {
	u8 lbits4, rbits4, lbits6, rbits6;
};

thresholds
read_thresholds(const xfrm_policy_hthresh *h)
{
	thresholds t;
	unsigned seq;
	do {
		seq = seqcount_read_begin(&h->lock);
		t = {h->lbits4, h->rbits4, h->lbits6, h->rbits6};
	} while (seqcount_read_retry(&h->lock, seq));
	return t;
}

// Outbound directions hash the remote end as destination; the others the local end.
void
set_direction_thresholds(xfrm_policy_hash *ph, int dir, const thresholds &t)
{
	const bool out = dir == XFRM_POLICY_OUT || dir == XFRM_POLICY_OUT + XFRM_POLICY_MAX;
	ph->dbits4 = out ? t.rbits4 : t.lbits4;
	ph->sbits4 = out ? t.lbits4 : t.rbits4;
	ph->dbits6 = out ? t.rbits6 : t.lbits6;
	ph->sbits6 = out ? t.lbits6 : t.rbits6;
}

// After the last policy of no greater priority, or at the head.
void
link_by_priority(list_link *chain, xfrm_policy *pol)
{
	list_link *after = chain;
	xfrm_policy *p;
	list_for_each_entry(p, chain, bydst) {
		if (p->priority > pol->priority)
			break;
		after = &p->bydst;
	}
	list_add(&pol->bydst, after);
}

} // namespace

void
xfrm_policy_threshold_rehash(work_struct *work)
{
	xfrm_net *net = container_of(work, xfrm_net, policy_hthresh.work);
	const thresholds t = read_thresholds(&net->policy_hthresh);
	mutex_guard resize(&xfrm_hash_resize_lock);
	spin_bh_guard guard(&net->policy_lock);
	for (int dir = 0; dir < XFRM_POLICY_DIRS; dir++) {
		xfrm_policy_hash *ph = &net->policy_bydst[dir];
		list_init(&net->policy_inexact[dir]);
		for (u32 i = 0; i <= ph->hmask; i++)
			list_init(&ph->table[i]);
		set_direction_thresholds(ph, dir, t);
	}
	// The list is newest first; cursors and retired policies read as dead.
	for (list_link *l = net->policy_all.prev; l != &net->policy_all; l = l->prev) {
		xfrm_policy *pol = container_of(l, xfrm_policy, all);
		if (pol->dead)
			continue;
		const int dir = static_cast<int>(pol->index & 7);
		link_by_priority(xfrm_policy_chain_for_selector(net, &pol->selector,
								pol->family, dir),
				 pol);
	}
}

void
xfrm_policy_hash_rebuild(xfrm_net *net)
{
	schedule_work(&net->policy_hthresh.work);
}

} // namespace kernel
