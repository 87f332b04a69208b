// Cleaning the retransmission queue after a cumulative ACK: acknowledged segments leave the
// write queue, the flight counters shrink, and the first and last never-retransmitted
// segments give the RTT sample (Karn). The counters are checked afterwards and repaired
// with a warning instead of stopping, as everything on the input path does.
#include <kernel/net/tcp/tcp.h>
#include <kernel/printk/printk.h>
#include <kernel/time/jiffies.h>
#include <kernel/time/timekeeping.h>

#include "input_internal.h"

namespace kernel {

namespace {

bool zero_send_time_warned;

struct clean_walk {
	int flags = 0;
	u32 pkts = 0;
	u32 reord;
	const sk_buff *first = nullptr;		// first and last never-retransmitted segment
	const sk_buff *last = nullptr;
	sk_buff *stopped_at = nullptr;
};

// How many segments of skb this ACK covers; 0 when none. Trims a partly acknowledged
// multi-segment buffer.
u32
tcp_acked_segments(sock *sk, sk_buff *skb, bool *partly) REQUIRES(sk->lock)
{
	tcp_connection *tp = tcp_sk(sk);
	const tcp_seg_cb *cb = tcp_cb(skb);
	*partly = false;
	if (!after(cb->seq_end, tp->snd_una))
		return tcp_skb_pcount(skb);
	const u32 before = tcp_skb_pcount(skb);
	if (before == 1 || !after(tp->snd_una, cb->seq))
		return 0;
	if (tcp_seg_trim_acked_head(sk, skb, tp->snd_una - cb->seq))
		return 0;
	const u32 after = tcp_skb_pcount(skb);
	*partly = true;
	return before > after ? before - after : 0;
}

void
tcp_account_acked(sock *sk, sk_buff *skb, u32 count, clean_walk *w)
{
	tcp_connection *tp = tcp_sk(sk);
	tcp_seg_cb *cb = tcp_cb(skb);
	const u8 tags = cb->sack_tags;

	if (tags & TCPCB_RETRANS) {
		if (tags & TCPCB_SACKED_RETRANS)
			tp->rexmit_in_flight -= count;
		w->flags |= FLAG_RETRANS_DATA_ACKED;
	} else {
		if (!tcp_seg_send_jiffies(skb) && !zero_send_time_warned) {
			zero_send_time_warned = true;
			printk(KERN_WARNING "TCP: acknowledged segment %u without a send time\n", cb->seq);
		}
		w->last = skb;
		if (!w->first)
			w->first = skb;
		if (!(tags & TCPCB_SACKED_ACKED) && w->pkts < w->reord)
			w->reord = w->pkts;
		if (!after(cb->seq_end, tp->recovery_end_seq))
			w->flags |= FLAG_ORIG_SACK_ACKED;
	}
	if (tags & TCPCB_SACKED_ACKED)
		tp->sacked_count -= count;
	if (tags & TCPCB_LOST)
		tp->lost_count -= count;
	tp->in_flight -= count;
	w->pkts += count;
	if (!(cb->hdr_flags & TCPHDR_SYN)) {
		w->flags |= FLAG_DATA_ACKED;
	} else {
		w->flags |= FLAG_SYN_ACKED;
		tp->rexmit_time = 0;
	}
}

void
tcp_unlink_acked(sock *sk, sk_buff *skb) REQUIRES(sk->lock)
{
	tcp_connection *tp = tcp_sk(sk);
	__skb_unlink(skb, &sk->write_queue);
	if (tp->lost_hint == skb)
		tp->lost_hint = nullptr;
	if (tp->rexmit_hint == skb)
		tp->rexmit_hint = nullptr;
	if (tp->highest_sacked == skb)
		tp->highest_sacked = nullptr;
	tcp_free_queued(sk, skb);
}

long
tcp_sample_from(const sk_buff *skb, u32 now_us, u32 now_j)
{
	if (!skb)
		return -1;
	return tcp_send_time_delta_us(now_us, now_j, tcp_seg_send_us(skb), tcp_seg_send_jiffies(skb));
}

void
tcp_counters_check(sock *sk)
{
	tcp_connection *tp = tcp_sk(sk);
	if (static_cast<s32>(tp->sacked_count) < 0 || static_cast<s32>(tp->lost_count) < 0 ||
	    static_cast<s32>(tp->rexmit_in_flight) < 0)
		printk(KERN_WARNING "TCP: negative counters: sacked %d lost %d retrans %d\n",
		       static_cast<s32>(tp->sacked_count), static_cast<s32>(tp->lost_count),
		       static_cast<s32>(tp->rexmit_in_flight));
	if (!tp->in_flight && (tp->peer_opts.sack_on & TCP_SACK_SEEN)) {
		tp->lost_count = 0;
		tp->sacked_count = 0;
		tp->rexmit_in_flight = 0;
	}
}

} // namespace

int
tcp_clean_rtx_queue(sock *sk, u32 prior_una, u32 prior_fack, long sack_rtt_us) REQUIRES(sk->lock)
{
	tcp_connection *tp = tcp_sk(sk);
	const u32 prior_sacked = tp->sacked_count;
	clean_walk w;
	w.reord = tp->in_flight;

	sk_buff *skb;
	while ((skb = tcp_write_queue_head(sk)) && skb != sk->send_head) {
		bool partly;
		const u32 count = tcp_acked_segments(sk, skb, &partly);
		if (!count) {
			w.stopped_at = skb;
			break;
		}
		tcp_account_acked(sk, skb, count, &w);
		if (partly) {
			w.stopped_at = skb;
			break;
		}
		tcp_unlink_acked(sk, skb);
	}

	// Inclusive at prior_una: an active open leaves the pointer on its SYN, and a pointer
	// left behind snd_una would keep the sock in urgent mode, where Nagle holds nothing.
	if (between(tp->urg_snd_ptr, prior_una, tp->snd_una))
		tp->urg_snd_ptr = tp->snd_una;
	if (w.stopped_at && (tcp_cb(w.stopped_at)->sack_tags & TCPCB_SACKED_ACKED))
		w.flags |= FLAG_SACK_RENEGING;

	const u32 now_us = tcp_clock_us();
	const u32 now_j = static_cast<u32>(jiffies);
	const long seq_rtt = tcp_sample_from(w.first, now_us, now_j);
	const long ca_rtt = tcp_sample_from(w.last, now_us, now_j);
	const bool estimated = tcp_rtt_update(sk, w.flags, seq_rtt, sack_rtt_us);

	if (w.flags & FLAG_ACKED) {
		tcp_rto_rearm_check(sk);
		if (inet_csk(sk)->mtu_search.probe_len &&
		    !after(tp->mtu_probe_range.end_seq, tp->snd_una))
			tcp_mtu_probe_success(sk);
		if (!(tp->peer_opts.sack_on & TCP_SACK_SEEN)) {
			if (w.pkts > 0) {
				if (w.pkts - 1 >= tp->sacked_count)
					tp->sacked_count = 0;
				else
					tp->sacked_count -= w.pkts - 1;
			}
			tcp_reno_sacked_limit(sk, w.pkts);
			tcp_left_out_check(sk);
		} else {
			if (w.reord < prior_fack)
				tcp_reordering_raise(sk, tp->fack_count - w.reord);
			const u32 delta = (tp->peer_opts.sack_on & TCP_FACK_ENABLED)
						  ? w.pkts
						  : prior_sacked - tp->sacked_count;
			tp->lost_hint_count -= static_cast<int>(
				static_cast<u32>(tp->lost_hint_count) < delta ? tp->lost_hint_count : delta);
		}
		tp->fack_count -= w.pkts < tp->fack_count ? w.pkts : tp->fack_count;
		const tcp_congestion_control *ca = inet_csk(sk)->cong_ops;
		if (ca && ca->on_acked)
			ca->on_acked(sk, w.pkts, ca_rtt);
	} else if (w.stopped_at && estimated && sack_rtt_us >= 0 &&
		   sack_rtt_us > tcp_sample_from(w.stopped_at, now_us, now_j)) {
		// The RTO of a segment sent before the SACKed data keeps running.
		tcp_rto_rearm_check(sk);
	}
	tcp_counters_check(sk);
	return w.flags;
}

void
tcp_left_out_check(sock *sk)
{
	const tcp_connection *tp = tcp_sk(sk);
	if (tp->sacked_count + tp->lost_count > tp->in_flight)
		printk(KERN_WARNING "TCP: left out %u above in flight %u\n",
		       tp->sacked_count + tp->lost_count, tp->in_flight);
}

} // namespace kernel
