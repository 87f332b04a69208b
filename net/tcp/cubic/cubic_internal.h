// CUBIC's pieces shared by its files and its self-test: the per-connection state kept in
// cong_private, the "tcp_cubic." parameters, the constants derived from them at
// registration, the cube root, and HyStart's round and sample handling.
//
// Every function here runs for one sock, owned or under its bottom-half lock.
#pragma once

#include <kernel/net/tcp/inet_connection_sock.h>
#include <kernel/types.h>

namespace kernel {

struct sock;
struct tcp_congestion_control;

// Windows in segments; times in jiffies unless a field says otherwise.
struct cubic_state {
	u32 ack_per_inc;	// ACKs per one-segment increase of cwnd
	u32 w_max;		// window at the last loss: the cubic's plateau
	u32 cwnd_at_loss;	// for undo
	u32 prev_cwnd;		// cwnd at the last growth computation
	u32 prev_time;
	u32 origin;		// window at the inflection point
	u32 k_time;		// epoch start to the inflection point, 1/1024 s
	u32 min_delay;		// smallest RTT seen, 1/8 ms
	u32 epoch;		// start of the growth epoch; 0 = none
	u32 acks_in_epoch;	// for the Reno estimate
	u32 reno_cwnd;
	u16 ack_ratio;		// segments per ACK, times 16
	u8 rtt_samples;		// delay samples of this round
	u8 exit_found;		// CUBIC_HYSTART_*
	u32 round_begin;	// wall-clock ms
	u32 round_end_seq;	// an ACK beyond it ends the round
	u32 train_last_ack;	// wall-clock ms
	u32 round_min_rtt;	// 1/8 ms
};
static_assert(sizeof(cubic_state) <= sizeof(inet_connection_sock::cong_private));

// cubic_state::exit_found, and the bits of the hystart_detect parameter.
constexpr u8 CUBIC_HYSTART_ACK_TRAIN = 0x1;
constexpr u8 CUBIC_HYSTART_DELAY = 0x2;

// Delay samples a round takes before it judges the delay.
constexpr u8 CUBIC_HYSTART_MIN_SAMPLES = 8;

inline cubic_state *
cubic_ca(sock *sk)
{
	return static_cast<cubic_state *>(inet_csk_ca(sk));
}

// The "tcp_cubic." parameters: set on the command line, read and (most) written under
// /sys/module/tcp_cubic/parameters. Read without locking; a change counts from the next use.
struct cubic_parameters {
	int fast_convergence;
	int beta;		// 1/1024
	int initial_ssthresh;
	int bic_scale;		// 1/1024, relative to a 100 ms RTT
	int tcp_friendliness;
	int hystart;
	int hystart_detect;
	int hystart_low_window;
	int hystart_ack_delta;	// ms
};
extern cubic_parameters cubic_params;

// Computed once from beta and bic_scale when CUBIC registers.
struct cubic_constants {
	u32 beta_scale;		// 8 (1024 + beta) / 3 / (1024 - beta)
	u32 cube_rtt_scale;	// bic_scale * 10
	u64 cube_factor;	// 2^40 / cube_rtt_scale
	u64 cube_limit;		// the largest cube cube_rtt_scale can multiply in 64 bits
};
extern cubic_constants cubic_derived;

extern tcp_congestion_control tcp_cubic;

// Cube root by a seed table and one Newton step: within one of the exact root below 2^27,
// within 0.16 % above.
[[nodiscard]] u32 cubic_root(u64 a);

// HyStart's clock: wall-clock milliseconds.
[[nodiscard]] u32 cubic_clock_ms();
// Starts a HyStart round at the next segment to send.
void cubic_round_reset(sock *sk);
// One delay sample (1/8 ms) in slow start; ends slow start when the path looks full.
void cubic_hystart_update(sock *sk, u32 delay);

} // namespace kernel
