// Fast Open (RFC 7413): data in the SYN. The server side keeps one cookie key (an AES-128
// key made at run time, or the administrator's), answers cookie requests with an 8-byte
// cookie of the peer's and its own address, and turns a SYN with a valid cookie and data
// into a child that accept returns before the handshake ends; a per-listener limit counts
// such children, and those reset before their handshake ended stay counted for 60 s. The
// client side sends a cached cookie (the metrics cache keeps it per destination) with
// the first data of sendto(MSG_FASTOPEN).
#pragma once

#include <kernel/types.h>

namespace kernel {

struct dst;
struct msghdr;
struct request_sock;
struct sk_buff;
struct sock;
struct tcp_fastopen_cookie;

// Bits of the setting tcp_fastopen.
constexpr int TFO_CLIENT_ENABLE = 0x1;		// sendto(MSG_FASTOPEN) puts data in the SYN
constexpr int TFO_SERVER_ENABLE = 0x2;		// listeners with a queue take SYN data
constexpr int TFO_CLIENT_NO_COOKIE = 0x4;	// data in the SYN without a cookie
constexpr int TFO_SERVER_COOKIE_NOT_REQD = 0x200;	// SYN data taken without a cookie check
constexpr int TFO_SERVER_WO_SOCKOPT1 = 0x400;	// every listener gets a queue of its backlog
constexpr int TFO_SERVER_WO_SOCKOPT2 = 0x800;	// every listener gets a queue of setting >> 16

// The only cookie length this server makes.
constexpr int TCP_FASTOPEN_COOKIE_SIZE = 8;
// A request whose child was reset early stays counted this long (jiffies).
constexpr unsigned long TCP_FASTOPEN_PARK_TIME = 6000;

// ---- The key (process context; may sleep) ----

// The cookie of the pair of IPv4 addresses (network order) under the key in use: false,
// and the cookie untouched, while there is no key. Softirq or process context.
bool tcp_fastopen_cookie_gen(u32 peer, u32 local, tcp_fastopen_cookie *foc);

// Gives the listener-to-be sk a Fast Open queue of max_qlen children (an existing queue
// just gets the new limit): 0 or -ENOMEM. Process context, sk locked.
[[nodiscard]] int tcp_fastopen_queue_init(sock *sk, int max_qlen);

// ---- The server (softirq context, the listener not owned by its user) ----

// Whether listener sk may make one more Fast Open child: a parked request whose time is up
// is freed to make room; a full queue counts an overflow.
bool tcp_fastopen_queue_check(sock *sk);
// Whether the SYN skb on listener sk became a Fast Open child of req; *foc, the SYN's
// cookie on entry, becomes what the SYN-ACK is to carry (len -1: none).
bool tcp_try_fastopen(sock *sk, sk_buff *skb, request_sock *req, tcp_fastopen_cookie *foc)
	REQUIRES(sk->lock);

// Takes a pending Fast Open request off the sock (at close or a state change).
void tcp_fastopen_detach(sock *sk);

// Takes the request req off its child: the listener's count drops and the listener is let
// go; a request whose child was accepted is freed, or, when reset is set and the listener
// still listens, parked and counted for TCP_FASTOPEN_PARK_TIME.
void reqsk_fastopen_detach(sock *child, request_sock *req, bool reset);

// The retransmit timer of a child still waiting for the ACK of its SYN-ACK: sends the
// SYN-ACK again or gives up.
void tcp_fastopen_synack_timer(sock *sk) REQUIRES(sk->lock);

// ---- The client ----

// sendto(MSG_FASTOPEN) on an unconnected sock (locked): connects with as much of msg as
// the SYN takes; 0 with *copied the bytes it took (the caller sends the rest once
// connected) or a negative error to return. -EINPROGRESS with *copied > 0 is returned
// to the caller as *copied.
[[nodiscard]] int tcp_sendmsg_fastopen(sock *sk, msghdr *msg, size_t size, int *copied);
// The SYN-ACK of an active open that tried Fast Open: records the cookie and MSS for the
// destination and resends data the SYN-ACK did not acknowledge; true when it resent.
bool tcp_fastopen_synack_seen(sock *sk, const sk_buff *synack, tcp_fastopen_cookie *cookie)
	REQUIRES(sk->lock);
// A SYN of an active open timed out: a lost Fast Open SYN is noted for the destination.
void tcp_fastopen_syn_timed_out(sock *sk);

} // namespace kernel
