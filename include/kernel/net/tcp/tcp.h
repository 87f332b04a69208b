// A TCP connection: tcp_connection, the TCP state of an INET stream sock (it extends
// inet_connection_sock), the control block every TCP buffer carries, the send time kept in
// a queued buffer, TCP-wide accounting, and the life cycle: initialisation, state changes,
// close, half-close, disconnect, the final CLOSE and destruction, and start-up.
//
// Sequence numbers and jiffies compare modulo 2^32 by the sign of their difference. User
// calls run under the socket lock; the receive softirq takes the sock's spin lock and
// defers to the backlog while a user owns the sock. Both change the connection's fields,
// so they name no lock for the analysis (as in sock.h).
#pragma once

#include <kernel/net/tcp/inet_connection_sock.h>
#include <kernel/net/ipv4/ip.h>
#include <kernel/net/ipv6/ipv6.h>
#include <kernel/net/core/skb_queue.h>
#include <kernel/net/core/skbuff.h>
#include <kernel/net/core/sock.h>
#include <kernel/net/tcp/tcp_states.h>
#include <kernel/time/jiffies.h>
#include <kernel/time/timekeeping.h>
#include <kernel/types.h>
#include <lib/byteorder.h>
#include <lib/div64.h>
#include <lib/list.h>
#include <uapi/net/tcp.h>

