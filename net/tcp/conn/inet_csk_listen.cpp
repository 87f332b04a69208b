// Listening and accepting: the request table made for the backlog, the port taken and the
// listener hashed; accept waiting exclusively for a completed connection; and stopping,
// which closes every child still queued.
#include <kernel/errno.h>
#include <kernel/irq/bottom_half.h>
#include <kernel/net/tcp/inet_connection_sock.h>
#include <kernel/net/tcp/inet_hashtables.h>
#include <kernel/net/core/skb_hooks.h>
#include <kernel/net/core/socket.h>
#include <kernel/net/tcp/tcp.h>
#include <kernel/printk/bug.h>
#include <kernel/sched/sched.h>
#include <kernel/sched/wait.h>
#include <kernel/signal/signal_pending.h>
#include <uapi/fs/fcntl.h>

#include "conn_internal.h"

namespace kernel {

int
inet_csk_listen_start(sock *sk, int backlog) REQUIRES(sk->lock)
{
	inet_connection_sock *icsk = inet_csk(sk);
	if (int error = reqsk_listen_queue_alloc(&icsk->accept_fifo, backlog))
		return error;
	sk->max_ack_backlog = 0;
	sk->ack_backlog = 0;
	inet_csk_delack_init(sk);
	// The state comes first so that the port check sees a listener.
	sk->common.state = TCP_LISTEN;
	if (!sk->common.prot->get_port(sk, sk->common.num)) {
		inet_sk(sk)->source_port =
			u16(((sk->common.num & 0xff) << 8) | (sk->common.num >> 8));
		dst_release(__atomic_exchange_n(&sk->dst_cache, nullptr, __ATOMIC_RELAXED));
		sk->common.prot->hash(sk);
		return 0;
	}
	sk->common.state = TCP_CLOSE;
	reqsk_listen_queue_destroy(&icsk->accept_fifo);
	return -EADDRINUSE;
}

namespace {

request_sock *
accept_queue_take(sock *sk) REQUIRES(sk->lock)
{
	request_sock_queue *queue = &inet_csk(sk)->accept_fifo;
	request_sock *req = queue->rskq_accept_head;
	CONN_WARN_ON(!req);
	queue->rskq_accept_head = req->dl_next;
	if (!queue->rskq_accept_head)
		queue->rskq_accept_tail = nullptr;
	sk->ack_backlog--;
	return req;
}

// Waits, the lock released, for a connection: 0, or the error to give.
int
wait_for_connect(sock *sk, long timeo) REQUIRES(sk->lock)
{
	wait_queue_head *wq = &sk->wq->wait;
	for (;;) {
		wait_queue_entry wait;
		init_waitqueue_entry(&wait, get_current());
		prepare_to_wait_exclusive(wq, &wait, TASK_INTERRUPTIBLE);
		release_sock(sk);
		if (inet_csk_accept_queue_empty(sk))
			timeo = schedule_timeout(timeo);
		lock_sock(sk);
		finish_wait(wq, &wait);
		if (!inet_csk_accept_queue_empty(sk))
			return 0;
		if (sk->common.state != TCP_LISTEN)
			return -EINVAL;
		if (signal_pending(get_current()))
			return timeo == MAX_SCHEDULE_TIMEOUT ? -ERESTARTSYS : -EINTR;
		if (!timeo)
			return -EAGAIN;
	}
}

} // namespace

sock *
inet_csk_accept(sock *sk, int flags, int *err)
{
	lock_sock(sk);
	int error = -EINVAL;
	if (sk->common.state != TCP_LISTEN)
		goto out_err;
	if (inet_csk_accept_queue_empty(sk)) {
		const long timeo = (flags & O_NONBLOCK) ? 0 : sk->rcvtimeo;
		error = -EAGAIN;
		if (!timeo || !sk->wq)
			goto out_err;
		error = wait_for_connect(sk, timeo);
		if (error)
			goto out_err;
	}
	{
		request_sock *req = accept_queue_take(sk);
		sock *child = req->sk;
		if (inet_csk(sk)->accept_fifo.fastopenq && tcp_rsk(req)->fo_listener) {
			// The Fast Open handshake of the child goes on; its end frees req.
			req->sk = nullptr;
		} else {
			reqsk_free(req);
		}
		release_sock(sk);
		return child;
	}
out_err:
	release_sock(sk);
	*err = error;
	return nullptr;
}

namespace {

void
close_queued_child(sock *listener, request_sock *req) REQUIRES(listener->lock)
{
	sock *child = req->sk;
	local_bh_disable();
	CONN_WARN_ON(sock_owned_by_user(child));
	sock_claim_unowned_bh(child);
	sock_hold(child);
	child->common.prot->disconnect(child, O_NONBLOCK);
	sock_orphan(child);
	if (s64 *orphans = child->common.prot->orphan_count)
		(*orphans)++;
	if (inet_csk(listener)->accept_fifo.fastopenq) {
		tcp_connection *tp = tcp_sk(child);
		if (tp->fo_request == req && tcp_rsk(req)->fo_listener == listener) {
			tp->fo_request = nullptr;
			tcp_rsk(req)->fo_listener = nullptr;
			sock_put(listener);
		}
	}
	inet_csk_destroy_sock(child);
	sock_unclaim_bh(child);
	local_bh_enable();
	sock_put(child);
	listener->ack_backlog--;
	reqsk_free(req);
}

} // namespace

void
inet_csk_listen_stop(sock *sk) REQUIRES(sk->lock)
{
	inet_connection_sock *icsk = inet_csk(sk);
	request_sock_queue *queue = &icsk->accept_fifo;
	inet_csk_delete_keepalive_timer(sk);
	request_sock *req = queue->rskq_accept_head;
	queue->rskq_accept_head = queue->rskq_accept_tail = nullptr;
	reqsk_listen_queue_destroy(queue);
	while (req) {
		request_sock *next = req->dl_next;
		close_queued_child(sk, req);
		req = next;
	}
	if (fastopen_queue *fo = queue->fastopenq) {
		local_bh_disable();
		request_sock *parked = fo->rskq_rst_head;
		fo->rskq_rst_head = fo->rskq_rst_tail = nullptr;
		local_bh_enable();
		while (parked) {
			request_sock *next = parked->dl_next;
			reqsk_free(parked);
			parked = next;
		}
	}
	CONN_WARN_ON(sk->ack_backlog);
}

} // namespace kernel
