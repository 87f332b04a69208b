// The receive side offered to the rest of TCP: the state machine, ACK processing, the RTT
// estimator and receive queueing.
#pragma once

#include <kernel/net/core/skbuff.h>
#include <kernel/net/tcp/tcp.h>
#include <kernel/types.h>

namespace kernel {

struct sk_buff;
struct sock;
struct tcphdr;
struct tcp_connection;
struct dst;

// What one acknowledgement did, collected while it is processed.
enum ack_flags : int {
	FLAG_DATA = 0x0001,			// the segment carries payload, SYN or FIN
	FLAG_WIN_UPDATE = 0x0002,
	FLAG_DATA_ACKED = 0x0004,
	FLAG_RETRANS_DATA_ACKED = 0x0008,
	FLAG_SYN_ACKED = 0x0010,
	FLAG_DATA_SACKED = 0x0020,
	FLAG_ECE = 0x0040,
	FLAG_SLOW_PATH = 0x0100,
	FLAG_ORIG_SACK_ACKED = 0x0200,
	FLAG_SND_UNA_ADVANCED = 0x0400,
	FLAG_DSACKING_ACK = 0x0800,
	FLAG_SACK_RENEGING = 0x2000,
	FLAG_UPDATE_TS_RECENT = 0x4000,
	FLAG_ACKED = FLAG_DATA_ACKED | FLAG_SYN_ACKED,
	FLAG_NOT_DUP = FLAG_DATA | FLAG_WIN_UPDATE | FLAG_ACKED,
	FLAG_CA_ALERT = FLAG_DATA_SACKED | FLAG_ECE,
	FLAG_FORWARD_PROGRESS = FLAG_ACKED | FLAG_DATA_SACKED,
};

// Whether a segment of these parsed options fails the PAWS test against the kept echo and
// its time (seconds); rst is the segment's RST flag.
[[nodiscard]] bool tcp_paws_reject(const tcp_peer_opts *opts, u32 stored_echo, long stored_at,
				   bool rst);
// Whether [seq, end_seq) meets the window [start, start + wnd).
[[nodiscard]] inline bool
tcp_in_window(u32 seq, u32 end_seq, u32 start, u32 wnd)
{
	if (seq == start)
		return true;
	if (after(end_seq, start) && before(seq, start + wnd))
		return true;
	return seq == start + wnd && seq == end_seq;
}

void tcp_rcv_established(sock *sk, sk_buff *skb, const tcphdr *th, unsigned len)
	REQUIRES(bh_off, sk->lock);
// 0: consumed; 1: the caller answers with a reset and frees the segment.
int tcp_rcv_state_process(sock *sk, sk_buff *skb, const tcphdr *th, unsigned len)
	REQUIRES(sk->lock, bh_off);
void tcp_peer_reset(sock *sk) REQUIRES(sk->lock);
void tcp_fin(sock *sk) REQUIRES(sk->lock);
void tcp_active_open_complete(sock *sk, sk_buff *skb) REQUIRES(sk->lock);
void tcp_challenge_ack(sock *sk) REQUIRES(sk->lock);
// The checks of a synchronised segment; false: it was answered as needed and freed.
[[nodiscard]] bool tcp_segment_acceptable(sock *sk, sk_buff *skb, const tcphdr *th,
					  bool syn_is_error) REQUIRES(sk->lock);
void tcp_urgent_process(sock *sk, sk_buff *skb, const tcphdr *th);
// The immediate ACK of an unacceptable or duplicate segment.
void tcp_dup_ack_reply(sock *sk, const sk_buff *skb) REQUIRES(sk->lock);
// Completes and checks the checksum of a segment whose sum is still open: non-zero when it
// is wrong.
[[nodiscard]] int tcp_complete_checksum_user(sock *sk, sk_buff *skb) REQUIRES(bh_off);
// Completes and checks the checksum: non-zero when it is wrong. A segment already summed
// (by the device, or its sum known good) costs no call.
[[nodiscard]] inline int
tcp_verify_checksum_user(sock *sk, sk_buff *skb) REQUIRES(bh_off)
{
	if (skb->ip_summed == CSUM_UNNECESSARY || skb->ip_summed == CSUM_PARTIAL ||
	    skb->csum_verified)
		return 0;
	return tcp_complete_checksum_user(sk, skb);
}
// Switches the fast path on when nothing makes its shortcuts wrong (urgent data, holes,
// a closed window, memory over the buffer).
void tcp_fast_path_check(sock *sk) REQUIRES(sk->lock);
// The prediction word for the current send window.
void tcp_fast_path_on(tcp_connection *tp);

// 1 processed, 0 an old ACK used only for its SACK blocks, -1 an ACK of unsent data or a
// challenged very old one (the caller drops the segment). flags: FLAG_SLOW_PATH and
// FLAG_UPDATE_TS_RECENT.
[[nodiscard]] int tcp_ack_segment_process(sock *sk, const sk_buff *skb, int flags)
	REQUIRES(sk->lock);
// Whether a segment with this ack, seq and window may update the send window.
[[nodiscard]] bool tcp_may_update_window(const tcp_connection *tp, u32 ack, u32 seq, u32 nwin);
void tcp_pacing_rate_refresh(sock *sk) REQUIRES(sk->lock);
void tcp_reduce_to_cwr(sock *sk);
void tcp_rto_rearm_check(sock *sk);
u32 tcp_initial_cwnd(const tcp_connection *tp, const dst *route);
void tcp_retrans_counters_reset(tcp_connection *tp);
void tcp_srtt_sample(sock *sk, long sample_us);
// The least RTO in jiffies: the route's locked minimum, else 200 ms.
[[nodiscard]] long tcp_rto_min(const sock *sk);

void tcp_initialize_rcv_mss(sock *sk);
void tcp_buffers_init(sock *sk) REQUIRES(sk->lock);
void tcp_rcvbuf_autotune(sock *sk) REQUIRES(sk->lock);
void tcp_segment_data_queue(sock *sk, sk_buff *skb) REQUIRES(bh_off, sk->lock);
// Appends in order after stripping hdrlen bytes: 1 merged into the tail (the caller frees
// the buffer with kfree_skb_partial(skb, *stolen)), 0 appended.
[[nodiscard]] int tcp_append_in_order(sock *sk, sk_buff *skb, unsigned hdrlen, bool *stolen);
[[nodiscard]] bool tcp_merge_into_tail(sock *sk, sk_buff *tail, sk_buff *skb, bool *stolen);
// 0 admitted, -1 the segment must be dropped.
[[nodiscard]] int tcp_rcv_memory_admit(sock *sk, sk_buff *skb, unsigned size) REQUIRES(sk->lock);
void tcp_note_data_arrival(sock *sk, sk_buff *skb) REQUIRES(sk->lock);
// Sends the ACK now or schedules the delayed one; ofo_counts: a hole asks for it now.
void tcp_ack_now_or_later(sock *sk, bool ofo_counts) REQUIRES(sk->lock);
void tcp_enter_quickack_mode(sock *sk);
void tcp_rcv_ssthresh_grow(sock *sk, const sk_buff *skb) REQUIRES(sk->lock);
void tcp_grow_send_buffer(sock *sk) REQUIRES(sk->lock);
void tcp_ecn_note_ce(sock *sk, const sk_buff *skb);
void tcp_dsack_record(sock *sk, u32 start, u32 end);
void tcp_dsack_widen(sock *sk, u32 start, u32 end);
// The window offered for space bytes of buffer (tcp_adv_win_scale).
[[nodiscard]] int tcp_win_from_space(int space);
void tcp_write_space_check(sock *sk) REQUIRES(sk->lock);
bool tcp_ooo_queue_drop_all(sock *sk) REQUIRES(sk->lock);

} // namespace kernel