namespace kernel {

struct iovec;
struct msghdr;
struct request_sock;
struct task_struct;

// ---- Sequence space and clocks ----

inline bool
before(u32 seq1, u32 seq2)
{
	return s32(seq1 - seq2) < 0;
}

inline bool
after(u32 seq1, u32 seq2)
{
	return before(seq2, seq1);
}

// seq2 <= seq1 <= seq3, modulo 2^32.
inline bool
between(u32 seq1, u32 seq2, u32 seq3)
{
	return seq3 - seq2 >= seq1 - seq2;
}

// TCP's time-stamp clock and its timer lengths, in jiffies of 10 ms.
inline u32
tcp_time_stamp()
{
	return u32(jiffies);
}

constexpr u32 TCP_TIMEOUT_INIT = 100;		// 1 s: first RTO and SYN retransmission
constexpr u32 TCP_RTO_MIN = 20;			// 200 ms
constexpr u32 TCP_RTO_MAX = 12000;		// 120 s
constexpr u32 TCP_TIMEWAIT_LEN = 6000;		// 60 s
constexpr u32 TCP_FIN_TIMEOUT = TCP_TIMEWAIT_LEN;
// Timestamps, in seconds: a kept one older than 24 days cannot be compared (RFC 7323 5.5),
// and one a minute old may be a forgotten peer's, so a reset or a new SYN is believed past it.
constexpr long TCP_PAWS_24DAYS = 60L * 60 * 24 * 24;
constexpr long TCP_PAWS_MSL = 60;
constexpr u32 TCP_INIT_CWND = 10;
constexpr u32 TCP_INFINITE_SSTHRESH = 0x7fffffff;
constexpr u32 TCP_MSS_DEFAULT = 536;
constexpr u32 TCP_MIN_SNDBUF = 4480;		// the least send buffer, two MSS-sized buffers
constexpr unsigned MAX_TCP_HEADER = 304;	// headroom of every TCP buffer
constexpr unsigned MAX_TCP_OPTION_SPACE = 40;

// ---- Per-segment state ----

// tcp_seg_cb::sack_tags
constexpr u8 TCPCB_SACKED_ACKED = 0x01;
constexpr u8 TCPCB_SACKED_RETRANS = 0x02;
constexpr u8 TCPCB_LOST = 0x04;
constexpr u8 TCPCB_TAGBITS = 0x07;
constexpr u8 TCPCB_REPAIRED = 0x10;
constexpr u8 TCPCB_EVER_RETRANS = 0x80;
constexpr u8 TCPCB_RETRANS = TCPCB_SACKED_RETRANS | TCPCB_EVER_RETRANS | TCPCB_REPAIRED;

// The control block of a TCP buffer, in the buffer's 48-byte control area.
struct tcp_seg_cb {
	u32 seq;
	u32 seq_end;		// seq + payload + 1 for SYN + 1 for FIN
	u32 tso_segs;		// write queue: MSS-sized segments; input: ISN chosen by TIME-WAIT
	u8 hdr_flags;		// TCPHDR_*
	u8 sack_tags;		// TCPCB_*
	u8 dsfield;		// TOS of a received segment
	u8 spare;
	u32 ack_num;		// input: the ACK number; after a retransmit: snd_nxt then
	union {			// the network layer's record, copied here on input
		ipv4_skb_cb ip_cb;
		ipv6_packet_state ip6_cb;
	};
};
static_assert(sizeof(tcp_seg_cb) <= sizeof(sk_buff::control_block));

inline tcp_seg_cb *
TCP_SKB_CB(const sk_buff *skb)
{
	return reinterpret_cast<tcp_seg_cb *>(const_cast<char *>(skb->control_block));
}

// When a buffer on the write queue last went out, in the buffer's 8-byte time-stamp field;
// the copy handed to IP has it cleared.
struct seg_send_time {
	u32 time_us;
	u32 time_jiffies;
};
static_assert(sizeof(seg_send_time) == sizeof(sk_buff::stamp));

// The microsecond clock of send times and of the ACKs that answer them: both ends of an
// RTT sample must come from it, or the sample holds the clocks' offset and resolution.
inline u32
tcp_clock_us()
{
	return static_cast<u32>(div_u64_by_1000(static_cast<u64>(ktime_get())));
}

inline seg_send_time *
tcp_seg_send_time(const sk_buff *skb)
{
	return reinterpret_cast<seg_send_time *>(const_cast<ktime_t *>(&skb->stamp));
}

inline tcphdr *
tcp_hdr(const sk_buff *skb)
{
	return reinterpret_cast<tcphdr *>(skb->head + skb->l4_off);
}

inline unsigned
tcp_hdr_len(const tcphdr *th)
{
	return (be16_to_cpu(th->off_flags) >> 12) * 4u;
}

inline u8
tcp_hdr_flags(const tcphdr *th)
{
	return u8(be16_to_cpu(th->off_flags));
}

// The release of a sent buffer charged to its socket's write memory; segmentation hands
// it on to the segments.
void tcp_xmit_buffer_release(sk_buff *skb);

// ---- Options ----

struct tcp_sack_block {
	u32 start_seq;
	u32 end_seq;
};

// What the peer's options told us (and, in ts_echo, what we echo).
struct tcp_peer_opts {
	long ts_seen_at;		// seconds clock when ts_echo was stored
	u32 ts_echo;
	u32 ts_val_in;
	u32 ts_ecr_in;
	u16 ts_seen : 1;		// the last segment carried a timestamp
	u16 ts_on : 1;
	u16 dsack_due : 1;
	u16 wscale_on : 1;
	u16 sack_on : 4;		// TCP_SACK_*
	u16 snd_scale : 4;
	u16 rcv_scale : 4;
	u8 sack_blocks;
	u16 mss_user_set;		// TCP_MAXSEG
	u16 mss_cap;			// negotiated at set-up
};

// tcp_peer_opts::sack_on
constexpr u16 TCP_SACK_SEEN = 1;
constexpr u16 TCP_FACK_ENABLED = 2;
constexpr u16 TCP_DSACK_SEEN = 4;

// The cookie of a Fast Open request: length -1 sends none, 0 asks for one.
struct tcp_fastopen_cookie {
	s8 len;
	u8 val[16];
};

// The data of a connect with MSG_FASTOPEN.
struct tcp_fastopen_send {
	tcp_fastopen_cookie cookie;
	msghdr *data;
	size_t size;
	int copied;
};

// ---- The connection ----

// tcp_connection::nagle_mode
constexpr u8 TCP_NAGLE_OFF = 1;
constexpr u8 TCP_NAGLE_CORK = 2;
constexpr u8 TCP_NAGLE_PUSH = 4;

// tcp_connection::tsq_bits
constexpr u32 TSQ_THROTTLED = 0, TSQ_QUEUED = 1, TCP_TSQ_DEFERRED = 2,
	      TCP_WRITE_TIMER_DEFERRED = 3, TCP_DELACK_TIMER_DEFERRED = 4,
	      TCP_MTU_REDUCED_DEFERRED = 5;

// tcp_connection::urg_byte
constexpr u16 TCP_URG_VALID = 0x100;
constexpr u16 TCP_URG_NOTYET = 0x200;
constexpr u16 TCP_URG_READ = 0x400;

// tcp_connection::ecn_bits
constexpr u8 TCP_ECN_OK = 1;
constexpr u8 TCP_ECN_QUEUE_CWR = 2;
constexpr u8 TCP_ECN_DEMAND_CWR = 4;
constexpr u8 TCP_ECN_SEEN = 8;

struct tcp_connection {
	inet_connection_sock icsk;

