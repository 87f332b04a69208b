// A sock's error queue: reports (transmit stamps, delivery status) queued against the
// sock's receive memory, and their receive with the extended-error record as a control
// message. Taking a report makes the errno of the next one the sock's pending error.
#include <kernel/errno.h>
#include <kernel/irq/irqflags.h>
#include <kernel/net/core/datagram.h>
#include <kernel/net/core/scm.h>
#include <kernel/net/core/skb_hooks.h>
#include <kernel/net/core/skbuff.h>
#include <kernel/net/core/sock.h>
#include <kernel/net/core/sock_options.h>
#include <kernel/net/core/socket.h>

namespace kernel {

namespace {

void
skb_err_queue_uncharge(sk_buff *skb)
{
	atomic_sub_return(int(skb->mem_size), &skb->sock->rmem_alloc);
}

} // namespace

sk_buff *
sock_dequeue_err_skb(sock *sk)
{
	sk_buff *skb;
	int err = 0;
	{
		irq_guard guard;
		skb = __skb_dequeue(&sk->error_queue);
		if (sk_buff *next = skb_peek(&sk->error_queue))
			err = int(skb_err(next)->ee.ee_errno);
	}
	sk->err = err;
	if (err)
		sk->error_report(sk);
	return skb;
}

int
sock_queue_err_skb(struct sock *sk, sk_buff *skb)
{
	if (u32(atomic_read(&sk->rmem_alloc)) + skb->mem_size >= u32(sk_rcvbuf_unlocked(sk)))
		return -ENOMEM;
	skb_orphan(skb);
	skb->sock = sk;
	skb->owner_release = skb_err_queue_uncharge;
	atomic_add_return(int(skb->mem_size), &sk->rmem_alloc);
	// A borrowed route would outlive its lender on the queue: take a real reference.
	if (skb->dst_ref & 1) {
		dst_hold(reinterpret_cast<dst *>(skb->dst_ref & ~uintptr_t(1)));
		skb->dst_ref &= ~uintptr_t(1);
	}
	skb_queue_tail(&sk->error_queue, skb);
	if (!sock_flag(sk, SOCK_DEAD))
		sk->data_ready(sk);
	return 0;
}

void
skb_err_fill(sk_buff *skb, int err, u8 origin, u8 type, u8 code, u32 info, u16 addr_offset,
	     u16 port)
{
	skb_err_cb *cb = skb_err(skb);
	cb->ee = {
		.ee_errno = u32(err),
		.ee_origin = origin,
		.ee_type = type,
		.ee_code = code,
		.ee_pad = 0,
		.ee_info = info,
		.ee_data = 0,
	};
	cb->addr_offset = addr_offset;
	cb->port = port;
}

void
sock_queue_err_or_free(struct sock *sk, sk_buff *skb)
{
	if (sock_queue_err_skb(sk, skb))
		kfree_skb(skb);
}

int
sock_report_copy(sock *sk, msghdr *msg, int len, sk_buff *skb)
{
	int copied = int(skb->len);
	if (copied > len) {
		msg->msg_flags |= MSG_TRUNC;
		copied = len;
	}
	if (int err = skb_copy_datagram_iovec(skb, 0, msg->msg_iov, copied)) {
		kfree_skb(skb);
		return err;
	}
	sock_recv_timestamp(msg, sk, skb);
	return copied;
}

int
sock_recv_errqueue(sock *sk, msghdr *msg, int len, int level, int type)
{
	sk_buff *skb = sock_dequeue_err_skb(sk);
	if (!skb)
		return -EAGAIN;
	const int copied = sock_report_copy(sk, msg, len, skb);
	if (copied < 0)
		return copied;
	__sock_recv_wifi_status(msg, sk, skb);
	const sock_extended_err ee = skb_err(skb)->ee;
	(void)put_cmsg(msg, level, type, sizeof ee, &ee);
	msg->msg_flags |= MSG_ERRQUEUE;
	kfree_skb(skb);
	return copied;
}

} // namespace kernel
