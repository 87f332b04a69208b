// Dumps: a request answered with a series of multi-part messages spread over the
// requester's receive calls. The first step runs in the request's input callback; every
// receive that leaves the requester at most half full runs the next one, until the dump
// callback reports the end and a done message closes it.
//
// Lock: the requester's cb_mutex serialises the start and every step.
#include <kernel/errno.h>
#include <kernel/module/module_ref.h>
#include <kernel/net/core/sock_mem.h>

#include "netlink_internal.h"

namespace kernel {

namespace {

constexpr unsigned NETLINK_DUMP_MIN_SIZE = NLMSG_GOODSIZE;

// A buffer whose free room is exactly size bytes, so that a reader with a buffer of that
// size is not truncated.
sk_buff *
netlink_dump_alloc(unsigned size, gfp_t gfp)
{
	sk_buff *skb = alloc_skb(size, gfp);
	if (skb && static_cast<unsigned>(skb_tailroom(skb)) > size)
		skb_reserve(skb, static_cast<unsigned>(skb_tailroom(skb)) - size);
	return skb;
}

void
netlink_dump_finish(netlink_sock *nlk)
{
	netlink_callback *cb = &nlk->cb;
	if (cb->done)
		(void)cb->done(cb);
	nlk->cb_running = false;
	module *owner = cb->module;
	sk_buff *request = cb->skb;
	cb->skb = nullptr;
	if (owner)
		module_put(owner);
	consume_skb(request);
}

void
netlink_dump_queue(sock *sk, sk_buff *skb)
{
	if (sk_filter(sk, skb))
		kfree_skb(skb);
	else
		(void)__netlink_sendskb(sk, skb);
}

} // namespace

int
netlink_dump(sock *sk)
{
	netlink_sock *nlk = nlk_sk(sk);
	mutex_lock(nlk->cb_mutex);
	if (!nlk->cb_running) {
		mutex_unlock(nlk->cb_mutex);
		return -EINVAL;
	}
	if (atomic_read(&sk->rmem_alloc) >= sk_rcvbuf_unlocked(sk)) {
		mutex_unlock(nlk->cb_mutex);
		return -ENOBUFS;
	}
	netlink_callback *cb = &nlk->cb;
	unsigned alloc_min = cb->min_dump_alloc > NETLINK_DUMP_MIN_SIZE ? cb->min_dump_alloc
									: NETLINK_DUMP_MIN_SIZE;
	sk_buff *skb = nullptr;
	if (nlk->max_recvmsg_len > alloc_min)
		skb = netlink_dump_alloc(nlk->max_recvmsg_len,
					 GFP_KERNEL | __GFP_NOWARN | __GFP_NORETRY);
	if (!skb)
		skb = netlink_dump_alloc(alloc_min, GFP_KERNEL);
	if (!skb) {
		mutex_unlock(nlk->cb_mutex);
		return -ENOBUFS;
	}
	netlink_skb_set_owner_r(skb, sk);

	int len = cb->dump(skb, cb);
	if (len > 0) {
		mutex_unlock(nlk->cb_mutex);
		netlink_dump_queue(sk, skb);
		return 0;
	}

	nlmsghdr *nlh = nlmsg_put(skb, NETLINK_CB(cb->skb)->portid, cb->nlh->nlmsg_seq,
				  NLMSG_DONE, sizeof(len), NLM_F_MULTI);
	if (!nlh) {
		mutex_unlock(nlk->cb_mutex);
		kfree_skb(skb);
		return -ENOBUFS;
	}
	nl_dump_check_consistent(cb, nlh);
	memcpy(nlmsg_data(nlh), &len, sizeof(len));
	netlink_dump_queue(sk, skb);
	netlink_dump_finish(nlk);
	mutex_unlock(nlk->cb_mutex);
	return 0;
}

void
netlink_dump_release(netlink_sock *nlk)
{
	if (nlk->cb_running)
		netlink_dump_finish(nlk);
}

int
__netlink_dump_start(sock *ssk, sk_buff *skb, const nlmsghdr *nlh,
		     netlink_dump_control *control)
{
	skb_get(skb);
	sock *sk = netlink_lookup(ssk->protocol, NETLINK_CB(skb)->portid);
	if (!sk) {
		kfree_skb(skb);
		return -ECONNREFUSED;
	}
	netlink_sock *nlk = nlk_sk(sk);
	mutex_lock(nlk->cb_mutex);
	int err = 0;
	if (nlk->cb_running)
		err = -EBUSY;
	else if (control->module && !try_module_get(control->module))
		err = -EPROTONOSUPPORT;
	if (err) {
		mutex_unlock(nlk->cb_mutex);
		sock_put(sk);
		kfree_skb(skb);
		return err;
	}
	netlink_callback *cb = &nlk->cb;
	*cb = {};
	cb->dump = control->dump;
	cb->done = control->done;
	cb->nlh = nlh;
	cb->data = control->data;
	cb->module = control->module;
	cb->min_dump_alloc = control->min_dump_alloc;
	cb->skb = skb;
	nlk->cb_running = true;
	mutex_unlock(nlk->cb_mutex);

	int ret = netlink_dump(sk);
	sock_put(sk);
	return ret ? ret : -EINTR;
}

} // namespace kernel
