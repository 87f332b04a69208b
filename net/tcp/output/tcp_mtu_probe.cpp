// Path-MTU probing: with probing on, the MSS starts from a small MTU and a probe of two
// segments' worth of queued data, sent as one segment, tests whether a larger one gets
// through; its ACK raises the search's low end, its loss lowers the high end. A retransmission
// timeout that looks like a black hole halves the low end.
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/core/skb_queue.h>
#include <kernel/printk/panic.h>
#include <lib/div64.h>
#include <uapi/net/tcp.h>

#include "../input/tcp_input.h"
#include "tcp_output_local.h"

namespace kernel {

namespace {

constexpr int NO_PROBE = -1;
constexpr int SEND_NOTHING = 0;
constexpr int PROBE_SENT = 1;

bool
probe_may_start(const sock *sk)
{
	const tcp_connection *tp = tcp_sk(sk);
	const inet_connection_sock *icsk = inet_csk(sk);
	return icsk->mtu_search.search_on && !icsk->mtu_search.probe_len &&
	       icsk->cong_state == TCP_CA_OPEN && tp->cwnd >= 11 && !tp->peer_opts.sack_blocks &&
	       !tp->peer_opts.dsack_due;
}

// Moves the first len queued bytes from skb on into probe, in order: buffers taken whole
// leave the queue, a buffer taken in part loses its copied head.
void
fill_probe(sock *sk, sk_buff *probe, sk_buff *skb, u32 len) REQUIRES(sk->lock)
{
	u32 copied = 0;
	while (copied < len) {
		const u32 take = min_of(skb->len, len - copied);
		u8 *to = skb_put(probe, take);
		// A probe the device does not sum carries its payload's sum, as its pieces did.
		if (probe->ip_summed == CSUM_NONE)
			probe->csum = csum_block_add(
				probe->csum, skb_copy_and_csum_bits(skb, 0, to, static_cast<int>(take), 0),
				static_cast<int>(copied));
		else if (skb_copy_bits(skb, 0, to, static_cast<int>(take)))
			panic("tcp: probing with an unreadable buffer");
		tcp_seg_cb *cb = TCP_SKB_CB(skb);
		sk_buff *next = skb->next;
		if (take == skb->len) {
			TCP_SKB_CB(probe)->hdr_flags |= cb->hdr_flags;
			__skb_unlink(skb, &sk->write_queue);
			tcp_free_queued(sk, skb);
		} else {
			TCP_SKB_CB(probe)->hdr_flags |=
				static_cast<u8>(cb->hdr_flags & ~(TCPHDR_FIN | TCPHDR_PSH));
			// An unsent buffer is never cloned: its linear head always comes off.
			if (tcp_seg_trim_acked_head(sk, skb, take))
				panic("tcp: probing could not trim a queued buffer");
		}
		copied += take;
		skb = next;
	}
}

} // namespace

int
tcp_mtu_probe(sock *sk) REQUIRES(sk->lock)
{
	if (!probe_may_start(sk))
		return NO_PROBE;
	tcp_connection *tp = tcp_sk(sk);
	inet_connection_sock *icsk = inet_csk(sk);
	const u32 mss = tp->cur_mss;
	const u32 probe_size = 2 * mss;
	const u32 needed = (tp->reorder_degree + 3) * mss;

	if (static_cast<int>(probe_size) > tcp_mss_from_mtu(sk, icsk->mtu_search.range_high) ||
	    tp->write_end_seq - tp->snd_nxt < needed || tp->snd_wnd < needed)
		return NO_PROBE;
	if (after(tp->snd_nxt + needed, tcp_window_end(tp)))
		return SEND_NOTHING;
	if (tcp_packets_in_network(tp) + 2 > tp->cwnd)
		return tcp_packets_in_network(tp) ? SEND_NOTHING : NO_PROBE;

	sk_buff *head = sk->send_head;
	sk_buff *probe = tcp_alloc_queue_segment(sk, probe_size, GFP_ATOMIC);
	if (!probe)
		return NO_PROBE;
	tcp_charge_queued(sk, probe);
	tcp_seg_cb *cb = TCP_SKB_CB(probe);
	cb->seq = TCP_SKB_CB(head)->seq;
	cb->seq_end = cb->seq + probe_size;
	cb->hdr_flags = TCPHDR_ACK;
	cb->sack_tags = 0;
	probe->ip_summed = head->ip_summed;
	probe->csum = 0;
	__skb_insert(probe, head->prev, head, &sk->write_queue);
	sk->send_head = probe;
	fill_probe(sk, probe, head, probe_size);
	tcp_seg_set_tso_count(sk, probe, probe->len);

	if (tcp_send_segment(sk, probe, true, GFP_ATOMIC))
		return NO_PROBE;
	tp->cwnd--;
	tcp_note_new_data_sent(sk, probe);
	icsk->mtu_search.probe_len = tcp_mtu_from_mss(sk, static_cast<int>(probe->len));
	tp->mtu_probe_range.start_seq = cb->seq;
	tp->mtu_probe_range.end_seq = cb->seq_end;
	return PROBE_SENT;
}

void
tcp_mtu_probe_blackhole_check(sock *sk)
{
	const netns_ipv4 &ipv4 = init_net.ipv4;
	if (!ipv4.sysctl_tcp_mtu_probing)
		return;
	inet_connection_sock *icsk = inet_csk(sk);
	if (!icsk->mtu_search.search_on) {
		icsk->mtu_search.search_on = 1;
		tcp_sync_mss(sk, icsk->path_mtu_seen);
		return;
	}
	int mss = tcp_mss_from_mtu(sk, icsk->mtu_search.range_low) >> 1;
	mss = min_of(ipv4.sysctl_tcp_base_mss, mss);
	mss = max_of(mss, 68 - static_cast<int>(tcp_sk(sk)->header_len));
	icsk->mtu_search.range_low = tcp_mtu_from_mss(sk, mss);
	tcp_sync_mss(sk, icsk->path_mtu_seen);
}

// The probe's data was acknowledged: the window keeps its bytes in the larger segments
// and the search's low end rises to the probe.
void
tcp_mtu_probe_success(sock *sk)
{
	tcp_connection *tp = tcp_sk(sk);
	inet_connection_sock *icsk = inet_csk(sk);
	tp->ssthresh_before_recovery = tcp_current_ssthresh(sk);
	const u32 mtu = static_cast<u32>(tcp_mtu_from_mss(sk, static_cast<int>(tp->cur_mss)));
	tp->cwnd = static_cast<u32>(div_u64(static_cast<u64>(tp->cwnd) * mtu,
					    static_cast<u32>(icsk->mtu_search.probe_len)));
	tp->cwnd_acc = 0;
	tp->cwnd_time = tcp_time_stamp();
	tp->ssthresh = tcp_current_ssthresh(sk);
	icsk->mtu_search.range_low = icsk->mtu_search.probe_len;
	icsk->mtu_search.probe_len = 0;
	(void)tcp_sync_mss(sk, icsk->path_mtu_seen);
}

// The ACK that would start recovery stands at the probe's start: the probe was lost.
void
tcp_mtu_probe_failed(sock *sk) REQUIRES(sk->lock)
{
	inet_connection_sock *icsk = inet_csk(sk);
	icsk->mtu_search.range_high = icsk->mtu_search.probe_len - 1;
	icsk->mtu_search.probe_len = 0;
	// The probe's send took one segment off the window.
	tcp_sk(sk)->cwnd++;
	tcp_simple_retransmit(sk);
}

} // namespace kernel
