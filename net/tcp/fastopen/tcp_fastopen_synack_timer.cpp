// The retransmit timer of a Fast Open child whose SYN-ACK is not yet acknowledged: only the
// SYN-ACK is sent again, with the SYN table's back-off and limit, until the peer answers.
#include <kernel/errno.h>
#include <kernel/net/tcp/inet_connection_sock.h>
#include <kernel/net/ipv4/ipv4_mib.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/ipv4/netns_ipv4.h>
#include <kernel/net/tcp/request_sock.h>
#include <kernel/net/tcp/tcp.h>
#include "tcp_fastopen.h"
#include <kernel/net/tcp/tcp_states.h>
#include <kernel/printk/bug.h>

namespace kernel {

namespace {

bool warned_state;

unsigned
synack_retry_limit(const sock *sk)
{
	const unsigned own = inet_csk(sk)->syn_retry_limit;
	return own ? own : unsigned(init_net.ipv4.sysctl_tcp_synack_retries) + 1;
}

void
give_up(sock *sk) REQUIRES(sk->lock)
{
	sk->err = sk->err_soft ? sk->err_soft : ETIMEDOUT;
	sk->error_report(sk);
	tcp_done(sk);
	net_ext_stats_inc(&init_net, NET_EXT_TCP_ABORT_ON_TIMEOUT);
}

} // namespace

void
tcp_fastopen_synack_timer(sock *sk) REQUIRES(sk->lock)
{
	request_sock *req = tcp_sk(sk)->fo_request;
	if (!tcp_state_in(tcp_state(sk), TCPF_SYN_RECV | TCPF_FIN_WAIT1) && !warned_state) {
		warned_state = true;
		warn_slowpath_null("net/tcp/fastopen", __LINE__);
	}
	req->rsk_ops->syn_ack_timeout(sk, req);
	if (req->num_timeout >= synack_retry_limit(sk)) {
		give_up(sk);
		return;
	}
	(void)inet_rtx_syn_ack(sk, req);
	req->num_timeout++;
	u32 when = TCP_TIMEOUT_INIT << req->num_timeout;
	if (when > TCP_RTO_MAX)
		when = TCP_RTO_MAX;
	inet_csk_reset_xmit_timer(sk, ICSK_TIME_RETRANS, when, TCP_RTO_MAX);
}

} // namespace kernel
