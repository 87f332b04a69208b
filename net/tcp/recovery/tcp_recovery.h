// Loss recovery and the SACK scoreboard: what ACK processing, the retransmission timer and
// path-MTU handling call when an acknowledgement or a timeout may signal loss.
#pragma once

#include <kernel/net/tcp/tcp.h>
#include <kernel/types.h>

namespace kernel {

struct sock;
struct sk_buff;
struct tcp_connection;
enum net_ext_stat : unsigned;

// Without SACK, duplicate ACKs stand in for SACKed segments (Reno); FACK counts every
// segment below the highest SACKed one as gone from the network.
inline bool
tcp_is_reno(const tcp_connection *tp)
{
	return !(tp->peer_opts.sack_on & TCP_SACK_SEEN);
}

inline bool
tcp_is_fack(const tcp_connection *tp)
{
	return tp->peer_opts.sack_on & TCP_FACK_ENABLED;
}

// The sequence of highest_sacked: what lies above everything the peer has SACKed.
inline u32
tcp_highest_sack_seq(const tcp_connection *tp)
{
	if (!tp->sacked_count)
		return tp->snd_una;
	return tp->highest_sacked ? TCP_SKB_CB(tp->highest_sacked)->seq : tp->snd_nxt;
}

// Congestion state changes: the congestion control hears of it first.
void tcp_set_cong_state(sock *sk, u8 state);

// The state machine step for a dubious ACK (duplicate, SACKing, or in a state other than
// open); acked is the segments this ACK acknowledged, prior_unsacked the segments in flight
// and not SACKed before it; flags are the ACK's FLAG_* bits.
void tcp_recovery_state_step(sock *sk, u32 acked, u32 prior_unsacked, bool is_dup, int flags)
	REQUIRES(sk->lock);

// A window reduction for ECN or local congestion, that cannot be undone; enters CWR.
void tcp_start_cwr(sock *sk);

// The retransmission timeout's entry into the loss state.
void tcp_begin_loss_state(sock *sk) REQUIRES(sk->lock);

// The retransmit timer fired with its early-retransmit event.
void tcp_early_retransmit_fire(sock *sk) REQUIRES(sk->lock);

// An ACK while a tail-loss probe's end sequence is set.
void tcp_loss_probe_ack_check(sock *sk, u32 ack, int flags);

// After the path MTU fell: what was sent larger than the MSS is resent at once, as lost.
void tcp_simple_retransmit(sock *sk) REQUIRES(sk->lock);

// The threshold a reduction starts from: ssthresh in CWR or recovery, else at least three
// quarters of cwnd.
[[nodiscard]] u32 tcp_current_ssthresh(const sock *sk);

// The SACK blocks of an ACK tagged into the write queue; returns FLAG_* bits and the first
// SACK RTT sample in microseconds (-1 when none).
[[nodiscard]] int tcp_sack_scoreboard_update(sock *sk, const sk_buff *ack_skb, u32 prior_una,
					     long *sack_rtt_us) REQUIRES(sk->lock);
void tcp_mark_segment_lost(tcp_connection *tp, sk_buff *skb);
void tcp_reordering_raise(sock *sk, u32 metric);
// The same with the event counted as given (reordering that timestamps proved).
void tcp_reordering_raise_counted(sock *sk, u32 metric, net_ext_stat event);
void tcp_fack_off(tcp_connection *tp);
// Reno's duplicate-ACK accounting without SACK.
void tcp_reno_sacked_limit(sock *sk, u32 addend);
void tcp_reno_dupack_count(sock *sk);

} // namespace kernel
