// The reordering metric: how many segments the network may deliver out of order before a
// hole counts as a loss. Seeing reordering turns off the heuristics that assume none.
#include "sack_internal.h"

namespace kernel {

constexpr u32 TCP_MAX_REORDERING = 127;

void
tcp_fack_off(tcp_connection *tp)
{
	// FACK's loss hint counts forward positions, which mean nothing without FACK.
	if (tcp_is_fack(tp))
		tp->lost_hint = nullptr;
	tp->peer_opts.sack_on &= ~TCP_FACK_ENABLED;
}

static net_ext_stat
tcp_reordering_event(const tcp_connection *tp)
{
	if (tcp_is_reno(tp))
		return NET_EXT_TCP_RENO_REORDER;
	return tcp_is_fack(tp) ? NET_EXT_TCP_FACK_REORDER : NET_EXT_TCP_SACK_REORDER;
}

void
tcp_reordering_raise_counted(sock *sk, u32 metric, net_ext_stat event)
{
	tcp_connection *tp = tcp_sk(sk);
	if (metric > tp->reorder_degree) {
		const u32 degree = metric < TCP_MAX_REORDERING ? metric : TCP_MAX_REORDERING;
		tp->reorder_degree = static_cast<u8>(degree);
		tcp_count_ext(sk, event);
		tcp_fack_off(tp);
	}
	if (metric > 0)
		tp->early_rexmit_on = 0;
}

void
tcp_reordering_raise(sock *sk, u32 metric)
{
	tcp_reordering_raise_counted(sk, metric, tcp_reordering_event(tcp_sk(sk)));
}

} // namespace kernel
