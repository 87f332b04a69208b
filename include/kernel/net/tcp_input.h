// The receive side offered to the rest of TCP: the state machine, ACK processing, the RTT
// estimator and receive queueing.
#pragma once

#include <kernel/types.h>

namespace kernel {

struct sk_buff;
struct sock;
struct tcphdr;
struct tcp_connection;
struct dst;

void tcp_rcv_established(sock *sk, sk_buff *skb, const tcphdr *th, unsigned len);
// 0: consumed; 1: the caller answers with a reset and frees the segment.
int tcp_rcv_state_process(sock *sk, sk_buff *skb, const tcphdr *th, unsigned len);
void tcp_peer_reset(sock *sk);
void tcp_fin(sock *sk);
void tcp_active_open_complete(sock *sk, sk_buff *skb);
void tcp_challenge_ack(sock *sk);

void tcp_reduce_to_cwr(sock *sk);
void tcp_rto_rearm_check(sock *sk);
u32 tcp_initial_cwnd(const tcp_connection *tp, const dst *route);
void tcp_retrans_counters_reset(tcp_connection *tp);
void tcp_srtt_sample(sock *sk, long sample_us);

void tcp_initialize_rcv_mss(sock *sk);
void tcp_buffers_init(sock *sk);
void tcp_rcvbuf_autotune(sock *sk);
void tcp_write_space_check(sock *sk);
bool tcp_ooo_queue_drop_all(sock *sk);

} // namespace kernel
