// A Fast Open child's request leaves the listener's count when the handshake ends or the
// child dies. A request reset before its handshake ended stays counted for a while, so that
// SYNs with forged data cannot make children faster than the limit allows.
#include <kernel/errno.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/net/tcp/inet_connection_sock.h>
#include <kernel/net/tcp/request_sock.h>
#include <kernel/net/tcp/tcp.h>
#include "tcp_fastopen.h"
#include <kernel/time/jiffies.h>

namespace kernel {

namespace {

void
park_request(fastopen_queue *fo, request_sock *req)
{
	req->expires = jiffies + TCP_FASTOPEN_PARK_TIME;
	req->dl_next = nullptr;
	if (fo->rskq_rst_tail)
		fo->rskq_rst_tail->dl_next = req;
	else
		fo->rskq_rst_head = req;
	fo->rskq_rst_tail = req;
	fo->qlen++;
}

} // namespace

int
tcp_fastopen_queue_init(sock *sk, int max_qlen)
{
	request_sock_queue *queue = &inet_csk(sk)->accept_fifo;
	if (!queue->fastopenq) {
		auto *fo = static_cast<fastopen_queue *>(kzalloc(sizeof(fastopen_queue),
								 sk->allocation));
		if (!fo)
			return -ENOMEM;
		queue->fastopenq = fo;
		// The queue lives as long as the sock; this destructor frees it.
		sk->destruct = tcp_final_destructor;
	}
	queue->fastopenq->max_qlen = max_qlen;
	return 0;
}

void
reqsk_fastopen_detach(sock *child, request_sock *req, bool reset)
{
	sock *listener = tcp_rsk(req)->fo_listener;
	fastopen_queue *fo = inet_csk(listener)->accept_fifo.fastopenq;
	tcp_sk(child)->fo_request = nullptr;
	bool free_req = false;
	{
		spin_bh_guard guard(&fo->lock);
		fo->qlen--;
		tcp_rsk(req)->fo_listener = nullptr;
		// A child not yet accepted: accept frees the request.
		if (!req->sk) {
			if (reset && listener->common.state == TCP_LISTEN)
				park_request(fo, req);
			else
				free_req = true;
		}
	}
	// The listener's reference was held for fo_listener, whatever becomes of the request.
	sock_put(listener);
	if (free_req)
		reqsk_free(req);
}

void
tcp_fastopen_detach(sock *sk)
{
	if (request_sock *req = tcp_sk(sk)->fo_request)
		reqsk_fastopen_detach(sk, req, false);
}

} // namespace kernel
