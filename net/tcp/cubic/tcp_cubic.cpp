// CUBIC, the default congestion control: after a loss the window follows a cubic of the
// time since the epoch began, flat around the window at that loss (w_max) and steep away
// from it, never slower than the Reno window the same ACKs would have grown; slow start
// ends early through HyStart.
//
// Time runs in 1/1024 s for the curve, so that with the scale constants below the cube of
// an offset and the window agree after a 40-bit shift.
#include <kernel/init/initcall.h>
#include <kernel/net/tcp/inet_connection_sock.h>
#include <kernel/net/tcp/tcp.h>
#include <kernel/time/jiffies.h>
#include <kernel/time/time.h>
#include <lib/compiler.h>
#include <lib/div64.h>
#include <lib/string.h>
#include <uapi/net/tcp.h>
#include "cubic_internal.h"
#include "../tcp_cong.h"

namespace kernel {

constinit cubic_constants cubic_derived = {};

namespace {

constexpr u32 beta_unit = 1024;
constexpr unsigned curve_shift = 10 + 3 * 10;	// the scale's 1/1024 and three 1/1024 s
// A window that never lost a segment grows by at most 5 % per RTT.
constexpr u32 no_loss_ack_per_inc_max = 20;
// cubic_state::ack_ratio: 16 per segment per ACK, two at the start, at most 32.
constexpr u16 ack_ratio_unit = 16;
constexpr u16 ack_ratio_initial = 2 * ack_ratio_unit;
constexpr u32 ack_ratio_limit = 32 * ack_ratio_unit;
// Delay samples this soon after an epoch began (recovery) are not trusted.
constexpr u32 delay_sample_quiet = HZ;

void
state_reset(cubic_state *ca)
{
	const u32 cwnd_at_loss = ca->cwnd_at_loss;
	memset(ca, 0, sizeof(*ca));
	ca->cwnd_at_loss = cwnd_at_loss;
	ca->ack_ratio = ack_ratio_initial;
}

void
epoch_start(cubic_state *ca, u32 cwnd, u32 now)
{
	ca->epoch = now;
	ca->acks_in_epoch = 1;
	ca->reno_cwnd = cwnd;
	if (ca->w_max <= cwnd) {
		ca->k_time = 0;
		ca->origin = cwnd;
	} else {
		ca->k_time = cubic_root(cubic_derived.cube_factor * (ca->w_max - cwnd));
		ca->origin = ca->w_max;
	}
}

// The window the curve reaches at t (1/1024 s since the epoch); 64 bits, so that neither
// the cube nor the sum wraps: a distant point saturates.
u64
curve_target(const cubic_state *ca, u64 t)
{
	const u64 offs = t < ca->k_time ? ca->k_time - t : t - ca->k_time;
	u64 delta = ~u64(0);
	if (offs < (u64(1) << 21)) {
		const u64 cube = offs * offs * offs;
		if (cube <= cubic_derived.cube_limit)
			delta = (cubic_derived.cube_rtt_scale * cube) >> curve_shift;
	}
	if (t >= ca->k_time)
		return delta > ~u64(0) - ca->origin ? ~u64(0) : ca->origin + delta;
	return delta >= ca->origin ? 0 : ca->origin - delta;
}

// Caps ack_per_inc by the Reno window: one segment per cwnd * beta_scale / 8 ACKs.
void
reno_friendliness(cubic_state *ca, u32 cwnd)
{
	u32 acks_per_segment = (cwnd * cubic_derived.beta_scale) >> 3;
	// A small beta and window would make this 0 and the loop below endless.
	if (!acks_per_segment)
		acks_per_segment = 1;
	while (ca->acks_in_epoch > acks_per_segment) {
		ca->acks_in_epoch -= acks_per_segment;
		ca->reno_cwnd++;
	}
	if (ca->reno_cwnd > cwnd) {
		const u32 reno_ack_per_inc = cwnd / (ca->reno_cwnd - cwnd);
		if (reno_ack_per_inc < ca->ack_per_inc)
			ca->ack_per_inc = reno_ack_per_inc;
	}
}

// Sets ack_per_inc for the window cwnd from the curve.
void
cubic_update(cubic_state *ca, u32 cwnd)
{
	ca->acks_in_epoch++;
	const u32 now = tcp_time_stamp();
	if (ca->prev_cwnd == cwnd && s32(now - ca->prev_time) <= s32(HZ / 32))
		return;
	ca->prev_cwnd = cwnd;
	ca->prev_time = now;
	if (!ca->epoch)
		epoch_start(ca, cwnd, now);

	// One RTT ahead: the window this ACK's data will see.
	const u64 ticks = u64(now - ca->epoch) + msecs_to_jiffies(ca->min_delay >> 3);
	const u64 target = curve_target(ca, div_u64(ticks << 10, HZ));
	if (target > cwnd) {
		const u64 gap = target - cwnd;
		ca->ack_per_inc = gap > cwnd ? 0 : cwnd / u32(gap);
	} else {
		ca->ack_per_inc = 100 * cwnd;
	}
	if (ca->w_max == 0 && ca->ack_per_inc > no_loss_ack_per_inc_max)
		ca->ack_per_inc = no_loss_ack_per_inc_max;
	if (cubic_params.tcp_friendliness)
		reno_friendliness(ca, cwnd);
	ca->ack_per_inc = (ca->ack_per_inc * ack_ratio_unit) / ca->ack_ratio;
	if (!ca->ack_per_inc)
		ca->ack_per_inc = 1;
}

void
cubic_init(sock *sk)
{
	cubic_state *ca = cubic_ca(sk);
	state_reset(ca);
	ca->cwnd_at_loss = 0;
	if (cubic_params.hystart)
		cubic_round_reset(sk);
	else if (cubic_params.initial_ssthresh)
		tcp_sk(sk)->ssthresh = u32(cubic_params.initial_ssthresh);
}

u32
cubic_ssthresh(sock *sk)
{
	const tcp_connection *tp = tcp_sk(sk);
	cubic_state *ca = cubic_ca(sk);
	const u32 beta = u32(cubic_params.beta);
	ca->epoch = 0;
	// Losing again below the last plateau: give way to newer flows by lowering it.
	if (tp->cwnd < ca->w_max && cubic_params.fast_convergence)
		ca->w_max = u32(u64(tp->cwnd) * (beta_unit + beta) / (2 * beta_unit));
	else
		ca->w_max = tp->cwnd;
	ca->cwnd_at_loss = tp->cwnd;
	const u32 reduced = u32(u64(tp->cwnd) * beta / beta_unit);
	return reduced > 2 ? reduced : 2;
}

void
cubic_cong_avoid(sock *sk, u32 ack, u32 acked)
{
	tcp_connection *tp = tcp_sk(sk);
	cubic_state *ca = cubic_ca(sk);
	if (!tcp_is_cwnd_limited(sk))
		return;
	if (tp->cwnd <= tp->ssthresh) {
		if (cubic_params.hystart && after(ack, ca->round_end_seq))
			cubic_round_reset(sk);
		tcp_slow_start(tp, acked);
		return;
	}
	cubic_update(ca, tp->cwnd);
	tcp_cong_avoid_ai(tp, ca->ack_per_inc);
}

void
cubic_state_change(sock *sk, u8 new_state)
{
	if (new_state != TCP_CA_LOSS)
		return;
	state_reset(cubic_ca(sk));
	cubic_round_reset(sk);
}

// Idle time does not count on the curve: the epoch moves forward by it.
void
cubic_on_event(sock *sk, int event)
{
	if (event != CA_EVENT_TX_START)
		return;
	cubic_state *ca = cubic_ca(sk);
	const u32 now = tcp_time_stamp();
	const s32 idle = s32(now - tcp_sk(sk)->last_send_time);
	if (!ca->epoch || idle <= 0)
		return;
	ca->epoch += u32(idle);
	if (after(ca->epoch, now))
		ca->epoch = now;
}

u32
cubic_undo_window(sock *sk)
{
	const u32 cwnd = tcp_sk(sk)->cwnd;
	const u32 at_loss = cubic_ca(sk)->cwnd_at_loss;
	return cwnd > at_loss ? cwnd : at_loss;
}

void
track_ack_ratio(cubic_state *ca, u32 segs)
{
	const u32 ratio = ca->ack_ratio - ca->ack_ratio / ack_ratio_unit + segs;
	ca->ack_ratio = u16(ratio < 1 ? 1 : ratio > ack_ratio_limit ? ack_ratio_limit : ratio);
}

void
cubic_on_acked(sock *sk, u32 segs, s32 rtt_us)
{
	const tcp_connection *tp = tcp_sk(sk);
	cubic_state *ca = cubic_ca(sk);
	if (inet_csk(sk)->cong_state == TCP_CA_OPEN)
		track_ack_ratio(ca, segs);
	if (rtt_us < 0)
		return;
	if (ca->epoch && s32(tcp_time_stamp() - ca->epoch) < s32(delay_sample_quiet))
		return;
	u32 delay = u32((u64(rtt_us) << 3) / 1000);
	if (!delay)
		delay = 1;
	if (!ca->min_delay || ca->min_delay > delay)
		ca->min_delay = delay;
	if (cubic_params.hystart && tp->cwnd <= tp->ssthresh &&
	    tp->cwnd >= u32(cubic_params.hystart_low_window))
		cubic_hystart_update(sk, delay);
}

__init int
cubic_register()
{
	const u32 beta = u32(cubic_params.beta);
	cubic_derived.beta_scale = 8 * (beta_unit + beta) / 3 / (beta_unit - beta);
	cubic_derived.cube_rtt_scale = u32(cubic_params.bic_scale) * 10;
	cubic_derived.cube_factor = div64_u64(u64(1) << curve_shift, cubic_derived.cube_rtt_scale);
	cubic_derived.cube_limit = div64_u64(~u64(0), cubic_derived.cube_rtt_scale);
	return tcp_register_congestion_control(&tcp_cubic);
}

} // namespace

constinit tcp_congestion_control tcp_cubic = {
	.list = {},
	.flags = 0,
	.init = cubic_init,
	.release = nullptr,
	.ssthresh = cubic_ssthresh,
	.cong_avoid = cubic_cong_avoid,
	.state_change = cubic_state_change,
	.on_event = cubic_on_event,
	.on_ack_flags = nullptr,
	.undo_window = cubic_undo_window,
	.on_acked = cubic_on_acked,
	.diag_info = nullptr,
	.name = "cubic",
	.owner = nullptr,
};

device_initcall(cubic_register);

} // namespace kernel
