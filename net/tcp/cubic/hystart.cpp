// HyStart: leaves slow start before the first loss when the path looks full. A round
// lasts from the segment sent next at its start until it is acknowledged. Two signs end
// slow start: the ACKs of one closely spaced train spanning more than half the minimum
// RTT, or a round whose smallest of its first delay samples exceeds the minimum RTT by a
// margin (RTT/16, kept between 4 and 16 ms).
//
// Its clock is wall-clock milliseconds; times are compared by the sign of their 32-bit
// difference, so a clock set back finds no exit.
#include <kernel/net/tcp/tcp.h>
#include <kernel/time/timekeeping.h>
#include <lib/div64.h>
#include "cubic_internal.h"

namespace kernel {

namespace {

// The delay margin in 1/8 ms: 4 to 16 ms.
constexpr u32 delay_margin_low = 4 << 3;
constexpr u32 delay_margin_high = 16 << 3;

u32
delay_margin(u32 min_delay)
{
	const u32 margin = min_delay >> 4;
	if (margin < delay_margin_low)
		return delay_margin_low;
	return margin > delay_margin_high ? delay_margin_high : margin;
}

void
check_ack_train(cubic_state *ca, u32 now)
{
	if (s32(now - ca->train_last_ack) > cubic_params.hystart_ack_delta)
		return;
	ca->train_last_ack = now;
	// min_delay / 16: half the minimum RTT in milliseconds.
	if (s32(now - ca->round_begin) > s32(ca->min_delay >> 4))
		ca->exit_found |= CUBIC_HYSTART_ACK_TRAIN;
}

void
check_delay(cubic_state *ca, u32 delay)
{
	if (ca->rtt_samples < CUBIC_HYSTART_MIN_SAMPLES) {
		if (ca->round_min_rtt == 0 || ca->round_min_rtt > delay)
			ca->round_min_rtt = delay;
		ca->rtt_samples++;
	} else if (ca->round_min_rtt > ca->min_delay + delay_margin(ca->min_delay)) {
		ca->exit_found |= CUBIC_HYSTART_DELAY;
	}
}

} // namespace

u32
cubic_clock_ms()
{
	return u32(div_u64(u64(ktime_get_real()), 1000000));
}

void
cubic_round_reset(sock *sk)
{
	cubic_state *ca = cubic_ca(sk);
	ca->round_begin = ca->train_last_ack = cubic_clock_ms();
	ca->round_end_seq = tcp_sk(sk)->snd_nxt;
	ca->round_min_rtt = 0;
	ca->rtt_samples = 0;
}

void
cubic_hystart_update(sock *sk, u32 delay)
{
	cubic_state *ca = cubic_ca(sk);
	const auto detect = u8(cubic_params.hystart_detect);
	if (ca->exit_found & detect)
		return;
	check_ack_train(ca, cubic_clock_ms());
	check_delay(ca, delay);
	if (ca->exit_found & detect) {
		tcp_connection *tp = tcp_sk(sk);
		tp->ssthresh = tp->cwnd;
	}
}

} // namespace kernel
