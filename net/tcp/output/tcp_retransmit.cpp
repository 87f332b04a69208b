// Sending a queued segment again: trimmed of what the peer already acknowledged, cut to
// the current MSS, merged with small neighbours that fit, and counted; and the walk that
// resends the segments marked lost.
#include <kernel/errno.h>
#include <kernel/net/ipv4/ipv4_mib.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/printk/panic.h>
#include <lib/string.h>

#include "tcp_output_local.h"

namespace kernel {

namespace {

bool
collapsible(const sock *sk, const sk_buff *skb) REQUIRES(sk->lock)
{
	return TCP_SKB_CB(skb)->tso_segs == 1 && !skb_shinfo(skb)->frag_count &&
	       !skb_cloned(skb) && skb != sk->send_head &&
	       !(TCP_SKB_CB(skb)->sack_tags & TCPCB_SACKED_ACKED);
}

// Merges next into skb (both unsent to the peer's eyes as one segment).
void
collapse_into(sock *sk, sk_buff *skb, sk_buff *next) REQUIRES(sk->lock)
{
	tcp_connection *tp = tcp_sk(sk);
	if (tp->highest_sacked == next)
		tp->highest_sacked = skb;
	__skb_unlink(next, &sk->write_queue);
	const unsigned len = next->len;
	if (skb_copy_bits(next, 0, skb_put(skb, len), static_cast<int>(len)))
		panic("tcp: collapsing an unreadable buffer");
	skb->ip_summed = CSUM_PARTIAL;
	tcp_seg_cb *cb = TCP_SKB_CB(skb);
	cb->seq_end = TCP_SKB_CB(next)->seq_end;
	cb->hdr_flags |= TCP_SKB_CB(next)->hdr_flags;
	cb->sack_tags |= TCP_SKB_CB(next)->sack_tags & TCPCB_EVER_RETRANS;
	tp->lost_hint = nullptr;
	if (tp->rexmit_hint == next)
		tp->rexmit_hint = skb;
	tcp_seg_count_adjust(sk, next, static_cast<int>(TCP_SKB_CB(next)->tso_segs));
	tcp_free_queued(sk, next);
}

// Small segments behind skb ride along when they fit one MSS and the peer's window.
void
collapse_small_neighbours(sock *sk, sk_buff *skb, unsigned mss) REQUIRES(sk->lock)
{
	if (!init_net.ipv4.sysctl_tcp_retrans_collapse || (TCP_SKB_CB(skb)->hdr_flags & TCPHDR_SYN))
		return;
	if (!collapsible(sk, skb))
		return;
	int space = static_cast<int>(mss) - static_cast<int>(skb->len);
	const tcp_connection *tp = tcp_sk(sk);
	while (!tcp_write_queue_is_tail(sk, skb)) {
		sk_buff *next = skb->next;
		if (!collapsible(sk, next))
			break;
		space -= static_cast<int>(next->len);
		if (space < 0 || static_cast<int>(next->len) > skb_tailroom(skb) ||
		    after(TCP_SKB_CB(next)->seq_end, tcp_window_end(tp)))
			break;
		collapse_into(sk, skb, next);
	}
}

} // namespace

bool
tcp_seg_still_queued_locally(sock *, const sk_buff *skb)
{
	// The clone of the last transmission of a fast-clone pair is still below TCP.
	if (skb->fclone_state != FCLONE_ORIGINAL)
		return false;
	const skb_fclone_pair *pair = reinterpret_cast<const skb_fclone_pair *>(skb);
	return pair->second.fclone_state == FCLONE_CLONE && atomic_read(&pair->pair_refs) > 1 &&
	       pair->second.sock == skb->sock;
}

int
tcp_resend_segment(sock *sk, sk_buff *skb) REQUIRES(sk->lock)
{
	tcp_connection *tp = tcp_sk(sk);
	inet_connection_sock *icsk = inet_csk(sk);

	icsk->mtu_search.probe_len = 0;
	// A quarter of the send buffer stays free for copies and splitting.
	if (atomic_read(&sk->wmem_alloc) >
	    min_of(sk->wmem_queued + (sk->wmem_queued >> 2), sk->sndbuf))
		return -EAGAIN;
	if (tcp_seg_still_queued_locally(sk, skb))
		return -EBUSY;
	if (before(TCP_SKB_CB(skb)->seq, tp->snd_una)) {
		if (before(TCP_SKB_CB(skb)->seq_end, tp->snd_una))
			panic("tcp: resending acknowledged data");
		if (tcp_seg_trim_acked_head(sk, skb, tp->snd_una - TCP_SKB_CB(skb)->seq))
			return -ENOMEM;
	}
	if (icsk->family_ops->rebuild_header(sk))
		return -EHOSTUNREACH;
	const unsigned mss = tcp_effective_mss(sk);
	// Beyond a window the peer shrank, except at snd_una, where it doubles as a probe.
	if (!before(TCP_SKB_CB(skb)->seq, tcp_window_end(tp)) && TCP_SKB_CB(skb)->seq != tp->snd_una)
		return -EAGAIN;
	if (skb->len > mss) {
		if (tcp_split_segment(sk, skb, mss, mss, GFP_ATOMIC))
			return -ENOMEM;
	} else if (TCP_SKB_CB(skb)->tso_segs > 1) {
		if (skb_unclone(skb, GFP_ATOMIC))
			return -ENOMEM;
		const u32 old = TCP_SKB_CB(skb)->tso_segs;
		tcp_seg_set_tso_count(sk, skb, mss);
		tcp_seg_count_adjust(sk, skb, static_cast<int>(old - TCP_SKB_CB(skb)->tso_segs));
	}
	collapse_small_neighbours(sk, skb, mss);

	int err;
	if (reinterpret_cast<uintptr_t>(skb->data) & 3 || skb_headroom(skb) >= 0xffff) {
		tcp_seg_send_time(skb)->time_jiffies = tcp_time_stamp();
		sk_buff *copy = skb_copy_expand(skb, MAX_TCP_HEADER, 0, GFP_ATOMIC);
		err = copy ? tcp_send_segment(sk, copy, false, GFP_ATOMIC) : -ENOBUFS;
	} else {
		err = tcp_send_segment(sk, skb, true, GFP_ATOMIC);
	}
	if (!err) {
		TCP_SKB_CB(skb)->sack_tags |= TCPCB_EVER_RETRANS;
		tcp_stats_add(&init_net, TCP_MIB_RETRANSSEGS, static_cast<int>(TCP_SKB_CB(skb)->tso_segs));
		if (TCP_SKB_CB(skb)->hdr_flags & TCPHDR_SYN)
			net_ext_stats_inc(&init_net, NET_EXT_TCP_SYN_RETRANS);
		tp->total_rexmits++;
	}
	return err;
}

int
tcp_retransmit_segment(sock *sk, sk_buff *skb) REQUIRES(sk->lock)
{
	tcp_connection *tp = tcp_sk(sk);
	const int err = tcp_resend_segment(sk, skb);
	if (!err) {
		if (!tp->rexmit_in_flight)
			tp->lost_rexmit_low = tp->snd_nxt;
		TCP_SKB_CB(skb)->sack_tags |= TCPCB_RETRANS;
		tp->rexmit_in_flight += TCP_SKB_CB(skb)->tso_segs;
		if (!tp->rexmit_time)
			tp->rexmit_time = tcp_seg_send_time(skb)->time_jiffies;
		TCP_SKB_CB(skb)->ack_num = tp->snd_nxt;
	}
	tp->undo_count = max_of(tp->undo_count, 0) + static_cast<int>(TCP_SKB_CB(skb)->tso_segs);
	return err;
}

namespace {

// Forward retransmission (of holes nobody marked lost, below the highest SACK) only in
// recovery with SACK, and only when no new data could go instead.
bool
forward_retransmit_allowed(sock *sk) REQUIRES(sk->lock)
{
	return inet_csk(sk)->cong_state == TCP_CA_RECOVERY && !tcp_is_reno(tcp_sk(sk)) &&
	       !tcp_can_send_now(sk);
}

} // namespace

void
tcp_retransmit_lost_segments(sock *sk) REQUIRES(sk->lock)
{
	tcp_connection *tp = tcp_sk(sk);
	if (!tp->in_flight)
		return;
	if (!tp->lost_count)
		tp->rexmit_high = tp->snd_una;

	sk_buff *skb = tp->rexmit_hint;
	u32 last_lost = tp->snd_una;
	if (skb) {
		last_lost = TCP_SKB_CB(skb)->seq_end;
		if (after(last_lost, tp->rexmit_high))
			last_lost = tp->rexmit_high;
	} else {
		skb = skb_peek(&sk->write_queue);
	}
	bool forward = false;
	sk_buff *hole = nullptr;

	for (; skb && skb != sk->send_head; skb = tcp_write_queue_next(sk, skb)) {
		if (!hole)
			tp->rexmit_hint = skb;
		if (tcp_packets_in_network(tp) >= tp->cwnd)
			return;
		const tcp_seg_cb *cb = TCP_SKB_CB(skb);
		net_ext_stat counter;
		if (!forward && !before(cb->seq, tp->rexmit_high)) {
			tp->rexmit_high = last_lost;
			if (!forward_retransmit_allowed(sk))
				return;
			// Back to the first hole found on the way up, now in forward mode; the hint
			// stays where the marked segments ended.
			if (hole) {
				skb = hole;
				cb = TCP_SKB_CB(skb);
			}
			forward = true;
		}
		if (forward) {
			if (!before(cb->seq, tcp_highest_sack_seq(tp)))
				return;
			counter = NET_EXT_TCP_FORWARD_RETRANS;
		} else if (!(cb->sack_tags & TCPCB_LOST)) {
			if (!hole && !(cb->sack_tags & (TCPCB_SACKED_RETRANS | TCPCB_SACKED_ACKED)))
				hole = skb;
			continue;
		} else {
			last_lost = cb->seq_end;
			counter = inet_csk(sk)->cong_state == TCP_CA_LOSS ? NET_EXT_TCP_SLOW_START_RETRANS
									 : NET_EXT_TCP_FAST_RETRANS;
		}
		if (cb->sack_tags & (TCPCB_SACKED_ACKED | TCPCB_SACKED_RETRANS))
			continue;
		if (tcp_retransmit_segment(sk, skb))
			return;
		net_ext_stats_inc(&init_net, counter);
		const u8 state = inet_csk(sk)->cong_state;
		if (state == TCP_CA_CWR || state == TCP_CA_RECOVERY)
			tp->prr_sent += cb->tso_segs;
		if (skb == skb_peek(&sk->write_queue))
			inet_csk_reset_xmit_timer(sk, ICSK_TIME_RETRANS,
						  min_of(inet_csk(sk)->rto, TCP_RTO_MAX), TCP_RTO_MAX);
	}
}

} // namespace kernel