	// Header and fast path.
	u16 header_len;			// TCP header bytes of a data segment: 20, or 32
	u16 goal_segs;			// the send size goal in segments
	u32 fast_path_word;		// header-prediction word; 0: no fast path

	// Sequence space.
	u32 rcv_nxt;
	u32 read_seq;			// next byte the reader copies
	u32 rcv_wnd_base;		// rcv_nxt when the last window went out
	u32 snd_nxt;
	u32 snd_una;
	u32 small_end_seq;		// end of the last segment below one MSS (Nagle)
	u32 last_ack_time;		// keepalive idle reference
	u32 last_send_time;		// last data segment sent
	u32 ts_offset;			// added to every timestamp sent

	// Small-queue throttling.
	list_link tsq_link;
	unsigned long tsq_bits;		// TSQ_* bit numbers

	// Reader block (prequeue).
	skb_queue reader_queue;
	task_struct *reader_task;
	iovec *reader_iov;
	int prequeue_mem;
	int reader_len;

	// Send window.
	u32 snd_wl1;
	u32 snd_wnd;
	u32 peer_max_wnd;

	// Sizes.
	u32 cur_mss;			// send MSS without SACK option space
	u32 wnd_clamp;			// largest window to advertise
	u32 rcv_wnd_limit;		// ceiling of the advertised window
	u16 adv_mss;
	u8 spare_size;

	// Switches.
	u8 nagle_mode : 4;		// TCP_NAGLE_*
	u8 thin_linear_rto : 1;
	u8 thin_dup_rexmit : 1;
	u8 repair_on : 1;
	u8 frto_on : 1;
	u8 repair_queue_id;
	u8 early_rexmit_on : 1;
	u8 syn_had_data : 1;
	u8 syn_had_fo : 1;
	u8 syn_data_ok : 1;
	u8 cwnd_limited : 1;

	// Loss probe.
	u32 tlp_end_seq;

	// RTT (RFC 6298).
	u32 srtt;			// µs << 3
	u32 rtt_dev;			// µs << 2
	u32 rtt_dev_max;
	u32 rttvar;
	u32 rttvar_seq;

	// Flight.
	u32 in_flight;			// segments sent and not acknowledged
	u32 rexmit_in_flight;
	u32 flight_max;
	u32 flight_max_seq;

	// Urgent data and ECN.
	u16 urg_byte;			// saved byte in the low 8 bits, TCP_URG_*
	u8 ecn_bits;			// TCP_ECN_*
	u8 reorder_degree;
	u32 urg_snd_ptr;
	u8 ka_probes;

	tcp_peer_opts peer_opts;

	// Congestion (RFC 5681), in segments.
	u32 ssthresh;
	u32 cwnd;
	u32 cwnd_acc;
	u32 cwnd_cap;
	u32 cwnd_used;
	u32 cwnd_time;
	u32 cwnd_before_recovery;
	u32 prr_acked;
	u32 prr_sent;

	// Windows and queue ends.
	u32 rcv_wnd;
	u32 write_end_seq;		// one past the last byte queued for sending
	u32 unsent_lowat;		// 0: the setting
	u32 push_seq;			// write_end_seq at the last PSH

