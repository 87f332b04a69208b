// inet_connection_sock, the connection-oriented layer between inet_sock and a stream
// transport's own record: the listener's queues, the local port's bucket, the retransmit
// and delayed-ACK timers, ACK scheduling state, path-MTU search and the congestion
// control's private room; and the calls that bind ports, listen, accept, keep the table of
// pending requests, route requests and children and clone a listener into a child.
//
// Port binding, listen, accept and stop run under the socket lock with bottom halves off
// around table changes; the request table changes in softirq context.
#pragma once

#include <kernel/net/inet/inet_sock.h>
#include <kernel/net/tcp/request_sock.h>
#include <kernel/time/timer.h>
#include <kernel/types.h>
#include <kernel/uaccess/user_ptr.h>

namespace kernel {

struct dst;
struct flow_key;
struct sk_buff;
struct sockaddr;
struct tcp_bind_bucket;
struct tcp_congestion_control;

// What the address family gives a connection sock (the IPv4 table is TCP over IPv4's).
struct inet_csk_family_ops {
	int (*queue_xmit)(sock *sk, sk_buff *skb, flow_key *fl);
	void (*send_check)(sock *sk, sk_buff *skb);
	int (*rebuild_header)(sock *sk);
	void (*sk_rx_dst_set)(sock *sk, const sk_buff *skb);
	int (*conn_request)(sock *sk, sk_buff *skb);
	sock *(*syn_recv_sock)(sock *sk, sk_buff *skb, request_sock *req, dst *route);
	u16 net_header_len;
	void (*addr2sockaddr)(sock *sk, sockaddr *addr);
	bool (*bind_conflict)(const sock *sk, const tcp_bind_bucket *bucket, bool relax);
	void (*mtu_reduced)(sock *sk);
	int (*setsockopt)(sock *sk, int level, int optname, user_ptr<const void> optval,
			  unsigned optlen);
	int (*getsockopt)(sock *sk, int level, int optname, user_ptr<void> optval,
			  user_ptr<int> optlen);
};

// inet_connection_sock::timer_event
constexpr u8 ICSK_TIME_RETRANS = 1;
constexpr u8 ICSK_TIME_DACK = 2;
constexpr u8 ICSK_TIME_PROBE0 = 3;
constexpr u8 ICSK_TIME_EARLY_RETRANS = 4;
constexpr u8 ICSK_TIME_LOSS_PROBE = 5;

// inet_csk_ack_state::ack_due bits
constexpr u8 ICSK_ACK_SCHED = 1;
constexpr u8 ICSK_ACK_TIMER = 2;
constexpr u8 ICSK_ACK_PUSHED = 4;
constexpr u8 ICSK_ACK_PUSHED2 = 8;

// The message a timer event outside the known ones is reported with.
extern const char inet_csk_timer_bug_msg[];

struct inet_csk_ack_state {
	u8 ack_due;
	u8 quick_acks;
	u8 interactive;
	u8 ack_blocked;
	u32 ack_timeout;
	u32 ack_deadline;
	u32 last_rcv_time;
	u16 last_seg_len;
	u16 rcv_mss_est;
};
static_assert(sizeof(inet_csk_ack_state) == 20, "cleared as one 20-byte unit");

struct inet_csk_mtu_search {
	int search_on;
	int range_high;
	int range_low;
	int probe_len;
};

struct inet_connection_sock {
	inet_sock inet;
	request_sock_queue accept_fifo;
	tcp_bind_bucket *port_bucket;
	unsigned long event_timeout;	// when timer_event is due
	wheel_timer rexmit_timer;
	wheel_timer delack_timer;	// sock::timer is keepalive, or a listener's request timer
	u32 rto;
	u32 path_mtu_seen;
	const tcp_congestion_control *cong_ops;
	const inet_csk_family_ops *family_ops;
	unsigned (*mss_sync_fn)(sock *sk, u32 pmtu);
	u8 cong_state : 7;
	u8 cong_from_option : 1;
	u8 rexmit_count;
	u8 timer_event;
	u8 rto_shift;
	u8 syn_retry_limit;		// 0: the tcp_syn_retries or tcp_synack_retries setting
	u8 unanswered_probes;
	u16 opt_hdr_len;
	inet_csk_ack_state ack_state;
	inet_csk_mtu_search mtu_search;
	u32 unacked_timeout;		// TCP_USER_TIMEOUT, jiffies
	alignas(8) u64 cong_private[8];
};

inline inet_connection_sock *
inet_csk(const sock *sk)
{
	return reinterpret_cast<inet_connection_sock *>(const_cast<sock *>(sk));
}

inline void *
inet_csk_ca(const sock *sk)
{
	return inet_csk(sk)->cong_private;
}

// ---- Ports (inet_csk_port.cpp) ----

// ip_local_port_range as one consistent pair.
void inet_get_local_port_range(net_namespace *net, int *low, int *high);
[[nodiscard]] bool inet_port_reserved(const net_namespace *net, unsigned port);
// Binds the sock to port (0: choose one): 0, or 1 when the port is unavailable.
[[nodiscard]] int inet_csk_get_port(sock *sk, unsigned short port);
// Whether another owner of bucket forbids sk the port; relax skips the address-reuse rule.
[[nodiscard]] bool inet_csk_bind_conflict(const sock *sk, const tcp_bind_bucket *bucket,
					  bool relax);

// ---- Listening and accepting (inet_csk_listen.cpp) ----

// 0, -ENOMEM or -EADDRINUSE.
[[nodiscard]] int inet_csk_listen_start(sock *sk, int backlog) REQUIRES(sk->lock);
void inet_csk_listen_stop(sock *sk) REQUIRES(sk->lock);
// The accepted child, or null with *err: -EINVAL, -EAGAIN or an interrupted-call error.
[[nodiscard]] sock *inet_csk_accept(sock *sk, int flags, int *err);

// ---- The table of pending requests (inet_csk_requests.cpp) ----

void inet_csk_reqsk_queue_hash_add(sock *sk, request_sock *req, unsigned long timeout);
// The pending request of that peer (and the link pointing to it in *prevp), or null.
[[nodiscard]] request_sock *inet_csk_search_req(sock *sk, request_sock ***prevp, u16 rport,
						u32 raddr, u32 laddr);
// Expires or resends the due requests of a share of the table; the listener's timer.
void inet_csk_reqsk_queue_prune(sock *sk, unsigned long interval, unsigned long timeout,
				unsigned long max_rto);
// Resends the SYN-ACK: the operation's result (0 counts a retransmission).
int inet_rtx_syn_ack(sock *sk, request_sock *req);
// Takes the request at *prev out of the table (a child was made or it was reset).
void inet_csk_reqsk_queue_unlink(sock *sk, request_sock *req, request_sock **prev);
void inet_csk_reqsk_queue_removed(sock *sk, request_sock *req);
// Unlinks, uncounts and frees it.
void inet_csk_reqsk_queue_drop(sock *sk, request_sock *req, request_sock **prev);
// Appends a completed request with its child to the accept queue.
void inet_csk_reqsk_queue_add(sock *sk, request_sock *req, sock *child) REQUIRES(sk->lock);

inline int
inet_csk_reqsk_queue_len(const sock *sk)
{
	const listen_sock *table = inet_csk(sk)->accept_fifo.listen_opt;
	return table ? table->qlen : 0;
}

inline int
inet_csk_reqsk_queue_young(const sock *sk)
{
	return inet_csk(sk)->accept_fifo.listen_opt->qlen_young;
}

inline bool
inet_csk_reqsk_queue_is_full(const sock *sk)
{
	const listen_sock *table = inet_csk(sk)->accept_fifo.listen_opt;
	return (table->qlen >> table->max_qlen_log) != 0;
}

inline bool
inet_csk_accept_queue_empty(const sock *sk)
{
	return inet_csk(sk)->accept_fifo.rskq_accept_head == nullptr;
}

// ---- Timers (inet_csk_timers.cpp) ----

void inet_csk_init_xmit_timers(sock *sk, void (*retransmit)(unsigned long),
			       void (*delack)(unsigned long), void (*keepalive)(unsigned long));
void inet_csk_clear_xmit_timers(sock *sk);
void inet_csk_delete_keepalive_timer(sock *sk);
void inet_csk_reset_keepalive_timer(sock *sk, unsigned long len);
// Arms the retransmit-family (what = ICSK_TIME_RETRANS etc.) or delayed-ACK timer at now +
// when, capped at max_when.
void inet_csk_reset_xmit_timer(sock *sk, u8 what, unsigned long when, unsigned long max_when);
void inet_csk_clear_xmit_timer(sock *sk, u8 what);

inline void
inet_csk_schedule_ack(sock *sk)
{
	inet_csk(sk)->ack_state.ack_due |= ICSK_ACK_SCHED;
}

inline bool
inet_csk_ack_scheduled(const sock *sk)
{
	return inet_csk(sk)->ack_state.ack_due & ICSK_ACK_SCHED;
}

inline void
inet_csk_delack_init(sock *sk)
{
	inet_csk(sk)->ack_state = {};
}

// ---- Routes, children, addresses (inet_csk_child.cpp) ----

// The route of a request's SYN-ACK (its key in *fl), or null (out-no-routes counted).
[[nodiscard]] dst *inet_csk_route_req(sock *sk, flow_key *fl, const request_sock *req);
// The same for the child, keyed in the child's cork flow.
[[nodiscard]] dst *inet_csk_route_child_sock(sock *sk, sock *child, const request_sock *req);
// The child of a request, locked with two references and in SYN-RECEIVED, or null.
[[nodiscard]] sock *inet_csk_clone_lock(const sock *sk, const request_sock *req,
					gfp_t priority);
// Readies a child that cannot be completed for inet_csk_destroy_sock.
void inet_csk_prepare_forced_close(sock *sk) RELEASE(sk->lock);
void inet_csk_addr2sockaddr(sock *sk, sockaddr *addr);
// The sock's route after lowering its path MTU, or null without a route.
[[nodiscard]] dst *inet_csk_update_pmtu(sock *sk, u32 mtu) REQUIRES(sk->lock);

} // namespace kernel
