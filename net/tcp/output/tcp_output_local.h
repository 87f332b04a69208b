// What the files of TCP's sending side share beyond <kernel/net/tcp_output.h>: the option
// sets of each kind of segment, the window field, the pieces of the send loop, queue
// surgery on buffers, and the give-up arithmetic of the timers.
#pragma once

#include <kernel/mm/gfp.h>
#include <kernel/net/core/skb_queue.h>
#include <kernel/net/tcp/tcp.h>
#include <kernel/types.h>

#include "../recovery/tcp_recovery.h"
#include "tcp_output.h"
#include "tcp_timer.h"
#include "../tcp_cong.h"

namespace kernel {

template <typename T>
constexpr T
min_of(T a, T b)
{
	return b < a ? b : a;
}

template <typename T>
constexpr T
max_of(T a, T b)
{
	return a < b ? b : a;
}

// The option set of a SYN (active open and its retransmissions), of a SYN-ACK, and of any
// other segment (skb null: sizes only); each returns the option bytes.
unsigned tcp_syn_options(sock *sk, sk_buff *skb, tcp_out_opts *opts);
unsigned tcp_synack_options(const sock *listener, request_sock *req, unsigned mss,
			    u32 ts_val, tcp_out_opts *opts, tcp_fastopen_cookie *cookie);
unsigned tcp_established_options(sock *sk, sk_buff *skb, tcp_out_opts *opts);
// The part of a buffer of x bytes offered as window.
[[nodiscard]] int tcp_window_from_space(int x);
// The window field of a non-SYN segment; never takes back what was offered.
[[nodiscard]] u16 tcp_select_window(sock *sk) REQUIRES(sk->lock);

// Whether the Nagle and cork rules let skb go now.
[[nodiscard]] bool tcp_nagle_allows(const tcp_connection *tp, const sk_buff *skb,
				    unsigned mss, int nagle);
void tcp_seg_set_tso_count(const sock *sk, sk_buff *skb, unsigned mss);
unsigned tcp_seg_tso_count(const sock *sk, sk_buff *skb, unsigned mss);
// 0, -EINVAL or -ENOMEM.
[[nodiscard]] int tcp_split_segment(sock *sk, sk_buff *skb, u32 len, unsigned mss, gfp_t gfp)
	REQUIRES(sk->lock);
void tcp_seg_count_adjust(sock *sk, const sk_buff *skb, int decrement);
void tcp_note_new_data_sent(sock *sk, sk_buff *skb) REQUIRES(sk->lock);
void tcp_small_queue_resume(sock *sk) REQUIRES(sk->lock);
int tcp_send_probe_segment(sock *sk, bool urgent) REQUIRES(sk->lock);

// 0, -EAGAIN, -EBUSY, -ENOMEM, -EHOSTUNREACH, -ENOBUFS or the sender's error.
[[nodiscard]] int tcp_resend_segment(sock *sk, sk_buff *skb) REQUIRES(sk->lock);
// The previous transmission of skb is still below TCP (its clone not yet freed).
[[nodiscard]] bool tcp_seg_still_queued_locally(sock *sk, const sk_buff *skb);
void tcp_queue_syn_segment(sock *sk, sk_buff *skb) REQUIRES(sk->lock);
// A header-only buffer of MAX_TCP_HEADER bytes set up as a control segment at seq.
void tcp_init_control_segment(sk_buff *skb, u32 seq, u8 flags);
// The sequence number control segments carry: snd_nxt, or the window end before it.
[[nodiscard]] u32 tcp_acceptable_seq(const sock *sk);

// The time the backed-off retries up to boundary take from a first RTO of 1 s (SYN rules)
// or 200 ms, in jiffies.
[[nodiscard]] u32 tcp_retries_span(unsigned boundary, bool syn_rules);
[[nodiscard]] bool tcp_retries_expired(sock *sk, unsigned boundary, unsigned timeout,
				       bool syn_rules);
void tcp_abort_on_timeout(sock *sk) REQUIRES(sk->lock);

// A send buffer with MAX_TCP_HEADER of headroom and size bytes of room, its memory
// scheduled on the sock but not yet charged; null when none. Its queue charge and release:
[[nodiscard]] sk_buff *tcp_alloc_queue_segment(sock *sk, unsigned size, gfp_t gfp)
	REQUIRES(sk->lock);
void tcp_charge_queued(sock *sk, sk_buff *skb) REQUIRES(sk->lock);

inline void
tcp_write_queue_append(sock *sk, sk_buff *skb) REQUIRES(sk->lock)
{
	sk_buff *head = skb_queue_as_skb(&sk->write_queue);
	__skb_insert(skb, head->prev, head, &sk->write_queue);
	if (!sk->send_head)
		sk->send_head = skb;
}

inline bool
tcp_write_queue_is_tail(const sock *sk, const sk_buff *skb)
{
	return skb->next == reinterpret_cast<const sk_buff *>(&sk->write_queue);
}

// The queue's next buffer; null after the tail.
inline sk_buff *
tcp_write_queue_next(const sock *sk, sk_buff *skb)
{
	return tcp_write_queue_is_tail(sk, skb) ? nullptr : skb->next;
}

// tcp_connection::tsq_bits: a FIN found no memory and the probe timer retries it.
constexpr u32 TCP_FIN_WAITS_FOR_MEMORY = 6;
[[nodiscard]] bool tcp_fin_waits_for_memory(const sock *sk);
// Allocation failures tests inject into the FIN's buffer (0 in normal running).
extern int tcp_fin_alloc_failures;
void tcp_count_synack_retransmit(sock *sk, request_sock *req);

// Path-MTU probing (tcp_mtu_probe.cpp): a probe from the send head when the search allows
// one: -1 none (send normally), 0 send nothing now, 1 the probe left. The black-hole check
// runs when retransmissions have gone unanswered for tcp_retries1.
[[nodiscard]] int tcp_mtu_probe(sock *sk) REQUIRES(sk->lock);
void tcp_mtu_probe_blackhole_check(sock *sk);

// Where a file warns once about a broken invariant.
void tcp_output_warn_once(bool *warned, int line);

inline void
tcp_cong_event(sock *sk, int event)
{
	const tcp_congestion_control *ca = inet_csk(sk)->cong_ops;
	if (ca && ca->on_event)
		ca->on_event(sk, event);
}

inline bool
tcp_cong_wants_ecn(const sock *sk)
{
	const tcp_congestion_control *ca = inet_csk(sk)->cong_ops;
	return ca && (ca->flags & TCP_CONG_NEEDS_ECN);
}

// ECT(0) in the TOS byte of what the sock sends.
inline void
tcp_set_ect0(sock *sk)
{
	inet_sk(sk)->type_of_service = static_cast<u8>((inet_sk(sk)->type_of_service & ~3) | 2);
}

inline u32
tcp_packets_in_network(const tcp_connection *tp)
{
	return tp->in_flight + tp->rexmit_in_flight - tp->sacked_count - tp->lost_count;
}

inline u32
tcp_window_end(const tcp_connection *tp)
{
	return tp->snd_una + tp->snd_wnd;
}

} // namespace kernel
