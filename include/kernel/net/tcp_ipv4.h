// TCP over IPv4: the protocol handler and error handler, the IPv4 connect, sockless replies,
// option parsing and connection requests, and request and TIME-WAIT segment processing.
#pragma once

#include <kernel/types.h>

namespace kernel {

struct inet_protocol;
struct inet_timewait_sock;
struct net_namespace;
struct request_sock;
struct sk_buff;
struct sock;
struct tcphdr;
struct tcp_fastopen_cookie;

// The handler of IP protocol 6 (tcp_v4_receive, tcp_v4_early_lookup, tcp_v4_icmp_error).
extern const inet_protocol tcp_protocol;

int tcp_v4_receive(sk_buff *skb);
int tcp_v4_do_rcv(sock *sk, sk_buff *skb);
int tcp_v4_connect(sock *sk, void *addr, int len);
void tcp_v4_mtu_reduced(sock *sk);
void tcp_v4_reset_reply(sock *sk, sk_buff *skb);
void tcp_v4_send_check(sock *sk, sk_buff *skb);
// The namespace's control socket for those replies.
[[nodiscard]] sock *tcp_v4_ctl_sock(net_namespace *net);

// What a segment's options said.
struct tcp_parsed_opts;
void tcp_parse_options(const sk_buff *skb, tcp_parsed_opts *opts, int estab,
		       tcp_fastopen_cookie *foc);

// TIME-WAIT: the closing sock is replaced by a minisocket (or just closed) and finished.
void tcp_enter_timewait(sock *sk, int state, int timeo);
sock *tcp_check_req(sock *sk, sk_buff *skb, request_sock *req, request_sock **prev,
		    bool fastopen);
int tcp_child_process(sock *parent, sock *child, sk_buff *skb);

} // namespace kernel
