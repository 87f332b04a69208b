// Window growth shared by every algorithm (slow start, additive increase) and Reno, the
// built-in algorithm: halve on loss, one segment per window of ACKs above ssthresh.
#include <kernel/net/tcp/tcp.h>
#include "tcp_cong.h"

namespace kernel {

void
tcp_slow_start(tcp_connection *tp, u32 acked)
{
	u32 cwnd = tp->cwnd + acked;
	if (cwnd > tp->ssthresh)
		cwnd = tp->ssthresh + 1;
	tp->cwnd = cwnd < tp->cwnd_cap ? cwnd : tp->cwnd_cap;
}

void
tcp_cong_avoid_ai(tcp_connection *tp, u32 w)
{
	if (tp->cwnd_acc >= w) {
		if (tp->cwnd < tp->cwnd_cap)
			tp->cwnd++;
		tp->cwnd_acc = 0;
	} else {
		tp->cwnd_acc++;
	}
}

bool
tcp_is_cwnd_limited(const sock *sk)
{
	const tcp_connection *tp = tcp_sk(sk);
	if (tp->cwnd <= tp->ssthresh)
		return tp->cwnd < 2 * tp->flight_max;
	return tp->cwnd_limited;
}

void
tcp_reno_cong_avoid(sock *sk, u32, u32 acked)
{
	tcp_connection *tp = tcp_sk(sk);
	if (!tcp_is_cwnd_limited(sk))
		return;
	if (tp->cwnd <= tp->ssthresh)
		tcp_slow_start(tp, acked);
	else
		tcp_cong_avoid_ai(tp, tp->cwnd);
}

u32
tcp_reno_ssthresh(sock *sk)
{
	const u32 half = tcp_sk(sk)->cwnd >> 1;
	return half > 2 ? half : 2;
}

constinit tcp_congestion_control tcp_reno = {
	.list = {},
	.flags = TCP_CONG_NON_RESTRICTED,
	.init = nullptr,
	.release = nullptr,
	.ssthresh = tcp_reno_ssthresh,
	.cong_avoid = tcp_reno_cong_avoid,
	.state_change = nullptr,
	.on_event = nullptr,
	.on_ack_flags = nullptr,
	.undo_window = nullptr,
	.on_acked = nullptr,
	.diag_info = nullptr,
	.name = "reno",
	.owner = nullptr,
};

} // namespace kernel
