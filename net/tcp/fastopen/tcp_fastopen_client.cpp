// The client's side of a Fast Open handshake: what the SYN-ACK tells about the destination
// (its cookie and MSS, whether SYNs with data get through) goes to the metrics cache, and
// data the SYN-ACK did not acknowledge is sent again at once as ordinary data.
#include <kernel/net/ipv4/ipv4_mib.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/core/skb_queue.h>
#include <kernel/net/tcp/tcp.h>
#include "tcp_fastopen.h"
#include <kernel/net/tcp/tcp_ipv4.h>

#include "../input/tcp_input.h"
#include "../output/tcp_output.h"
#include "../metrics/tcp_metrics.h"

namespace kernel {

namespace {

// The server's MSS; when the user's clamp hid it, read again from the SYN-ACK.
u16
synack_mss(sock *sk, const sk_buff *synack)
{
	const tcp_connection *tp = tcp_sk(sk);
	if (tp->peer_opts.mss_cap != tp->peer_opts.mss_user_set)
		return tp->peer_opts.mss_cap;
	tcp_peer_opts opts = {};
	tcp_parse_options(synack, &opts, 0, nullptr);
	return opts.mss_cap;
}

void
resend_from(sock *sk, sk_buff *skb) REQUIRES(sk->lock)
{
	sk_buff *end = skb_queue_as_skb(&sk->write_queue);
	for (; skb != end && skb != sk->send_head; skb = skb->next)
		if (tcp_retransmit_segment(sk, skb))
			break;
}

} // namespace

bool
tcp_fastopen_synack_seen(sock *sk, const sk_buff *synack, tcp_fastopen_cookie *cookie)
	REQUIRES(sk->lock)
{
	tcp_connection *tp = tcp_sk(sk);
	// ACK processing has taken off what the SYN-ACK acknowledged.
	sk_buff *data = tp->syn_had_data && !skb_queue_empty(&sk->write_queue)
				? skb_peek(&sk->write_queue)
				: nullptr;
	if (!tp->syn_had_fo)
		cookie->len = -1;
	const bool syn_lost = cookie->len <= 0 && data && tp->total_rexmits;
	tcp_fastopen_metrics_write(sk, synack_mss(sk, synack), cookie, syn_lost);
	if (data) {
		resend_from(sk, data);
		tcp_rto_rearm_check(sk);
		net_ext_stats_inc(&init_net, NET_EXT_TCP_FASTOPEN_ACTIVE_FAIL);
		return true;
	}
	tp->syn_data_ok = tp->syn_had_data;
	if (tp->syn_data_ok)
		net_ext_stats_inc(&init_net, NET_EXT_TCP_FASTOPEN_ACTIVE);
	return false;
}

void
tcp_fastopen_syn_timed_out(sock *sk)
{
	tcp_connection *tp = tcp_sk(sk);
	if (tp->syn_had_fo || tp->syn_had_data)
		tcp_fastopen_metrics_write(sk, 0, nullptr, true);
	if (tp->syn_had_data)
		net_ext_stats_inc(&init_net, NET_EXT_TCP_FASTOPEN_ACTIVE_FAIL);
}

} // namespace kernel