	// SACK scoreboard.
	u32 lost_count;
	u32 sacked_count;
	u32 fack_count;
	u32 tso_defer_since;		// 0, or (jiffies << 1) | 1 when deferral began
	sk_buff *lost_hint;
	sk_buff *rexmit_hint;
	skb_queue ooo_queue;
	tcp_sack_block dsack_out[1];
	tcp_sack_block sack_out[4];
	tcp_sack_block sack_cache[4];
	sk_buff *highest_sacked;
	int lost_hint_count;
	u32 rexmit_high;
	u32 lost_rexmit_low;

	// Recovery and undo.
	u32 ssthresh_before_recovery;
	u32 recovery_end_seq;
	u32 rexmit_time;
	u32 undo_seq;
	int undo_count;
	u32 total_rexmits;

	// Receive urgent pointer and keepalive.
	u32 urg_rcv_seq;
	u32 ka_time;			// 0: the setting
	u32 ka_intvl;			// 0: the setting
	int fin_wait2_time;		// 0: tcp_fin_timeout; negative: no FIN-WAIT-2

	// Estimators.
	struct {
		u32 rtt;
		u32 seq;
		u32 time;
	} rcv_rtt_probe;
	struct {
		int space;
		u32 seq;
		u32 time;
	} rcvq_est;

	// Path-MTU probing.
	struct {
		u32 start_seq;
		u32 end_seq;
	} mtu_probe_range;
	u32 pending_mtu;

	// Fast Open.
	tcp_fastopen_send *fo_send;
	request_sock *fo_request;
};

inline tcp_connection *
tcp_sk(const struct sock *sk)
{
	return reinterpret_cast<tcp_connection *>(const_cast<struct sock *>(sk));
}

inline struct sock *
tcp_to_sk(tcp_connection *tp)
{
	return reinterpret_cast<struct sock *>(tp);
}

inline u8
tcp_state(const struct sock *sk)
{
	return sk->common.state;
}

// ---- TCP-wide accounting ----

extern atomic_t tcp_memory_allocated;	// pages
extern int tcp_memory_pressure;
extern s64 tcp_sockets_allocated;
extern s64 tcp_orphan_count;
extern proto tcp_prot;

// The established table's size given at boot ("thash_entries="), 0 for the default.
extern unsigned long thash_entries;

// ---- Life cycle (net/tcp) ----

void tcp_init_sock(struct sock *sk) REQUIRES(sk->lock);
// The only way a TCP sock changes state.
void tcp_set_state(struct sock *sk, u8 state);
// The close transition of a user close: moves the state on; whether a FIN is due.
bool tcp_close_state(struct sock *sk);
void tcp_close(struct sock *sk, long timeout) EXCLUDES(sk->lock);
void tcp_shutdown(struct sock *sk, int how) REQUIRES(sk->lock);
// Always 0; the error goes to the sock.
int tcp_disconnect(struct sock *sk, int flags) REQUIRES(sk->lock);
void tcp_done(struct sock *sk) REQUIRES(sk->lock);
void inet_csk_destroy_sock(struct sock *sk) REQUIRES(sk->lock);
// Whether the orphan limit (tightened by shift) or the memory limit is exceeded.
bool tcp_orphan_memory_check(struct sock *sk, int shift) REQUIRES(sk->lock);
void tcp_enter_memory_pressure(struct sock *sk);
void tcp_final_destructor(struct sock *sk);
void tcp_fo_send_free(tcp_connection *tp);
// Frees the write queue with its memory and clears the send head and retransmit hints.
void tcp_write_queue_purge(struct sock *sk) REQUIRES(sk->lock);

// Start-up, in inet_init's order: the IPv4 side (tables, control sockets), TCP itself, and
// the /proc/net/tcp listing. The listing's init returns 0 or a negative error.
void tcp_v4_boot_init();
void tcp_boot_init();
[[nodiscard]] int tcp_proc_init();
void tcp4_proc_pernet_unregister();

} // namespace kernel
