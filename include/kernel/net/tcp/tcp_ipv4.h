// TCP over IPv4: the protocol handler and error handler, the IPv4 connect, sockless replies,
// option parsing and connection requests, and request and TIME-WAIT segment processing.
// Receive paths run in softirq context (or from an owner's backlog); none of this sleeps
// but connect.
#pragma once

#include <kernel/types.h>

namespace kernel {

struct dst;
struct inet_csk_family_ops;
struct inet_protocol;
struct inet_timewait_sock;
struct net_namespace;
struct request_sock;
struct request_sock_ops;
struct seq_file;
struct sk_buff;
struct sock;
struct sock_common;
struct tcphdr;
struct tcp_fastopen_cookie;
struct tcp_peer_opts;

// The handler of IP protocol 6 (tcp_v4_receive, tcp_v4_early_lookup, tcp_v4_icmp_error).
extern const inet_protocol tcp_protocol;
// The address-family operations of every IPv4 TCP sock, and TCP's request operations.
extern const inet_csk_family_ops ipv4_specific;
extern request_sock_ops tcp_request_sock_ops;

// Always 0: the segment is consumed.
int tcp_v4_receive(sk_buff *skb);
// Attaches the established sock (and its cached input route) before routing.
void tcp_v4_early_lookup(sk_buff *skb);
void tcp_v4_icmp_error(sk_buff *skb, u32 info) REQUIRES(bh_off);
// The backlog receive: always 0, the segment consumed.
int tcp_v4_do_rcv(sock *sk, sk_buff *skb) REQUIRES(sk->lock, bh_off);
// Whether a sleeping reader's prequeue took the segment.
bool tcp_prequeue(sock *sk, sk_buff *skb) REQUIRES(bh_off, sk->lock);
// 0 or a negative error; process context under the socket lock.
int tcp_v4_connect(sock *sk, void *addr, int len) REQUIRES(sk->lock);
// 1 when the TIME-WAIT pair tw may be taken over by sk (twp: the connect's private data).
int tcp_twsk_unique(sock *sk, sock *tw, void *twp);
void tcp_v4_mtu_reduced(sock *sk) REQUIRES(sk->lock);
void inet_sk_rx_dst_set(sock *sk, const sk_buff *skb);

// ---- Segments without a sock (the namespace's control socket) ----

// A reset answering skb; never for a reset, without sk only for a local route.
void tcp_v4_reset_reply(sock *sk, sk_buff *skb);
// reply_flags: IP_REPLY_ARG_*; a nonzero tsecr adds the timestamp option.
void tcp_v4_ack_reply(sk_buff *skb, u32 seq, u32 ack, u32 win, u32 tsval, u32 tsecr, int oif,
		      u32 reply_flags, u8 tos);
void tcp_v4_send_check(sock *sk, sk_buff *skb);
void tcp_v4_fill_checksum(sk_buff *skb, u32 saddr, u32 daddr);
// The namespace's control socket for those replies.
[[nodiscard]] sock *tcp_v4_ctl_sock(net_namespace *net);

// ---- Connection requests ----

// Always 0: a SYN on a listener, answered or dropped (the caller frees it).
int tcp_v4_conn_request(sock *sk, sk_buff *skb) REQUIRES(sk->lock);
// The child of a completed handshake, hashed and locked, or null (counted).
sock *tcp_v4_syn_recv_sock(sock *sk, sk_buff *skb, request_sock *req, dst *route)
	REQUIRES(sk->lock);
// A zeroed TCP request of ops' cache, or null (atomic).
[[nodiscard]] request_sock *tcp_request_alloc(request_sock_ops *ops);
// A request's addresses from its SYN, and the SYN's IP options kept to echo (none when
// the copy fails).
void tcp_v4_req_init(request_sock *req, sock *sk, sk_buff *skb);
// Whether a SYN cookie should answer a SYN that met a full queue (counts, warns once).
bool tcp_syn_flood_action(sock *sk, const sk_buff *skb, const char *proto);

// What the family gives the connection-request handler.
struct tcp_request_sock_family_ops {
	u16 mss_clamp;
	void (*init_req)(request_sock *req, sock *sk, sk_buff *skb);
	u32 (*cookie_init_seq)(sock *sk, const sk_buff *skb, u16 *mss);
	dst *(*route_req)(sock *sk, request_sock *req, bool *strict);
	u32 (*init_seq)(const sk_buff *skb);
	int (*send_synack)(sock *sk, dst *route, request_sock *req, u16 queue_mapping,
			   tcp_fastopen_cookie *foc);
	void (*queue_hash_add)(sock *sk, request_sock *req, unsigned long timeout);
};
int tcp_conn_request(request_sock_ops *rsk_ops, const tcp_request_sock_family_ops *af_ops,
		     sock *sk, sk_buff *skb) REQUIRES(sk->lock);
// Builds and sends the SYN-ACK of req (route null: routed here): 0 or an error.
int tcp_v4_send_synack_req(sock *sk, dst *route, request_sock *req, u16 queue_mapping,
			   tcp_fastopen_cookie *foc);

// Fills opts from the segment's options; estab: the caller is synchronised. foc, when
// given, receives a Fast Open cookie of a SYN.
void tcp_parse_options(const sk_buff *skb, tcp_peer_opts *opts, int estab,
		       tcp_fastopen_cookie *foc);

// ---- Requests, children and TIME-WAIT ----

// tcp_timewait_state_process results.
enum tcp_tw_status : int {
	TCP_TW_SUCCESS = 0,	// consumed
	TCP_TW_RST = 1,
	TCP_TW_ACK = 2,
	TCP_TW_SYN = 3,		// a new connection may open
};
// Consumes the caller's reference except for TCP_TW_ACK and TCP_TW_SYN.
tcp_tw_status tcp_timewait_state_process(inet_timewait_sock *tw, sk_buff *skb,
					 const tcphdr *th);
// The closing sock is replaced by a minisocket (or just closed) and finished.
void tcp_enter_timewait(sock *sk, int state, int timeo) REQUIRES(sk->lock);
// The child to go on with, the listener (the caller resets), or null (consumed).
sock *tcp_check_req(sock *sk, sk_buff *skb, request_sock *req, request_sock **prev,
		    bool fastopen) REQUIRES(sk->lock);
[[nodiscard]] sock *tcp_create_openreq_child(sock *sk, request_sock *req, sk_buff *skb);
void tcp_openreq_init_rwin(request_sock *req, sock *sk, dst *route) REQUIRES(sk->lock);
// 0, or nonzero when the caller should answer with a reset from the child.
int tcp_child_process(sock *parent, sock *child, sk_buff *skb) REQUIRES(bh_off);
// The TIME-WAIT minisocket destructor: nothing to release.
void tcp_twsk_destructor(sock *sk);

// ---- The /proc/net listing of one family ----

struct tcp_listing_family {
	const char *name;	// the file in /proc/net
	int family;		// the entries listed
	const char *header;
	int line_width;		// lines are padded to this width; 0: not padded
	// "slot: local:port remote:port" of an entry; lport_net in network order.
	void (*show_addrs)(seq_file *m, int line, const sock_common *c, u16 lport_net);
};
[[nodiscard]] int tcp_proc_register(net_namespace *net, const tcp_listing_family *fam);
void tcp_proc_unregister(net_namespace *net, const tcp_listing_family *fam);

// ---- SYN cookies ----

// Whether a full SYN table is answered with cookies (tcp_syncookies 1 or 2).
[[nodiscard]] bool tcp_syn_cookies_on(const net_namespace *net);
// The child a cookie ACK on a listener stands for (hashed and locked), the listener itself
// (not a cookie's answer: go on as usual), or null (dropped).
sock *syncookie_v4_check(sock *sk, sk_buff *skb) REQUIRES(sk->lock);
// What a family gives the rebuilding of a connection from a cookie ACK.
struct flow_key;
struct syncookie_family_ops {
	// The MSS a valid cookie (the ACK's number - 1) carries, or 0.
	u16 (*cookie_mss)(const sk_buff *skb, u32 cookie);
	request_sock_ops *rsk_ops;
	// The request's addresses and what it keeps of the packet, as for a SYN.
	void (*init_req)(request_sock *req, sock *sk, sk_buff *skb);
	// The request's route (its key in *fl), or null.
	dst *(*route_req)(sock *sk, flow_key *fl, request_sock *req);
};
// syncookie_v4_check over the family's operations.
sock *syncookie_check_common(const syncookie_family_ops *ops, sock *sk, sk_buff *skb)
	REQUIRES(sk->lock);
// The cookie answering the SYN skb: *mss becomes the table MSS the cookie carries. Notes
// the listener's overflow time and counts the cookie sent.
u32 syncookie_v4_make(sock *sk, const sk_buff *skb, u16 *mss);
// The keyed hash of a family's cookies: one SHA-1 compression of the connection's n words
// (at most 11), the count and secret c (0 or 1).
[[nodiscard]] u32 syncookie_hash_words(const u32 *conn, unsigned n, u32 count, unsigned c);
using syncookie_hash_fn = u32 (*)(const void *conn, u32 count, unsigned c);
// A cookie of minute count for peer sequence sseq with MSS index over a family's hash.
[[nodiscard]] u32 syncookie_value_of(syncookie_hash_fn hash, const void *conn, u32 sseq,
				     u32 count, unsigned index);
// The MSS index a cookie carries, checked in minute count: -1 when two or more minutes old.
[[nodiscard]] int syncookie_index_of(syncookie_hash_fn hash, const void *conn, u32 cookie,
				     u32 sseq, u32 count);
// The minute count: jiffies since boot / 6000.
[[nodiscard]] u32 syncookie_minute();
// Our SYN-ACK time stamp for a cookie request: the clock with the request's options
// (peer's window scale, SACK, ECN) in its low 6 bits, never ahead of the clock.
[[nodiscard]] u32 syncookie_ts_encode(const request_sock *req);

} // namespace kernel
