// What the send side offers the rest of TCP: sending one segment and its options, the
// window offered, MSS from path MTU, the send loop and its probes, retransmission and the
// control segments (FIN, RST, ACK, SYN, SYN-ACK), and the active open.
#pragma once

#include <kernel/mm/gfp.h>
#include <kernel/types.h>

namespace kernel {

struct dst;
struct request_sock;
struct sk_buff;
struct sock;
struct tcp_connection;
struct tcp_fastopen_cookie;

// Option bits of one outgoing segment.
constexpr u16 OPTION_SACK_ADVERTISE = 0x001;
constexpr u16 OPTION_TS = 0x002;
constexpr u16 OPTION_WSCALE = 0x008;
constexpr u16 OPTION_FAST_OPEN_COOKIE = 0x100;

struct tcp_out_opts {
	u16 options;
	u8 ws;			// window scale
	u8 num_sack_blocks;
	u16 mss;		// 0: no MSS option
	u32 tsval;
	u32 tsecr;
	tcp_fastopen_cookie *fastopen_cookie;
};

// ---- One segment ----

// Sends a queued (clone set: a clone goes out) or freshly built buffer: 0 or an error.
[[nodiscard]] int tcp_send_segment(sock *sk, sk_buff *skb, bool clone, gfp_t gfp)
	REQUIRES(sk->lock);
[[nodiscard]] sk_buff *tcp_make_synack(sock *sk, dst *route, request_sock *req,
				       tcp_fastopen_cookie *foc);
void tcp_emit_options(u32 *area, tcp_connection *tp, const tcp_out_opts *opts);
u32 tcp_compute_rcv_window(sock *sk) REQUIRES(sk->lock);
void tcp_select_initial_window(int space, u32 mss, u32 *rcv_wnd, u32 *window_clamp,
			       int wscale_ok, u8 *rcv_wscale, u32 init_rcv_wnd);
u32 tcp_initial_rcv_window_segs(u32 mss);
int tcp_mss_from_mtu(sock *sk, int pmtu);
int tcp_mtu_from_mss(sock *sk, int mss);
// The sock's mss_sync_fn: the send MSS for this path MTU.
unsigned tcp_sync_mss(sock *sk, u32 pmtu);
unsigned tcp_effective_mss(sock *sk);
void tcp_mtup_init(sock *sk);
// The outcome of an outstanding path-MTU probe: its data acknowledged, or (judged by loss
// recovery at the ACK that would start recovery) the probe lost, lowering the search's top.
void tcp_mtu_probe_success(sock *sk);
void tcp_mtu_probe_failed(sock *sk) REQUIRES(sk->lock);

// ---- The send loop and probes ----

void tcp_push_pending(sock *sk, unsigned mss, int nagle) REQUIRES(sk->lock);
void tcp_push_single(sock *sk, unsigned mss) REQUIRES(sk->lock);
bool tcp_push_send_queue(sock *sk, unsigned mss, int nagle, int push_one, gfp_t gfp)
	REQUIRES(sk->lock);
bool tcp_can_send_now(sock *sk) REQUIRES(sk->lock);
int tcp_send_wakeup_probe(sock *sk) REQUIRES(sk->lock);
void tcp_zero_window_probe(sock *sk) REQUIRES(sk->lock);
void tcp_probe_window(sock *sk) REQUIRES(sk->lock);
bool tcp_arm_loss_probe(sock *sk) REQUIRES(sk->lock);
void tcp_fire_loss_probe(sock *sk) REQUIRES(sk->lock);
bool tcp_unsent_below_lowat(const sock *sk);

// ---- Retransmission and control segments ----

[[nodiscard]] int tcp_retransmit_segment(sock *sk, sk_buff *skb) REQUIRES(sk->lock);
// Drops the acknowledged len bytes at the head of a queued buffer: 0 or -ENOMEM.
[[nodiscard]] int tcp_seg_trim_acked_head(sock *sk, sk_buff *skb, u32 len) REQUIRES(sk->lock);
// Gives a buffer taken off the write queue back, with its charge.
void tcp_free_queued(sock *sk, sk_buff *skb) REQUIRES(sk->lock);
void tcp_retransmit_lost_segments(sock *sk) REQUIRES(sk->lock);
void tcp_queue_fin(sock *sk) REQUIRES(sk->lock);
void tcp_send_reset_now(sock *sk, gfp_t gfp) REQUIRES(sk->lock);
[[nodiscard]] int tcp_answer_syn_with_synack(sock *sk) REQUIRES(sk->lock);
void tcp_send_ack(sock *sk) REQUIRES(sk->lock);
void tcp_schedule_delayed_ack(sock *sk) REQUIRES(sk->lock);
// The active open, with write_end_seq holding the ISN: 0, -ENOBUFS or -ECONNREFUSED.
[[nodiscard]] int tcp_connect(sock *sk) REQUIRES(sk->lock);
int tcp_rtx_synack(sock *sk, request_sock *req);
void tcp_release_cb(sock *sk) REQUIRES(sk->lock, bh_off);

} // namespace kernel
