// The owner lock of a sock and its backlog. A task owns the sock for as long as it changes
// protocol state; the receive path, which runs with bottom halves off, appends to the
// backlog while the sock is owned, and the owner delivers the backlog on release, so one
// context at a time changes the sock. On one processor, disabling bottom halves is the
// sock's spin lock.
#include <kernel/errno.h>
#include <kernel/irq/bottom_half.h>
#include <kernel/net/core/sock.h>
#include <kernel/net/core/socket.h>
#include <kernel/time/timer.h>
#include <kernel/printk/bug.h>
#include <kernel/printk/panic.h>
#include <kernel/sched/cond_resched.h>
#include <kernel/sched/sched.h>
#include <kernel/sched/sched_sleep.h>
#include <kernel/sched/task_state.h>

namespace kernel {

namespace {

// Bottom halves are off on entry and on return.
void
sock_wait_for_owner(sock *sk) REQUIRES(bh_off)
{
	wait_queue_entry wait;
	init_waitqueue_func_entry(&wait, get_current(), autoremove_wake_function);
	for (;;) {
		prepare_to_wait_exclusive(&sk->lock.wq, &wait, TASK_UNINTERRUPTIBLE);
		local_bh_enable();
		schedule();
		local_bh_disable();
		if (!sock_owned_by_user(sk))
			break;
	}
	finish_wait(&sk->lock.wq, &wait);
}

void
sock_take_owner(sock *sk) REQUIRES(bh_off) ACQUIRE(sk->lock)
{
	if (sock_owned_by_user(sk))
		sock_wait_for_owner(sk);
	sk->lock.owned = 1;
	capability_acquired(&sk->lock);
}

bool warned_borrowed_dst;

void
sock_deliver_backlog(sock *sk) REQUIRES(sk->lock, bh_off)
{
	sk_buff *skb;
	while ((skb = sk->backlog.head) != nullptr) {
		sk->backlog.head = sk->backlog.tail = nullptr;
		do {
			sk_buff *next = skb->next;
			skb->next = nullptr;
			if ((skb->dst_ref & 1) && !warned_borrowed_dst) {
				warned_borrowed_dst = true;
				warn_slowpath_null("net/core/sock", __LINE__);
			}
			sk_backlog_rcv(sk, skb);
			// Let other work run; the buffers that arrive meanwhile form a new list.
			__cond_resched_softirq();
			skb = next;
		} while (skb);
	}
	sk->backlog.len = 0;
}

} // namespace

void
lock_sock_nested(sock *sk, int)
{
	local_bh_disable();
	sock_take_owner(sk);
	local_bh_enable();
}

void
release_sock(sock *sk)
{
	local_bh_disable();
	if (sk->backlog.tail)
		sock_deliver_backlog(sk);
	sk->backlog.len = 0;
	if (sk->common.prot->release_cb)
		sk->common.prot->release_cb(sk);
	sk->lock.owned = 0;
	capability_released(&sk->lock);
	if (waitqueue_active(&sk->lock.wq))
		wake_up(&sk->lock.wq);
	local_bh_enable();
}

// On the fast path the hold is bottom halves left off until unlock_sock_fast: the analysis
// sees it as the sock lock alone, so that both paths hold the same.
bool
lock_sock_fast(sock *sk)
{
	local_bh_disable();
	if (sock_claim_bh(sk)) {
		capability_released(&bh_off);
		return false;
	}
	sock_take_owner(sk);
	local_bh_enable();
	return true;
}

void
unlock_sock_fast(sock *sk, bool slow)
{
	if (slow) {
		release_sock(sk);
		return;
	}
	capability_acquired(&bh_off);
	sock_unclaim_bh(sk);
	local_bh_enable();
}

bool
sk_wait_data(sock *sk, long *timeo)
{
	if (!sk->wq)
		return !skb_queue_empty(&sk->receive_queue);
	wait_queue_entry wait;
	init_waitqueue_func_entry(&wait, get_current(), autoremove_wake_function);
	prepare_to_wait(&sk->wq->wait, &wait, TASK_INTERRUPTIBLE);
	if (sk->sk_socket)
		socket_set_flag(sk->sk_socket, SOCKET_ASYNC_WAITDATA);
	release_sock(sk);
	if (skb_queue_empty(&sk->receive_queue))
		*timeo = schedule_timeout(*timeo);
	lock_sock(sk);
	bool ready = !skb_queue_empty(&sk->receive_queue);
	if (sk->sk_socket)
		socket_clear_flag(sk->sk_socket, SOCKET_ASYNC_WAITDATA);
	finish_wait(&sk->wq->wait, &wait);
	return ready;
}

int
__sk_backlog_rcv(sock *sk, sk_buff *skb)
{
	if (!sock_flag(sk, SOCK_MEMALLOC))
		panic("__sk_backlog_rcv: sock is not entitled to the reserves");
	task_struct *task = get_current();
	u32 saved = task->task_flags & TF_MEMALLOC;
	task->task_flags |= TF_MEMALLOC;
	int ret = sk->backlog_rcv(sk, skb);
	task->task_flags = (task->task_flags & ~TF_MEMALLOC) | saved;
	return ret;
}

int
sk_add_backlog(sock *sk, sk_buff *skb, unsigned limit)
{
	if (sk_rcvqueues_full(sk, limit))
		return -ENOBUFS;
	if (skb->from_reserves && !sock_flag(sk, SOCK_MEMALLOC))
		return -ENOMEM;
	skb->next = nullptr;
	if (sk->backlog.tail)
		sk->backlog.tail->next = skb;
	else
		sk->backlog.head = skb;
	sk->backlog.tail = skb;
	sk->backlog.len += static_cast<int>(skb->mem_size);
	return 0;
}

} // namespace kernel
