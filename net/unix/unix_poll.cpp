// Poll and the queue-size ioctls of UNIX sockets, and the wake-ups behind writability.
//
// A datagram writer whose connected peer's queue is full cannot sleep on the peer's own
// wait queue through poll (the peer may go away under it). Instead it registers one entry
// (space_wake_entry) on the peer's peer_wait; the first wake-up there unlinks the entry and
// forwards the wake-up to the writer's own wait queue, so each registration yields exactly
// one forwarded wake-up and the next poll registers again.
#include <kernel/errno.h>
#include <kernel/file/poll.h>
#include <kernel/irq/irqflags.h>
#include <kernel/uaccess/uaccess.h>
#include <uapi/net/sockios.h>

#include "af_unix.h"
#include "unix_internal.h"

namespace kernel {

namespace {

void *
unix_poll_key(u32 events)
{
	return reinterpret_cast<void *>(uintptr_t{events});
}

unsigned
unix_poll_common(file *f, socket *sock, poll_registration *reg)
{
	struct sock *sk = sock->sk;
	poll_register_wait(f, unix_sk_sleep(sk), reg);
	unsigned mask = 0;
	if (sk->shutdown & RCV_SHUTDOWN)
		mask |= POLLRDHUP | POLLIN | POLLRDNORM;
	if (sk->shutdown == SHUTDOWN_MASK)
		mask |= POLLHUP;
	if (!skb_queue_empty(&sk->receive_queue))
		mask |= POLLIN | POLLRDNORM;
	return mask;
}

} // namespace

void
unix_sock_write_space(struct sock *sk)
{
	if (!unix_writable(sk))
		return;
	wait_queue_head *q = unix_sk_sleep(sk);
	if (q && waitqueue_active(q))
		__wake_up_sync_key(q, TASK_INTERRUPTIBLE, 1, unix_poll_key(UNIX_POLL_WRITABLE));
	unix_wake_async(sk, SOCK_WAKE_SPACE, POLL_OUT);
}

int
unix_space_wake_forward(wait_queue_entry *entry, unsigned mode, int, void *key)
{
	unix_sock *u = container_of(entry, unix_sock, space_wake_entry);
	list_del_init(&entry->link);
	u->space_wake_peer = nullptr;
	if (wait_queue_head *q = unix_sk_sleep(&u->sk))
		__wake_up(q, mode, 1, key);
	return 0;
}

bool
unix_space_wake_arm_check(struct sock *sk, struct sock *peer)
{
	unix_sock *u = unix_sk(sk);
	bool armed_here = false;
	if (!u->space_wake_peer) {
		u->space_wake_peer = peer;
		list_add(&u->space_wake_entry.link, &unix_sk(peer)->peer_wq.wait.task_list);
		armed_here = true;
	}
	if (unix_recvq_full(peer))
		return true;
	if (armed_here) {
		list_del_init(&u->space_wake_entry.link);
		u->space_wake_peer = nullptr;
	}
	return false;
}

void
unix_space_wake_disarm(struct sock *sk, struct sock *peer)
{
	unix_sock *u = unix_sk(sk);
	if (u->space_wake_peer == peer) {
		list_del_init(&u->space_wake_entry.link);
		u->space_wake_peer = nullptr;
	}
	irq_guard guard;
	if (wait_queue_head *q = unix_sk_sleep(sk))
		__wake_up(q, TASK_INTERRUPTIBLE, 1, unix_poll_key(UNIX_POLL_WRITABLE));
}

unsigned
unix_stream_poll(file *f, socket *sock, poll_registration *reg)
{
	struct sock *sk = sock->sk;
	unsigned mask = unix_poll_common(f, sock, reg);
	if (sk->err)
		mask |= POLLERR;
	if ((sk->type == SOCK_STREAM || sk->type == SOCK_SEQPACKET) &&
	    sk->common.state == UNIX_STATE_CLOSE)
		mask |= POLLHUP;
	if (unix_writable(sk))
		mask |= UNIX_POLL_WRITABLE;
	return mask;
}

unsigned
unix_dgram_poll(file *f, socket *sock, poll_registration *reg)
{
	struct sock *sk = sock->sk;
	unsigned mask = unix_poll_common(f, sock, reg);
	if (sk->err || !skb_queue_empty(&sk->error_queue))
		mask |= POLLERR | (sock_flag(sk, SOCK_SELECT_ERR_QUEUE) ? POLLPRI : 0);
	if (sk->type == SOCK_SEQPACKET && sk->common.state == UNIX_STATE_CLOSE)
		mask |= POLLHUP;
	if (reg && reg->key != ~0u && !(reg->key & UNIX_POLL_WRITABLE))
		return mask;
	bool writable = unix_writable(sk);
	if (writable) {
		struct sock *peer = unix_sk(sk)->peer;
		if (peer && unix_sk(peer)->peer != sk && unix_recvq_full(peer) &&
		    unix_space_wake_arm_check(sk, peer))
			writable = false;
	}
	if (writable)
		mask |= UNIX_POLL_WRITABLE;
	else
		socket_set_flag(sock, SOCKET_ASYNC_NOSPACE);
	return mask;
}

long
unix_inq_len(struct sock *sk)
{
	if (sk->common.state == UNIX_STATE_LISTEN)
		return -EINVAL;
	if (sk->type == SOCK_DGRAM) {
		sk_buff *skb = skb_peek(&sk->receive_queue);
		return skb ? long(skb->len) : 0;
	}
	long amount = 0;
	irq_guard guard;
	for (sk_buff *skb = sk->receive_queue.next; skb != skb_queue_as_skb(&sk->receive_queue);
	     skb = skb->next)
		amount += unix_skb_unread(skb);
	return amount;
}

long
unix_outq_len(struct sock *sk)
{
	return atomic_read(&sk->wmem_alloc) - 1;
}

int
unix_ioctl(socket *sock, unsigned cmd, unsigned long arg)
{
	long amount;
	switch (cmd) {
	case SIOCOUTQ:
		amount = unix_outq_len(sock->sk);
		break;
	case SIOCINQ:
		amount = unix_inq_len(sock->sk);
		if (amount < 0)
			return int(amount);
		break;
	default:
		return -EIOCTL_UNKNOWN;
	}
	return put_user(int(amount), user_ptr<int>(arg));
}

int
unix_set_peek_off(struct sock *sk, int offset)
{
	unix_sock *u = unix_sk(sk);
	if (mutex_lock_interruptible(&u->readlock))
		return -EINTR;
	sk->peek_off = offset;
	mutex_unlock(&u->readlock);
	return 0;
}

} // namespace kernel
