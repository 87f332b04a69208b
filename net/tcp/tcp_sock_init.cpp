// A new TCP sock's defaults, and what its destructors free.
#include <kernel/irq/bottom_half.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/net/tcp/inet_connection_sock.h>
#include <kernel/net/core/stream.h>
#include <kernel/net/tcp/tcp.h>

#include "output/tcp_output.h"
#include "output/tcp_timer.h"
#include "tcp_life.h"
#include "tcp_cong.h"

namespace kernel {

namespace {

// The initial RTO in microseconds, the deviation a first RTT sample replaces.
constexpr u32 TCP_TIMEOUT_INIT_US = TCP_TIMEOUT_INIT * 10000;

bool
early_retransmit_allowed(const netns_ipv4 &s)
{
	return s.sysctl_tcp_early_retrans > 0 && s.sysctl_tcp_early_retrans < 4 &&
	       !s.sysctl_tcp_thin_dupack && s.sysctl_tcp_reordering == 3;
}

} // namespace

void
tcp_init_sock(sock *sk) REQUIRES(sk->lock)
{
	tcp_connection *tp = tcp_sk(sk);
	inet_connection_sock *icsk = &tp->icsk;
	const netns_ipv4 &s = tcp_sock_net(sk)->ipv4;
	skb_queue_init(&tp->ooo_queue);
	tcp_init_xmit_timers(sk);
	skb_queue_init(&tp->reader_queue);
	tp->reader_task = nullptr;
	tp->reader_len = 0;
	tp->prequeue_mem = 0;
	list_init(&tp->tsq_link);
	icsk->rto = TCP_TIMEOUT_INIT;
	tp->rtt_dev = TCP_TIMEOUT_INIT_US;
	tp->cwnd = TCP_INIT_CWND;
	tp->ssthresh = TCP_INFINITE_SSTHRESH;
	tp->cwnd_cap = ~0u;
	tp->cur_mss = TCP_MSS_DEFAULT;
	tp->reorder_degree = u8(s.sysctl_tcp_reordering);
	tp->early_rexmit_on = early_retransmit_allowed(s);
	tcp_cong_assign_default(sk);
	tp->ts_offset = 0;
	sk->common.state = TCP_CLOSE;
	sk->write_space = sk_stream_write_space;
	sock_set_flag(sk, SOCK_USE_WRITE_QUEUE);
	icsk->mss_sync_fn = tcp_sync_mss;
	sk->sndbuf = s.sysctl_tcp_wmem[1];
	sk->rcvbuf = s.sysctl_tcp_rmem[1];
	local_bh_disable();
	tcp_sockets_allocated++;
	local_bh_enable();
}

void
tcp_final_destructor(sock *sk)
{
	inet_sock_destruct(sk);
	request_sock_queue *queue = &inet_csk(sk)->accept_fifo;
	kfree(queue->fastopenq);
	queue->fastopenq = nullptr;
}

void
tcp_fo_send_free(tcp_connection *tp)
{
	kfree(tp->fo_send);
	tp->fo_send = nullptr;
}

} // namespace kernel
