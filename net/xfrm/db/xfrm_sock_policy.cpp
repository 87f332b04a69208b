// Per-socket policies: two slots per socket, linked in the database under directions 3 and
// 4 but found only through their socket; set by the per-socket option through the key
// managers' compilers.
#include <kernel/errno.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/net/core/sock.h>
#include <kernel/time/timekeeping.h>
#include <lib/string.h>
#include <kernel/net/xfrm/xfrm_bundle.h>

#include "../xfrm_private.h"

namespace kernel {

namespace {

// Installs, finds, copies and frees the policies that a socket carries in its two slots. A user
// option is copied in, compiled by a key manager and passed to xfrm_socket_policy_set, which swaps
// the slot under the policy lock and kills the displaced policy after releasing it. Lookups return
// a referenced policy, which the caller must put.
constexpr int user_policy_max = 4096;

// The policy lock keeps the slot and the policy's links in step.
void
install_locked(xfrm_net *net, sock *sk, int dir, xfrm_policy *pol, xfrm_policy **old)
	REQUIRES(net->policy_lock)
{
	*old = sk->policy[dir];
	sk->policy[dir] = pol;
	if (pol) {
		pol->net = net;	// a key manager's compiler knows no namespace
		pol->curlft.add_time = get_seconds();
		xfrm_policy_link_socket(net, pol, XFRM_POLICY_MAX + dir);
	}
	// When the unlink reports that it removed nothing, old is cleared so that the caller does not
	// kill that policy.
	if (*old && !xfrm_policy_unlink_socket(net, *old, XFRM_POLICY_MAX + dir))
		*old = nullptr;
}

// Copies the rules and lifetime counters but gives the copy its own timer, links, queue and single
// reference, since those cannot be shared with old. Returns null when out of memory.
xfrm_policy *
clone_policy(xfrm_net *net, const xfrm_policy *old)
{
	xfrm_policy *pol = static_cast<xfrm_policy *>(kzalloc(sizeof(xfrm_policy), GFP_ATOMIC));
	if (!pol)
		return nullptr;
	atomic_set(&pol->refcnt, 1);
	setup_timer(&pol->timer, xfrm_policy_timer_fire, reinterpret_cast<unsigned long>(pol));
	list_init(&pol->bydst);
	hlist_node_init(&pol->byidx);
	list_init(&pol->all);
	pol->net = net;
	xfrm_policy_queue_init(pol);
	pol->selector = old->selector;
	pol->lft = old->lft;
	pol->curlft = old->curlft;
	pol->mark = old->mark;
	pol->action = old->action;
	pol->flags = old->flags;
	pol->xfrm_nr = old->xfrm_nr;
	pol->index = old->index;
	pol->type = old->type;
	pol->family = old->family;
	memcpy(pol->xfrm_vec, old->xfrm_vec, sizeof(pol->xfrm_vec));
	return pol;
}

} // namespace

// A null pol empties the slot. The caller keeps its own reference to pol and must still put it.
int
xfrm_socket_policy_set(xfrm_net *net, sock *sk, int dir, xfrm_policy *pol)
{
	xfrm_policy *old;
	{
		spin_bh_guard guard(&net->policy_lock);
		install_locked(net, sk, dir, pol, &old);
		if (old && pol)
			xfrm_policy_requeue(old, pol);
		atomic_add_return(1, &net->flow_cache_genid);
	}
	if (old)
		xfrm_policy_kill(old);
	return 0;
}

xfrm_policy *
xfrm_socket_policy_find(sock *sk, int dir, const flow_key *fl)
{
	xfrm_policy *pol = sk->policy[dir];
	if (!pol)
		return nullptr;
	spin_bh_guard guard(&pol->net->policy_lock);
	// The slot may have changed while the lock was being awaited, so it is read again.
	pol = sk->policy[dir];
	if (!pol || !xfrm_selector_matches_flow(&pol->selector, fl, sk->common.family) ||
	    (sk->mark & pol->mark.m) != pol->mark.v)
		return nullptr;
	atomic_add_return(1, &pol->refcnt);
	return pol;
}

int
xfrm_sk_policy_dup(xfrm_net *net, sock *nsk)
{
	xfrm_policy *parent[2] = {nsk->policy[0], nsk->policy[1]};
	// Both slots are cleared first, so a failed copy cannot leave the new socket pointing at
	// policies that belong to its parent. A first copy already installed stays for
	// xfrm_sk_policy_free.
	nsk->policy[0] = nsk->policy[1] = nullptr;
	for (int i = 0; i < 2; i++) {
		if (!parent[i])
			continue;
		xfrm_policy *copy = clone_policy(net, parent[i]);
		if (!copy)
			return -ENOMEM;
		{
			spin_bh_guard guard(&net->policy_lock);
			xfrm_policy_link_socket(net, copy, XFRM_POLICY_MAX + i);
			nsk->policy[i] = copy;
		}
		xfrm_policy_put(copy);
	}
	return 0;
}

void
xfrm_sk_policy_free(xfrm_net *net, sock *sk)
{
	for (int i = 0; i < 2; i++) {
		if (xfrm_policy *pol = sk->policy[i]) {
			xfrm_policy_delete(net, pol, XFRM_POLICY_MAX + i);
			sk->policy[i] = nullptr;
		}
	}
}

int
xfrm_user_policy(xfrm_net *net, sock *sk, int optname, user_ptr<const void> optval,
		 int optlen)
{
	if (optlen <= 0 || optlen > user_policy_max)
		return -EMSGSIZE;
	u8 *data = static_cast<u8 *>(kmalloc(static_cast<size_t>(optlen), GFP_KERNEL));
	if (!data)
		return -ENOMEM;
	int err = -EFAULT;
	if (copy_from_user(data, optval, static_cast<size_t>(optlen)) == 0) {
		// This value stands when no key manager takes the option. After the compile, dir is either
		// a negative error or the slot to fill.
		int dir = -EINVAL;
		xfrm_policy *pol = xfrm_km_compile_policy(sk, optname, data, optlen, &dir);
		err = dir;
		if (dir >= 0) {
			xfrm_socket_policy_set(net, sk, dir, pol);
			xfrm_policy_put(pol);
			err = 0;
		}
	}
	kfree(data);
	return err;
}

} // namespace kernel
