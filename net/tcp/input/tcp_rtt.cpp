// The round-trip estimator and the retransmission timeout: smoothed RTT and its deviation
// in scaled microseconds, the variation term that only shrinks once per RTT, and the choice
// of the one sample an acknowledgement yields (Karn: never from retransmitted data).
#include <kernel/net/tcp/tcp.h>
#include <kernel/time/jiffies.h>
#include <kernel/time/time.h>

#include "input_internal.h"

namespace kernel {

long
tcp_rto_min(const sock *sk)
{
	const dst *route = sk->dst_cache;
	if (route && (dst_metric_raw(route, RTAX_LOCK) & (1u << RTAX_RTO_MIN))) {
		const long rto_min = static_cast<long>(msecs_to_jiffies(dst_metric_raw(route, RTAX_RTO_MIN)));
		if (rto_min > 0)
			return rto_min;
	}
	return TCP_RTO_MIN;
}

static u32
tcp_rto_min_us(const sock *sk)
{
	return jiffies_to_usecs(static_cast<unsigned long>(tcp_rto_min(sk)));
}

void
tcp_srtt_sample(sock *sk, long m)
{
	tcp_connection *tp = tcp_sk(sk);
	long srtt = static_cast<long>(tp->srtt);

	if (srtt != 0) {
		m -= srtt >> 3;
		srtt += m;
		if (m < 0) {
			m = -m;
			m -= static_cast<long>(tp->rtt_dev >> 2);
			// A falling RTT moves the deviation with gain 1/32, so the timeout does not
			// grow while the path gets faster.
			if (m > 0)
				m >>= 3;
		} else {
			m -= static_cast<long>(tp->rtt_dev >> 2);
		}
		tp->rtt_dev = static_cast<u32>(static_cast<long>(tp->rtt_dev) + m);
		if (tp->rtt_dev > tp->rtt_dev_max) {
			tp->rtt_dev_max = tp->rtt_dev;
			if (tp->rtt_dev_max > tp->rttvar)
				tp->rttvar = tp->rtt_dev_max;
		}
		if (after(tp->snd_una, tp->rttvar_seq)) {
			if (tp->rtt_dev_max < tp->rttvar)
				tp->rttvar -= (tp->rttvar - tp->rtt_dev_max) >> 2;
			tp->rttvar_seq = tp->snd_nxt;
			tp->rtt_dev_max = tcp_rto_min_us(sk);
		}
	} else {
		srtt = m << 3;
		tp->rtt_dev = static_cast<u32>(m << 1);
		tp->rttvar = tp->rtt_dev > tcp_rto_min_us(sk) ? tp->rtt_dev : tcp_rto_min_us(sk);
		tp->rtt_dev_max = tp->rttvar;
		tp->rttvar_seq = tp->snd_nxt;
	}
	tp->srtt = srtt > 1 ? static_cast<u32>(srtt) : 1;
}

void
tcp_rto_recompute(sock *sk)
{
	const tcp_connection *tp = tcp_sk(sk);
	const u32 us = (tp->srtt >> 3) + tp->rttvar;
	unsigned long rto = (static_cast<unsigned long>(us) + 9999) / 10000;
	inet_csk(sk)->rto = rto < TCP_RTO_MAX ? rto : TCP_RTO_MAX;
}

bool
tcp_rtt_update(sock *sk, int ack_flags, long seq_rtt_us, long sack_rtt_us)
{
	tcp_connection *tp = tcp_sk(sk);

	if (ack_flags & FLAG_RETRANS_DATA_ACKED)
		seq_rtt_us = -1;
	if (seq_rtt_us < 0)
		seq_rtt_us = sack_rtt_us;
	// Only echoes of segments that advance the left edge measure the path.
	if (seq_rtt_us < 0 && tp->peer_opts.ts_seen && tp->peer_opts.ts_ecr_in &&
	    (ack_flags & FLAG_ACKED))
		seq_rtt_us = static_cast<long>(jiffies_to_usecs(
			static_cast<u32>(tcp_time_stamp()) - tp->peer_opts.ts_ecr_in));
	if (seq_rtt_us < 0)
		return false;

	tcp_srtt_sample(sk, seq_rtt_us);
	tcp_rto_recompute(sk);
	inet_csk(sk)->rto_shift = 0;
	return true;
}

long
tcp_send_time_delta_us(u32 now_us, u32 now_jiffies, u32 then_us, u32 then_jiffies)
{
	const s32 delta_us = static_cast<s32>(now_us - then_us);
	const u32 delta_jiffies = now_jiffies - then_jiffies;
	if (delta_us <= 0 || delta_jiffies >= 214748)
		return static_cast<long>(jiffies_to_usecs(delta_jiffies));
	return static_cast<long>(delta_us);
}

} // namespace kernel
