// TCP's timers: retransmission and zero-window probe, delayed ACK and keepalive (the
// sock's own timer, which on a listener also prunes the SYN table).
#pragma once

#include <kernel/types.h>

namespace kernel {

struct request_sock;
struct sock;

void tcp_init_xmit_timers(sock *sk);
void tcp_rexmit_timer_run(sock *sk) REQUIRES(sk->lock);
void tcp_delack_timer_run(sock *sk) REQUIRES(bh_off, sk->lock);
void tcp_rexmit_timeout(sock *sk) REQUIRES(sk->lock);
void tcp_sock_set_keepalive(sock *sk, int on);
void tcp_syn_ack_timeout(sock *sk, request_sock *req);
// 1 when the sock was aborted for orphan or memory limits.
int tcp_resource_check(sock *sk, bool do_reset) REQUIRES(sk->lock);

} // namespace kernel
