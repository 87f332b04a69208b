// Moving buffers to netlink sockets: charging, unicast with the wait for receive room and
// the overrun state, broadcast to a group, error broadcast, and the monitoring taps.
//
// An overrun (a receiver out of room when the sender cannot wait) sets the receiver's
// congested bit and, the first time, its socket error ENOBUFS; later ones only count drops
// until a receive finds the queue empty.
#include <kernel/errno.h>
#include <kernel/locking/rcu_sync.h>
#include <kernel/locking/rcupdate.h>
#include <kernel/mm/vmalloc.h>
#include <kernel/module/module_ref.h>
#include <kernel/net/dev/dev_tx.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/sched/sch_generic.h>
#include <kernel/net/core/sock_mem.h>
#include <kernel/net/core/skb_queue.h>
#include <kernel/printk/printk.h>
#include <kernel/sched/cond_resched.h>
#include <kernel/sched/sched_sleep.h>
#include <kernel/sched/task_state.h>
#include <kernel/signal/signal_pending.h>
#include <kernel/time/timer.h>
#include <lib/byteorder.h>
#include <uapi/net/if_arp.h>

#include "netlink_internal.h"

namespace kernel {

list_link netlink_tap_all = {&netlink_tap_all, &netlink_tap_all};

namespace {

spinlock netlink_tap_lock;

bool
netlink_congested(netlink_sock *nlk)
{
	return (nlk->state >> NETLINK_S_CONGESTED) & 1;
}

// Sets the bit; whether it was clear.
bool
netlink_set_congested(netlink_sock *nlk)
{
	unsigned long old = __atomic_fetch_or(&nlk->state, 1ul << NETLINK_S_CONGESTED,
					      __ATOMIC_SEQ_CST);
	return !((old >> NETLINK_S_CONGESTED) & 1);
}

bool
netlink_full(sock *sk)
{
	return atomic_read(&sk->rmem_alloc) > sk_rcvbuf_unlocked(sk) || netlink_congested(nlk_sk(sk));
}

void
netlink_skb_warn_owner(sk_buff *skb)
{
	if (skb->sock)
		printk(KERN_WARNING "WARNING: at net/netlink/af_netlink: buffer already owned\n");
}

// 1: charged, look up again after waking; 0: charged now; negative: the buffer is gone.
int
netlink_attachskb(sock *sk, sk_buff *skb, long *timeo, sock *ssk)
{
	netlink_sock *nlk = nlk_sk(sk);
	if (!netlink_full(sk)) {
		netlink_skb_set_owner_r(skb, sk);
		return 0;
	}
	if (!*timeo) {
		if (!ssk || netlink_is_kernel(ssk))
			netlink_overrun(sk);
		sock_put(sk);
		kfree_skb(skb);
		return -EAGAIN;
	}
	wait_queue_entry wait = {};
	init_waitqueue_entry(&wait, get_current());
	add_wait_queue(&nlk->wait, &wait);
	set_current_state(TASK_INTERRUPTIBLE);
	if (netlink_full(sk) && !sock_flag(sk, SOCK_DEAD))
		*timeo = schedule_timeout(*timeo);
	__set_current_state(TASK_RUNNING);
	remove_wait_queue(&nlk->wait, &wait);
	sock_put(sk);
	if (signal_pending(get_current())) {
		kfree_skb(skb);
		return *timeo == MAX_SCHEDULE_TIMEOUT ? -ERESTARTSYS : -EINTR;
	}
	return 1;
}

int
netlink_unicast_kernel(sock *sk, sk_buff *skb, sock *ssk)
{
	netlink_sock *nlk = nlk_sk(sk);
	int ret = -ECONNREFUSED;
	if (nlk->netlink_rcv) {
		ret = static_cast<int>(skb->len);
		netlink_skb_set_owner_r(skb, sk);
		NETLINK_CB(skb)->sk = ssk;
		if (!(ssk && netlink_is_kernel(ssk)))
			netlink_deliver_tap(skb);
		nlk->netlink_rcv(skb);
		consume_skb(skb);
	} else {
		kfree_skb(skb);
	}
	sock_put(sk);
	return ret;
}

// The connected target refuses other senders.
sock *
netlink_getsockbyportid(sock *ssk, u32 portid)
{
	sock *sk = netlink_lookup(ssk->protocol, portid);
	if (!sk)
		return nullptr;
	if (sk->common.state == 1 && nlk_sk(sk)->dst_portid != nlk_sk(ssk)->portid) {
		sock_put(sk);
		return nullptr;
	}
	return sk;
}

} // namespace

void
netlink_skb_set_owner_r(sk_buff *skb, sock *sk)
{
	netlink_skb_warn_owner(skb);
	skb_set_owner_r(skb, sk);
}

void
netlink_overrun(sock *sk)
{
	netlink_sock *nlk = nlk_sk(sk);
	if (!(nlk->flags & NETLINK_F_RECV_NO_ENOBUFS)) {
		if (netlink_set_congested(nlk)) {
			sk->err = ENOBUFS;
			sk->error_report(sk);
		}
	}
	atomic_inc(&sk->drops);
}

void
netlink_rcv_wake(sock *sk)
{
	netlink_sock *nlk = nlk_sk(sk);
	if (skb_queue_empty(&sk->receive_queue))
		__atomic_and_fetch(&nlk->state, ~(1ul << NETLINK_S_CONGESTED), __ATOMIC_SEQ_CST);
	if (!netlink_congested(nlk))
		wake_up_interruptible(&nlk->wait);
}

int
__netlink_sendskb(sock *sk, sk_buff *skb)
{
	int len = static_cast<int>(skb->len);
	netlink_deliver_tap(skb);
	skb_queue_tail(&sk->receive_queue, skb);
	sk->data_ready(sk);
	return len;
}

namespace {

bool
netlink_tapped_protocol(int protocol)
{
	switch (protocol) {
	case NETLINK_ROUTE:
	case NETLINK_USERSOCK:
	case NETLINK_SOCK_DIAG:
	case NETLINK_NFLOG:
	case NETLINK_XFRM:
	case NETLINK_FIB_LOOKUP:
	case NETLINK_NETFILTER:
	case NETLINK_GENERIC:
		return true;
	default:
		return false;
	}
}

// A vmalloc area cannot go to a device: the tap gets a plain copy of it instead of a clone.
sk_buff *
netlink_tap_copy(sk_buff *skb)
{
	if (reinterpret_cast<uintptr_t>(skb->head) >= VMALLOC_START)
		return skb_copy(skb, GFP_ATOMIC);
	return skb_clone(skb, GFP_ATOMIC);
}

// NET_XMIT_SUCCESS or NET_XMIT_CN let the walk go on.
int
netlink_tap_xmit(sk_buff *skb, const sock *owner, net_device *dev)
{
	sk_buff *copy = netlink_tap_copy(skb);
	if (!copy)
		return -ENOMEM;
	dev_ref_get(dev);
	copy->dev = dev;
	copy->protocol = cpu_to_be16(static_cast<u16>(owner->protocol));
	// Kernel sockets send from port 0.
	copy->packet_type = NETLINK_CB(skb)->portid ? PACKET_USER : PACKET_KERNEL;
	skb_reset_network_header(copy);
	int ret = dev_queue_xmit(copy);
	dev_ref_put(dev);
	return ret;
}

} // namespace

void
__netlink_deliver_tap(sk_buff *skb)
{
	if (!netlink_tapped_protocol(skb->sock->protocol))
		return;
	rcu_read_lock();
	netlink_tap *tap;
	list_for_each_entry(tap, &netlink_tap_all, list) {
		int ret = netlink_tap_xmit(skb, skb->sock, tap->dev);
		if (ret != NET_XMIT_SUCCESS && ret != NET_XMIT_CN)
			break;
	}
	rcu_read_unlock();
}

int
netlink_unicast(sock *ssk, sk_buff *skb, u32 portid, int nonblock)
{
	netlink_skb_warn_owner(skb);
	long timeo = nonblock ? 0 : ssk->sndtimeo;
	for (;;) {
		sock *sk = netlink_getsockbyportid(ssk, portid);
		if (!sk) {
			kfree_skb(skb);
			return -ECONNREFUSED;
		}
		if (netlink_is_kernel(sk))
			return netlink_unicast_kernel(sk, skb, ssk);
		if (sk_filter(sk, skb)) {
			int len = static_cast<int>(skb->len);
			kfree_skb(skb);
			sock_put(sk);
			return len;
		}
		int err = netlink_attachskb(sk, skb, &timeo, ssk);
		if (err == 1)
			continue;
		if (err)
			return err;
		int len = __netlink_sendskb(sk, skb);
		sock_put(sk);
		return len;
	}
}

namespace {

struct netlink_broadcast_data {
	sock *exclude_sk;
	u32 portid;
	u32 group;
	bool failure;
	bool delivery_failure;
	bool congested;
	bool delivered;
	gfp_t allocation;
	sk_buff *skb;
	sk_buff *skb2;
	int (*filter)(sock *dsk, sk_buff *skb, void *data);
	void *filter_data;
};

bool
netlink_in_group(netlink_sock *nlk, u32 group)
{
	return nlk->groups && group - 1 < nlk->ngroups &&
	       (nlk->groups[(group - 1) / 32] >> ((group - 1) % 32) & 1);
}

// A copy charged to the socket and queued: 1 when the socket is now above half its room,
// else 0; -1 when it had no room (the copy stays the caller's).
int
netlink_broadcast_deliver(sock *sk, sk_buff *skb)
{
	if (atomic_read(&sk->rmem_alloc) <= sk_rcvbuf_unlocked(sk) && !netlink_congested(nlk_sk(sk))) {
		netlink_skb_set_owner_r(skb, sk);
		(void)__netlink_sendskb(sk, skb);
		return atomic_read(&sk->rmem_alloc) > (sk_rcvbuf_unlocked(sk) >> 1) ? 1 : 0;
	}
	return -1;
}

void
do_one_broadcast(sock *sk, netlink_broadcast_data *p)
{
	netlink_sock *nlk = nlk_sk(sk);
	if (p->exclude_sk == sk || nlk->portid == p->portid || !netlink_in_group(nlk, p->group))
		return;
	if (p->failure) {
		netlink_overrun(sk);
		return;
	}
	sock_hold(sk);
	if (!p->skb2) {
		if (atomic_read(&p->skb->refs) == 1) {
			p->skb2 = skb_get(p->skb);
			skb_orphan(p->skb2);
		} else {
			p->skb2 = skb_clone(p->skb, p->allocation);
		}
	}
	if (!p->skb2) {
		netlink_overrun(sk);
		p->failure = true;
		if (nlk->flags & NETLINK_F_BROADCAST_SEND_ERROR)
			p->delivery_failure = true;
	} else if (p->filter && p->filter(sk, p->skb2, p->filter_data)) {
		kfree_skb(p->skb2);
		p->skb2 = nullptr;
	} else if (sk_filter(sk, p->skb2)) {
		kfree_skb(p->skb2);
		p->skb2 = nullptr;
	} else {
		int val = netlink_broadcast_deliver(sk, p->skb2);
		if (val < 0) {
			netlink_overrun(sk);
			if (nlk->flags & NETLINK_F_BROADCAST_SEND_ERROR)
				p->delivery_failure = true;
		} else {
			p->congested |= val;
			p->delivered = true;
			p->skb2 = nullptr;
		}
	}
	sock_put(sk);
}

} // namespace

int
netlink_broadcast_filtered(sock *ssk, sk_buff *skb, u32 portid, u32 group, gfp_t allocation,
			   int (*filter)(sock *dsk, sk_buff *skb, void *data),
			   void *filter_data)
{
	netlink_skb_warn_owner(skb);
	netlink_broadcast_data info = {};
	info.exclude_sk = ssk;
	info.portid = portid;
	info.group = group;
	info.allocation = allocation;
	info.skb = skb;
	info.filter = filter;
	info.filter_data = filter_data;

	netlink_lock_table();
	netlink_table *tbl = &nl_table[ssk->protocol];
	netlink_sock *nlk;
	list_for_each_entry(nlk, &tbl->mc_list, mc_link)
		do_one_broadcast(&nlk->sk, &info);
	consume_skb(skb);
	netlink_unlock_table();

	if (info.delivery_failure) {
		kfree_skb(info.skb2);
		return -ENOBUFS;
	}
	consume_skb(info.skb2);
	if (info.delivered) {
		if (info.congested && (allocation & __GFP_WAIT))
			(void)_cond_resched();
		return 0;
	}
	return -ESRCH;
}

int
netlink_broadcast(sock *ssk, sk_buff *skb, u32 portid, u32 group, gfp_t allocation)
{
	return netlink_broadcast_filtered(ssk, skb, portid, group, allocation, nullptr, nullptr);
}

int
netlink_set_err(sock *ssk, u32 portid, u32 group, int code)
{
	int skipped = 0;
	netlink_lock_table();
	netlink_sock *nlk;
	list_for_each_entry(nlk, &nl_table[ssk->protocol].mc_list, mc_link) {
		sock *sk = &nlk->sk;
		if (sk == ssk || nlk->portid == portid || !netlink_in_group(nlk, group))
			continue;
		if (code == -ENOBUFS && (nlk->flags & NETLINK_F_RECV_NO_ENOBUFS)) {
			skipped++;
			continue;
		}
		sk->err = -code;
		sk->error_report(sk);
	}
	netlink_unlock_table();
	return skipped;
}

int
netlink_add_tap(netlink_tap *nt)
{
	if (nt->dev->type != ARPHRD_NETLINK)
		return -EINVAL;
	spin_guard guard(&netlink_tap_lock);
	list_add(&nt->list, &netlink_tap_all);
	if (nt->module)
		(void)try_module_get(nt->module);
	return 0;
}

int
netlink_remove_tap(netlink_tap *nt)
{
	bool found = false;
	{
		spin_guard guard(&netlink_tap_lock);
		netlink_tap *tmp;
		list_for_each_entry(tmp, &netlink_tap_all, list) {
			if (tmp == nt) {
				list_del_init(&nt->list);
				found = true;
				break;
			}
		}
	}
	if (!found) {
		printk(KERN_WARNING "__netlink_remove_tap: %p not found\n", nt);
		return -ENODEV;
	}
	if (nt->module)
		module_put(nt->module);
	synchronize_rcu();
	return 0;
}

} // namespace kernel
