// What the files of the receive side share: the helpers of one segment, counters, settings,
// and the functions one file offers another.
#pragma once

#include <kernel/net/core/dst.h>
#include <kernel/net/tcp/inet_connection_sock.h>
#include <kernel/net/ipv4/ipv4_mib.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/tcp/tcp.h>
#include <kernel/net/core/sock_mem.h>
#include <kernel/time/ktime.h>
#include <kernel/time/timekeeping.h>
#include <lib/byteorder.h>
#include <lib/div64.h>
#include <uapi/netlink/rtnetlink.h>

#include "../output/tcp_output.h"
#include "../recovery/tcp_recovery.h"
#include "tcp_input.h"
#include "../tcp_cong.h"

namespace kernel {

// ---- One segment ----

inline tcp_seg_cb *
tcp_cb(const sk_buff *skb)
{
	return TCP_SKB_CB(skb);
}

inline u32
tcp_hdr_window(const sk_buff *skb)
{
	return be16_to_cpu(tcp_hdr(skb)->window);
}

inline unsigned
tcp_hdr_len_of(const sk_buff *skb)
{
	return tcp_hdr_len(tcp_hdr(skb));
}

inline u32
tcp_skb_pcount(const sk_buff *skb)
{
	const u32 segs = tcp_cb(skb)->tso_segs;
	return segs ? segs : 1;
}

inline u32
tcp_seg_send_jiffies(const sk_buff *skb)
{
	return tcp_seg_send_time(skb)->time_jiffies;
}

inline u32
tcp_seg_send_us(const sk_buff *skb)
{
	return tcp_seg_send_time(skb)->time_us;
}

// A big-endian word of a header that may sit at any alignment.
inline u32
tcp_load_be32(const u8 *p)
{
	u32 v;
	__builtin_memcpy(&v, p, sizeof(v));
	return be32_to_cpu(v);
}

inline sk_buff *
tcp_write_queue_head(sock *sk)
{
	return skb_peek(&sk->write_queue);
}

// ---- Counters and settings ----

inline void
tcp_count_ext(const sock *, net_ext_stat field)
{
	net_ext_stats_inc(&init_net, field);
}

inline void
tcp_count(const sock *, tcp_stat field)
{
	tcp_stats_add(&init_net, field, 1);
}

inline const netns_ipv4 &
tcp_settings()
{
	return init_net.ipv4;
}

inline bool
tcp_under_memory_pressure()
{
	return __atomic_load_n(&tcp_memory_pressure, __ATOMIC_RELAXED) != 0;
}

inline void
tcp_store_ts_recent(tcp_connection *tp)
{
	tp->peer_opts.ts_echo = tp->peer_opts.ts_val_in;
	tp->peer_opts.ts_seen_at = static_cast<long>(get_seconds());
}

// The next packet on the route confirms the neighbour: the peer answered.
inline void
tcp_route_confirm(sock *sk)
{
	if (sk->dst_cache)
		sk->dst_cache->confirm_pending = 1;
}

// ---- Of the send side and the option parser ----

// ---- Between the files of this folder ----

// tcp_rcv_established.cpp: push what waits, then see whether writers may go on.
void tcp_data_send_check(sock *sk) REQUIRES(sk->lock);

// tcp_rtt.cpp
void tcp_rto_recompute(sock *sk);
bool tcp_rtt_update(sock *sk, int ack_flags, long seq_rtt_us, long sack_rtt_us);
[[nodiscard]] long tcp_send_time_delta_us(u32 now_us, u32 now_jiffies, u32 then_us,
					  u32 then_jiffies);

// tcp_challenge_ack.cpp: the budget of one second for a limit and a 32-bit random number.
[[nodiscard]] u32 tcp_challenge_budget_refill(u32 limit, u32 random);
void tcp_challenge_budget_reset_for_test();

// tcp_ack.cpp, tcp_clean_rtx.cpp
[[nodiscard]] int tcp_clean_rtx_queue(sock *sk, u32 prior_una, u32 prior_fack, long sack_rtt_us)
	REQUIRES(sk->lock);
void tcp_left_out_check(sock *sk);

// tcp_data_queue.cpp, tcp_ofo_queue.cpp
[[nodiscard]] u32 tcp_receive_window(const tcp_connection *tp);
// Appends skb to the receive queue. The queue changes only with bottom halves off, from the
// softirq while the sock is not owned or from its owner, and the reader unlinks under the
// same rule: no interrupt state to save around the list change.
inline void
tcp_receive_queue_append(sock *sk, sk_buff *skb)
{
	__skb_insert(skb, sk->receive_queue.prev, skb_queue_as_skb(&sk->receive_queue),
		     &sk->receive_queue);
}
void tcp_ooo_queue_segment(sock *sk, sk_buff *skb) REQUIRES(sk->lock);
void tcp_ooo_queue_drain(sock *sk) REQUIRES(sk->lock);
// Frees the whole out-of-order queue and forgets its SACK blocks.
void tcp_ooo_queue_discard(sock *sk) REQUIRES(sk->lock);
void tcp_sack_blocks_add(tcp_connection *tp, u32 start, u32 end);
void tcp_sack_blocks_remove_covered(tcp_connection *tp);

// tcp_collapse.cpp: copies the data of [start, end) from head up to stop (null: the
// queue's end) into compact buffers; a failed allocation stops with what was built.
void tcp_collapse_range(sock *sk, skb_queue *q, sk_buff *head, sk_buff *stop, u32 start,
			u32 end);
void tcp_collapse_ooo_queue(sock *sk);
void tcp_collapse_receive_queue(sock *sk);

// The timestamp option as the sender lays it out: NOP, NOP, kind 8, length 10.
constexpr u32 TCP_ALIGNED_TSOPT = 0x0101080a;

// Reads the timestamp option of the one aligned layout senders use. In line: header
// prediction reads it for every segment.
[[nodiscard]] inline bool
tcp_read_aligned_tsopt(tcp_connection *tp, const tcphdr *th)
{
	const u8 *p = reinterpret_cast<const u8 *>(th + 1);
	if (tcp_load_be32(p) != TCP_ALIGNED_TSOPT)
		return false;
	auto &o = tp->peer_opts;
	o.ts_seen = 1;
	o.ts_val_in = tcp_load_be32(p + 4);
	const u32 ecr = tcp_load_be32(p + 8);
	o.ts_ecr_in = ecr ? ecr - tp->ts_offset : 0;
	return true;
}

} // namespace kernel
