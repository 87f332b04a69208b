// The hold queue of a policy: packets of flows whose states are being negotiated wait
// there, retried with a doubling interval until the states come or a minute has passed.
#include <kernel/errno.h>
#include <kernel/net/core/flow.h>
#include <kernel/net/core/skb_hooks.h>
#include <kernel/net/core/skbuff.h>
#include <kernel/time/jiffies.h>
#include <lib/err.h>

#include "xfrm_bundle.h"
#include "../xfrm_private.h"

namespace kernel {

namespace {

constexpr unsigned hold_queue_max = 100;	// a packet beyond this many is refused
constexpr unsigned long hold_first_timeout = 10;	// jiffies
constexpr unsigned long hold_max_timeout = 6000;	// a minute

void
queue_tail(skb_queue *q, sk_buff *skb)
{
	__skb_insert(skb, q->prev, skb_queue_as_skb(q), q);
}

// The second head of a fast-clone pair is in use by the same socket.
bool
fclone_busy(const sock *sk, sk_buff *skb)
{
	auto *pair = reinterpret_cast<skb_fclone_pair *>(skb);
	return atomic_read(&pair->pair_refs) > 1 && pair->second.fclone_state == FCLONE_CLONE &&
	       pair->second.sock == sk;
}

void
drop_conntrack(sk_buff *skb)
{
	if (skb->conntrack_ref && atomic_dec_and_test(&skb->conntrack_ref->refs))
		nf_conntrack_destroy(skb->conntrack_ref);
	skb->conntrack_ref = nullptr;
}

void
hold_timer_fire(unsigned long data)
{
	xfrm_policy_release_held(reinterpret_cast<xfrm_policy *>(data));
}

// The route a held packet goes out on now, or an error pointer. The timer's probe of the
// first packet may hold (flags XFRM_LOOKUP_QUEUE): a state still being negotiated then gives
// a hold-queue bundle and another retry, not an error that purges the queue.
dst *
relookup(xfrm_net *net, sk_buff *skb, int flags)
{
	dst *cur = skb_dst(skb);
	dst *path = cur->path;
	const u16 family = path->ops->family;
	flow_key fl{};
	if (__xfrm_decode_session(skb, &fl, family, 0) < 0)
		return static_cast<dst *>(ERR_PTR(-EINVAL));
	dst_hold(path);
	return xfrm_lookup(net, path, &fl, skb->sock, flags);
}

void
purge_locked(xfrm_policy *pol, skb_queue *list) REQUIRES(pol->hold_queue.lock)
{
	pol->hold_timeout = 0;
	sk_buff *skb;
	while ((skb = __skb_dequeue(&pol->hold_queue)))
		queue_tail(list, skb);
}

void
drop_all(skb_queue *list)
{
	skb_queue_purge(list);
}

void
arm_locked(xfrm_policy *pol, unsigned long when)
{
	if (!timer_pending(&pol->hold_timer))
		atomic_add_return(1, &pol->refcnt);
	mod_timer(&pol->hold_timer, when);
}

} // namespace

void
xfrm_policy_queue_init(xfrm_policy *pol)
{
	skb_queue_init(&pol->hold_queue);
	setup_timer(&pol->hold_timer, hold_timer_fire, reinterpret_cast<unsigned long>(pol));
	spin_assume_unshared(&pol->hold_queue.lock);
	pol->hold_timeout = 0;
}

void
xfrm_policy_queue_purge(xfrm_policy *pol)
{
	skb_queue list;
	skb_queue_init(&list);
	bool was_pending;
	{
		spin_bh_guard guard(&pol->hold_queue.lock);
		was_pending = del_timer(&pol->hold_timer);
		purge_locked(pol, &list);
	}
	drop_all(&list);
	if (was_pending)
		xfrm_policy_put(pol);
}

int
xfrm_dst_hold_output(sock *sk, sk_buff *skb)
{
	dst *d = skb_dst(skb);
	xfrm_policy *pol = xfrm_dst_of(d)->pols[0];
	if (!pol) {
		kfree_skb(skb);
		return -EAGAIN;
	}
	// The first of a fast-clone pair whose clone still waits for the same socket has
	// been queued already.
	if (skb->fclone_state == FCLONE_ORIGINAL && sk && fclone_busy(sk, skb)) {
		kfree_skb(skb);
		return 0;
	}
	spin_bh_guard guard(&pol->hold_queue.lock);
	if (skb_queue_len(&pol->hold_queue) > hold_queue_max) {
		pol->net->stats.out_hold_drops++;
		kfree_skb(skb);
		return -EAGAIN;
	}
	skb_dst_force(skb);
	if (!pol->hold_timeout)
		pol->hold_timeout = hold_first_timeout;
	unsigned long when = jiffies + pol->hold_timeout;
	if (timer_pending(&pol->hold_timer) && time_before(pol->hold_timer.expires, when))
		when = pol->hold_timer.expires;
	queue_tail(&pol->hold_queue, skb);
	arm_locked(pol, when);
	return 0;
}

void
xfrm_policy_release_held(xfrm_policy *pol)
{
	skb_queue list;
	skb_queue_init(&list);
	xfrm_net *net = pol->net;
	sk_buff *first;
	{
		spin_bh_guard guard(&pol->hold_queue.lock);
		first = skb_peek(&pol->hold_queue);
		if (first)
			skb_get(first);
	}
	if (!first) {
		xfrm_policy_put(pol);
		return;
	}
	dst *r = relookup(net, first, XFRM_LOOKUP_QUEUE);
	kfree_skb(first);
	{
		spin_bh_guard guard(&pol->hold_queue.lock);
		if (IS_ERR(r)) {
			purge_locked(pol, &list);
		} else if (r->flags & DST_XFRM_QUEUE) {
			dst_release(r);
			if (pol->hold_timeout >= hold_max_timeout) {
				purge_locked(pol, &list);
			} else {
				// The fired timer's reference goes to the re-armed one.
				pol->hold_timeout <<= 1;
				mod_timer(&pol->hold_timer, jiffies + pol->hold_timeout);
				return;
			}
		} else {
			dst_release(r);
			purge_locked(pol, &list);
			r = nullptr;
		}
	}
	if (r || IS_ERR(r)) {
		drop_all(&list);
		xfrm_policy_put(pol);
		return;
	}
	sk_buff *skb;
	while ((skb = __skb_dequeue(&list))) {
		dst *nr = relookup(net, skb, 0);
		if (IS_ERR(nr)) {
			kfree_skb(skb);
			continue;
		}
		drop_conntrack(skb);
		skb_dst_drop(skb);
		skb->dst_ref = reinterpret_cast<uintptr_t>(nr);
		nr->output(skb->sock, skb);
	}
	xfrm_policy_put(pol);
}

void
xfrm_policy_requeue(xfrm_policy *old, xfrm_policy *pol)
{
	skb_queue list;
	skb_queue_init(&list);
	bool was_pending;
	{
		spin_bh_guard guard(&old->hold_queue.lock);
		was_pending = del_timer(&old->hold_timer);
		purge_locked(old, &list);
	}
	if (was_pending)
		atomic_add_return(-1, &old->refcnt);	// the caller still holds old
	if (skb_queue_empty(&list))
		return;
	spin_bh_guard guard(&pol->hold_queue.lock);
	sk_buff *skb;
	while ((skb = __skb_dequeue(&list)))
		queue_tail(&pol->hold_queue, skb);
	pol->hold_timeout = hold_first_timeout;
	arm_locked(pol, jiffies);
}

} // namespace kernel
