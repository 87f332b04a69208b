// Datagram receive: taking or peeking at the next buffer of a sock's receive queue, spinning
// on the device's polling context first when the sock busy-polls, and sleeping on the sock's
// wait queue with its receive time-out; then the three ways a received buffer is let go.
//
// The receive queue is walked with interrupts off, since softirqs and interrupts append to
// it. Receivers wait exclusively, so one arriving datagram wakes one reader.
#include <kernel/errno.h>
#include <kernel/irq/bottom_half.h>
#include <kernel/irq/irqflags.h>
#include <kernel/net/core/datagram.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/core/skb_queue.h>
#include <kernel/net/core/sock.h>
#include <kernel/net/core/sock_mem.h>
#include <kernel/net/core/skb_hooks.h>
#include <kernel/net/core/socket.h>
#include <kernel/printk/panic.h>
#include <kernel/sched/cond_resched.h>
#include <kernel/sched/sched.h>
#include <kernel/sched/sched_clock.h>
#include <kernel/signal/signal_pending.h>
#include <kernel/time/timer.h>
#include <uapi/fs/poll.h>
#include <uapi/net/socket.h>

namespace kernel {

namespace {

constexpr u8 STATE_ESTABLISHED = 1;
constexpr u8 STATE_LISTEN = 10;

int
sock_take_error(sock *sk)
{
	if (!__atomic_load_n(&sk->err, __ATOMIC_RELAXED))
		return 0;
	return -__atomic_exchange_n(&sk->err, 0, __ATOMIC_RELAXED);
}

bool
connection_based(const sock *sk)
{
	return sk->type == SOCK_STREAM || sk->type == SOCK_SEQPACKET;
}

// Gives whole pages of forward allocation back once more than one is idle.
void
sk_mem_reclaim_partial(sock *sk) REQUIRES(sk->lock)
{
	if (sk_has_account(sk) && sk->forward_alloc > SK_MEM_QUANTUM)
		__sk_mem_reclaim(sk);
}

// Only wake-ups that bring data or an error concern a receiver; a keyless one always does.
int
datagram_receiver_wake(wait_queue_entry *wait, unsigned mode, int sync, void *key)
{
	const u32 events = static_cast<u32>(reinterpret_cast<uintptr_t>(key));
	if (key && !(events & (POLLIN | POLLERR)))
		return 0;
	return autoremove_wake_function(wait, mode, sync, key);
}

// Marks a buffer peeked. A head somebody else holds too is not ours to mark: the queue gets
// a clone in its place, and the queue's reference to the old head goes. Interrupts are off.
sk_buff *
skb_set_peeked(sk_buff *skb)
{
	if (skb->was_peeked)
		return skb;
	if (skb_shared(skb)) {
		sk_buff *copy = skb_clone(skb, GFP_ATOMIC);
		if (!copy)
			return nullptr;
		copy->prev = skb->prev;
		copy->next = skb->next;
		skb->prev->next = copy;
		skb->next->prev = copy;
		skb->prev = skb->next = nullptr;
		consume_skb(skb);
		skb = copy;
	}
	skb->was_peeked = 1;
	return skb;
}

// One pass over the receive queue: the buffer to return (unlinked, or with an extra
// reference when peeking), or null with *last the queue's last buffer (the queue head when
// it is empty) and *err 0, or -ENOMEM when a peeked buffer could not be cloned.
sk_buff *
receive_queue_take(sock *sk, unsigned flags, int *peeked, int *offset, sk_buff **last,
		   int *err)
{
	skb_queue *q = &sk->receive_queue;
	irq_guard guard;
	*last = skb_queue_as_skb(q);
	for (sk_buff *skb = q->next; skb != skb_queue_as_skb(q); skb = skb->next) {
		*last = skb;
		*peeked = skb->was_peeked;
		if (!(flags & MSG_PEEK)) {
			__skb_unlink(skb, q);
			return skb;
		}
		const int len = static_cast<int>(skb->len);
		if (*offset >= len && (len || *offset || skb->was_peeked)) {
			*offset -= len;
			continue;
		}
		skb = skb_set_peeked(skb);
		if (!skb) {
			*err = -ENOMEM;
			return nullptr;
		}
		atomic_inc(&skb->refs);
		return skb;
	}
	*err = 0;
	return nullptr;
}

u64
busy_clock()
{
	return local_clock() >> 10;
}

bool
sk_can_busy_loop(const sock *sk)
{
	return read_unlocked(&sk->ll_usec) && sk->napi_id && !need_resched() &&
	       !signal_pending(get_current());
}

// Spins on the polling context the sock last received from, for at most its busy-poll
// time; whether the receive queue holds a buffer afterwards.
bool
sk_busy_loop(sock *sk, bool nonblock)
{
	const u64 end = busy_clock() + read_unlocked(&sk->ll_usec);
	local_bh_disable();
	napi *context = napi_by_id(sk->napi_id);
	if (context) {
		for (;;) {
			const int found = napi_busy_poll(context);
			if (found < 0 || nonblock)
				break;
			if (!skb_queue_empty(&sk->receive_queue) || need_resched() ||
			    busy_clock() > end)
				break;
		}
	}
	local_bh_enable();
	return !skb_queue_empty(&sk->receive_queue);
}

// Sleeps until the queue's last buffer is no longer last, the time-out runs out or a signal
// comes: 0 to look again, or non-zero to give up with *err set (0 for an orderly end).
int
wait_for_more_packets(sock *sk, int *err, long *timeo, const sk_buff *last)
{
	if (!sk->wq) {
		*err = -EAGAIN;
		return 1;
	}
	wait_queue_head *wq = &sk->wq->wait;
	wait_queue_entry wait;
	init_waitqueue_func_entry(&wait, get_current(), datagram_receiver_wake);
	prepare_to_wait_exclusive(wq, &wait, TASK_INTERRUPTIBLE);
	int verdict = 0;
	if (int error = sock_take_error(sk)) {
		*err = error;
		verdict = 1;
	} else if (sk->receive_queue.prev != last) {
		verdict = 0;
	} else if (sk->shutdown & RCV_SHUTDOWN) {
		*err = 0;
		verdict = 1;
	} else if (connection_based(sk) && sk->common.state != STATE_ESTABLISHED &&
		   sk->common.state != STATE_LISTEN) {
		*err = -ENOTCONN;
		verdict = 1;
	} else if (signal_pending(get_current())) {
		*err = *timeo == MAX_SCHEDULE_TIMEOUT ? -ERESTARTSYS : -EINTR;
		verdict = 1;
	} else {
		*timeo = schedule_timeout(*timeo);
	}
	finish_wait(wq, &wait);
	return verdict;
}

} // namespace

sk_buff *
__skb_recv_datagram(sock *sk, unsigned flags, int *peeked, int *offset, int *err)
{
	if (int error = sock_take_error(sk)) {
		*err = error;
		return nullptr;
	}
	long timeo = (flags & MSG_DONTWAIT) ? 0 : sk->rcvtimeo;
	do {
		sk_buff *last;
		int start = *offset;
		int error = 0;
		if (sk_buff *skb = receive_queue_take(sk, flags, peeked, &start, &last, &error)) {
			*offset = start;
			return skb;
		}
		if (error) {
			*err = error;
			return nullptr;
		}
		if (sk_can_busy_loop(sk) && sk_busy_loop(sk, flags & MSG_DONTWAIT))
			continue;
		if (!timeo) {
			*err = -EAGAIN;
			return nullptr;
		}
		if (wait_for_more_packets(sk, err, &timeo, last))
			return nullptr;
	} while (true);
}

sk_buff *
skb_recv_datagram(sock *sk, unsigned flags, bool no_wait, int *err)
{
	int peeked;
	int offset = 0;
	return __skb_recv_datagram(sk, flags | (no_wait ? MSG_DONTWAIT : 0), &peeked, &offset,
				   err);
}

// Unchecked, as is skb_kill_datagram: its callers are protocols without a page pool, whose
// reclaim finds nothing and which take no sock lock, or callers that hold the sock.
void
skb_free_datagram(sock *sk, sk_buff *skb) NO_THREAD_SAFETY_ANALYSIS
{
	consume_skb(skb);
	sk_mem_reclaim_partial(sk);
}

void
skb_free_datagram_locked(sock *sk, sk_buff *skb)
{
	if (atomic_read(&skb->refs) != 1 && !atomic_dec_and_test(&skb->refs))
		return;
	const bool slow = lock_sock_fast(sk);
	// A buffer charged to a sock always knows how to give the charge back.
	if (skb->sock && !skb->owner_release)
		panic("skb_free_datagram_locked: buffer of a sock without owner_release");
	skb_orphan(skb);
	sk_mem_reclaim_partial(sk);
	unlock_sock_fast(sk, slow);
	// A datagram read needs its IPsec path no more (only the policy checks on the way in
	// read it); without it, the buffer mostly holds nothing its release must put and goes
	// back the quick way.
	skb_secpath_drop(skb);
	__kfree_skb(skb);
}

int
skb_kill_datagram(sock *sk, sk_buff *skb, unsigned flags) NO_THREAD_SAFETY_ANALYSIS
{
	int err = 0;
	if (flags & MSG_PEEK) {
		err = -ENOENT;
		irq_guard guard;
		if (skb == skb_peek(&sk->receive_queue)) {
			__skb_unlink(skb, &sk->receive_queue);
			atomic_sub_return(1, &skb->refs);
			err = 0;
		}
	}
	kfree_skb(skb);
	atomic_inc(&sk->drops);
	sk_mem_reclaim_partial(sk);
	return err;
}

} // namespace kernel
