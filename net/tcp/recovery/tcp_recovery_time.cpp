// When loss is shown clearly enough to start fast recovery: segments already marked lost,
// more duplicate ACKs than the path reorders, a flight too small to bring more of them,
// a thin stream, or a short flight that early retransmission serves.
#include "recovery_internal.h"

namespace kernel {

namespace {

// Nothing more can arrive to make the duplicate-ACK rule fire.
bool
flight_too_small_for_more_duplicates(sock *sk) REQUIRES(sk->lock)
{
	const tcp_connection *tp = tcp_sk(sk);
	const u32 half = tp->in_flight / 2;
	const u32 reordering = static_cast<u32>(tcp_settings().sysctl_tcp_reordering);
	return tp->in_flight <= tp->reorder_degree &&
	       tp->sacked_count >= (half > reordering ? half : reordering) && !tcp_can_send_now(sk);
}

// A thin stream has too few segments in flight for three duplicates: two will do.
bool
thin_stream_recovers(sock *sk) REQUIRES(sk->lock)
{
	const tcp_connection *tp = tcp_sk(sk);
	return (tp->thin_dup_rexmit || tcp_settings().sysctl_tcp_thin_dupack) &&
	       tp->in_flight < 4 && tp->ssthresh < TCP_INFINITE_SSTHRESH &&
	       tcp_dupack_count(tp) > 1 && !tcp_is_reno(tp) && !sk->send_head;
}

bool
early_retransmit_applies(sock *sk) REQUIRES(sk->lock)
{
	const tcp_connection *tp = tcp_sk(sk);
	return tp->early_rexmit_on && !tp->rexmit_in_flight && tp->sacked_count > 0 &&
	       tp->in_flight >= tp->sacked_count + 1 && tp->in_flight < 4 && !tcp_can_send_now(sk);
}

} // namespace

bool
tcp_time_to_recover(sock *sk, int flags) REQUIRES(sk->lock)
{
	const tcp_connection *tp = tcp_sk(sk);
	if (tp->lost_count)
		return true;
	if (tcp_dupack_count(tp) > tp->reorder_degree)
		return true;
	if (flight_too_small_for_more_duplicates(sk))
		return true;
	if (thin_stream_recovers(sk))
		return true;
	if (early_retransmit_applies(sk))
		return tcp_early_retransmit_due(sk, flags);
	return false;
}

} // namespace kernel
