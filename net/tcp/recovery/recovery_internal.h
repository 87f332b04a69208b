// What the files of loss recovery share: the counts the state machine reasons with, the
// warnings of its consistency checks, and the steps one file offers another. Everything
// here runs under the socket lock, from ACK processing or the retransmit timer's work.
#pragma once

#include <kernel/printk/bug.h>

#include "../input/input_internal.h"
#include "../output/tcp_output_local.h"

// A broken counter invariant: warn, and let the caller repair it.
#define TCP_RECOVERY_WARN_ON(cond)                                                          \
	((cond) ? (::kernel::warn_slowpath_null("net/tcp/recovery", __LINE__), true) : false)

namespace kernel {

// ---- Modes, counts and clocks ----

inline u8
tcp_cong_state_of(const sock *sk)
{
	return inet_csk(sk)->cong_state;
}

inline u32
tcp_left_out(const tcp_connection *tp)
{
	return tp->sacked_count + tp->lost_count;
}

// The duplicate-ACK count the three-duplicates rule compares with the reordering degree.
inline u32
tcp_dupack_count(const tcp_connection *tp)
{
	return tcp_is_fack(tp) ? tp->fack_count : tp->sacked_count + 1;
}

// How far beyond the first hole the peer has seen data.
inline u32
tcp_forward_count(const tcp_connection *tp)
{
	return tcp_is_reno(tp) ? tp->sacked_count + 1 : tp->fack_count;
}

// The acknowledged data left before the first retransmission of the episode: the
// retransmission was not needed.
inline bool
tcp_delayed_packet_proof(const tcp_connection *tp)
{
	if (!tp->rexmit_time)
		return true;
	const tcp_peer_opts &o = tp->peer_opts;
	return o.ts_seen && o.ts_ecr_in && before(o.ts_ecr_in, tp->rexmit_time);
}

inline bool
tcp_may_undo(const tcp_connection *tp)
{
	return tp->undo_seq && (!tp->undo_count || tcp_delayed_packet_proof(tp));
}

inline bool
tcp_head_ever_retransmitted(sock *sk)
{
	const sk_buff *head = skb_peek(&sk->write_queue);
	return head && (TCP_SKB_CB(head)->sack_tags & TCPCB_EVER_RETRANS);
}

inline bool
tcp_any_rexmit_outstanding(sock *sk)
{
	return tcp_sk(sk)->rexmit_in_flight || tcp_head_ever_retransmitted(sk);
}

// The queued segment after skb that has been sent, or null at the send head.
inline sk_buff *
tcp_next_sent(const sock *sk, const sk_buff *skb) REQUIRES(sk->lock)
{
	if (tcp_write_queue_is_tail(sk, skb) || skb->next == sk->send_head)
		return nullptr;
	return skb->next;
}

// The first sent segment, or null when nothing was sent.
inline sk_buff *
tcp_first_sent(sock *sk) REQUIRES(sk->lock)
{
	sk_buff *head = skb_peek(&sk->write_queue);
	return head == sk->send_head ? nullptr : head;
}

// ---- Between the files of this folder ----

// tcp_cong_state.cpp: starting, ending and settling a reduction.
void tcp_begin_reduction(sock *sk);
void tcp_end_reduction(sock *sk);
void tcp_settle_open_or_disorder(sock *sk);
void tcp_begin_fast_recovery(sock *sk, bool ece);

// tcp_recovery_time.cpp: whether loss is shown clearly enough to start recovery now.
[[nodiscard]] bool tcp_time_to_recover(sock *sk, int flags) REQUIRES(sk->lock);
// tcp_early_retransmit.cpp: false when the early retransmission was put off by the timer.
[[nodiscard]] bool tcp_early_retransmit_due(sock *sk, int flags);

// tcp_mark_lost_from_head.cpp
void tcp_scoreboard_mark_lost(sock *sk, bool fast_rexmit) REQUIRES(sk->lock);

// tcp_prr.cpp
void tcp_prr_cwnd_update(sock *sk, u32 prior_unsacked, bool fast_rexmit);

// tcp_undo.cpp: each attempt returns whether it ended the ACK's processing.
[[nodiscard]] bool tcp_recovery_undo_attempt(sock *sk) REQUIRES(sk->lock);
[[nodiscard]] bool tcp_dsack_undo_attempt(sock *sk) REQUIRES(sk->lock);
[[nodiscard]] bool tcp_partial_undo_attempt(sock *sk, u32 acked, u32 prior_unsacked)
	REQUIRES(sk->lock);
[[nodiscard]] bool tcp_loss_undo_attempt(sock *sk, bool frto_proof) REQUIRES(sk->lock);

// tcp_loss_state.cpp, tcp_frto.cpp: an ACK in the loss state.
void tcp_loss_state_ack(sock *sk, int flags, bool is_dup) REQUIRES(sk->lock);
// over: snd_una reached the end of the episode; true when the ACK needs nothing more.
[[nodiscard]] bool tcp_frto_ack(sock *sk, int flags, bool is_dup, bool over) REQUIRES(sk->lock);

} // namespace kernel
