// Early retransmission for short flights: fewer than three duplicates can arrive, so a
// SACKed segment above the first one is enough, after a short wait for reordering (a
// quarter of the smoothed RTT) that the retransmit timer's early-retransmit event keeps.
#include <kernel/time/jiffies.h>

#include "recovery_internal.h"

namespace kernel {

namespace {

constexpr u32 EARLY_RETRANS_MIN_DELAY = 1;	// 2 ms rounded up to jiffies

// tcp_early_retrans: 1 at once, 2 and 3 after the delay.
bool
early_retransmit_waits(const tcp_connection *tp, int flags)
{
	const int mode = tcp_settings().sysctl_tcp_early_retrans;
	return (mode == 2 || mode == 3) && !(flags & FLAG_ECE) && tp->srtt;
}

} // namespace

bool
tcp_early_retransmit_due(sock *sk, int flags)
{
	const tcp_connection *tp = tcp_sk(sk);
	if (!early_retransmit_waits(tp, flags))
		return true;
	// srtt is µs << 3: a quarter of it, in jiffies of 10 ms.
	u32 delay = (tp->srtt >> 5) / 10000u;
	if (delay < EARLY_RETRANS_MIN_DELAY)
		delay = EARLY_RETRANS_MIN_DELAY;
	inet_connection_sock *icsk = inet_csk(sk);
	if (!time_after(icsk->event_timeout, jiffies + delay))
		return true;
	inet_csk_reset_xmit_timer(sk, ICSK_TIME_EARLY_RETRANS, delay, TCP_RTO_MAX);
	return false;
}

void
tcp_early_retransmit_fire(sock *sk) REQUIRES(sk->lock)
{
	tcp_rto_rearm_check(sk);
	if (!tcp_sk(sk)->early_rexmit_on)
		return;
	tcp_begin_fast_recovery(sk, false);
	tcp_scoreboard_mark_lost(sk, true);
	tcp_retransmit_lost_segments(sk);
}

} // namespace kernel
