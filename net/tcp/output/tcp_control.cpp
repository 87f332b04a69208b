// Segments that carry only control: the FIN (riding on the last queued buffer when it can),
// the RST of an abort, the pure ACK and its delayed scheduling, and the SYN-ACK of a
// simultaneous open or of a pending request's retransmission.
#include <kernel/errno.h>
#include <kernel/net/ipv4/ipv4_mib.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/tcp/request_sock.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/core/sock_mem.h>
#include <kernel/net/tcp/tcp_ipv4.h>
#include <kernel/time/jiffies.h>
#include <asm/bitops.h>

#include "tcp_output_local.h"
#include "../tcp_cong.h"

namespace kernel {

int tcp_fin_alloc_failures;

namespace {

constexpr u32 DELACK_MIN = 4;		// 40 ms
constexpr u32 DELACK_MAX = 20;		// 200 ms
constexpr u32 ATO_MAX = 50;		// 500 ms
constexpr u32 RESOURCE_PROBE_INTERVAL = 50;

sk_buff *
alloc_control_buffer(sock *sk, gfp_t gfp)
{
	sk_buff *skb = alloc_skb(MAX_TCP_HEADER, gfp | (sk->allocation & __GFP_MEMALLOC));
	if (skb)
		skb_reserve(skb, MAX_TCP_HEADER);
	return skb;
}

// The FIN rides on the last queued buffer: no segment of its own.
void
fin_on_tail(sock *sk, sk_buff *tail) REQUIRES(sk->lock)
{
	tcp_connection *tp = tcp_sk(sk);
	TCP_SKB_CB(tail)->hdr_flags |= TCPHDR_FIN;
	TCP_SKB_CB(tail)->seq_end++;
	tp->write_end_seq++;
	// Already sent: it leaves with the tail's next retransmission.
	if (!sk->send_head)
		tp->snd_nxt++;
}

sk_buff *
alloc_fin_buffer(sock *sk)
{
	if (tcp_fin_alloc_failures > 0) {
		--tcp_fin_alloc_failures;
		return nullptr;
	}
	sk_buff *skb = alloc_skb_fclone(MAX_TCP_HEADER, sk->allocation);
	if (skb)
		skb_reserve(skb, MAX_TCP_HEADER);
	return skb;
}

// The FIN's buffer is charged even beyond the sock's limits: a FIN must not wait for space.
void
force_charge(sock *sk, sk_buff *skb) REQUIRES(sk->lock)
{
	const int size = static_cast<int>(skb->mem_size);
	if (sk_has_account(sk) && sk->forward_alloc < size) {
		const int pages = sk_mem_pages(size);
		sk->forward_alloc += pages * SK_MEM_QUANTUM;
		atomic_add_return(pages, sk->common.prot->memory_allocated);
	}
	tcp_charge_queued(sk, skb);
}

} // namespace

void
tcp_init_control_segment(sk_buff *skb, u32 seq, u8 flags)
{
	tcp_seg_cb *cb = TCP_SKB_CB(skb);
	skb->ip_summed = CSUM_PARTIAL;
	cb->hdr_flags = flags;
	cb->sack_tags = 0;
	cb->tso_segs = 1;
	skb_shinfo(skb)->gso_size = 0;
	skb_shinfo(skb)->gso_type = 0;
	cb->seq = seq;
	cb->seq_end = (flags & (TCPHDR_SYN | TCPHDR_FIN)) ? seq + 1 : seq;
}

u32
tcp_acceptable_seq(const sock *sk)
{
	const tcp_connection *tp = tcp_sk(sk);
	return after(tp->snd_nxt, tcp_window_end(tp)) ? tcp_window_end(tp) : tp->snd_nxt;
}

void
tcp_queue_fin(sock *sk) REQUIRES(sk->lock)
{
	tcp_connection *tp = tcp_sk(sk);
	__mips_clear_bit(TCP_FIN_WAITS_FOR_MEMORY, &tp->tsq_bits);
	sk_buff *tail = skb_queue_empty(&sk->write_queue) ? nullptr : skb_peek_tail(&sk->write_queue);

	if (tail && (sk->send_head || tcp_memory_pressure)) {
		fin_on_tail(sk, tail);
		if (!sk->send_head)
			return;
	} else if (sk_buff *skb = alloc_fin_buffer(sk)) {
		force_charge(sk, skb);
		tcp_init_control_segment(skb, tp->write_end_seq, TCPHDR_ACK | TCPHDR_FIN);
		tcp_write_queue_append(sk, skb);
		if (!tp->highest_sacked)
			tp->highest_sacked = skb;
		tp->write_end_seq = TCP_SKB_CB(skb)->seq_end;
	} else if (tail) {
		fin_on_tail(sk, tail);
		if (!sk->send_head)
			return;
	} else {
		// Nothing to ride on and no memory: the probe timer tries again, so the close
		// does not hang in FIN-WAIT-1 or LAST-ACK without a FIN ever leaving.
		__mips_set_bit(TCP_FIN_WAITS_FOR_MEMORY, &tp->tsq_bits);
		inet_csk_reset_xmit_timer(sk, ICSK_TIME_PROBE0, RESOURCE_PROBE_INTERVAL,
					  TCP_RTO_MAX);
		return;
	}
	tcp_push_pending(sk, tcp_effective_mss(sk), TCP_NAGLE_OFF);
}

bool
tcp_fin_waits_for_memory(const sock *sk)
{
	return (tcp_sk(sk)->tsq_bits >> TCP_FIN_WAITS_FOR_MEMORY) & 1;
}

void
tcp_send_reset_now(sock *sk, gfp_t gfp) REQUIRES(sk->lock)
{
	sk_buff *skb = alloc_skb(MAX_TCP_HEADER, gfp);
	if (!skb) {
		net_ext_stats_inc(&init_net, NET_EXT_TCP_ABORT_FAILED);
		return;
	}
	skb_reserve(skb, MAX_TCP_HEADER);
	tcp_init_control_segment(skb, tcp_acceptable_seq(sk), TCPHDR_ACK | TCPHDR_RST);
	tcp_seg_send_time(skb)->time_jiffies = tcp_time_stamp();
	if (tcp_send_segment(sk, skb, false, gfp))
		net_ext_stats_inc(&init_net, NET_EXT_TCP_ABORT_FAILED);
	tcp_stats_add(&init_net, TCP_MIB_OUTRSTS, 1);
}

void
tcp_send_ack(sock *sk) REQUIRES(sk->lock)
{
	if (tcp_state(sk) == TCP_CLOSE)
		return;
	tcp_cong_event(sk, CA_EVENT_NON_DELAYED_ACK);
	sk_buff *skb = alloc_control_buffer(sk, GFP_ATOMIC);
	if (!skb) {
		// No memory: the ACK leaves from the delayed-ACK timer 200 ms later.
		inet_csk_ack_state &ack = inet_csk(sk)->ack_state;
		ack.ack_due |= ICSK_ACK_SCHED | ICSK_ACK_TIMER;
		ack.ack_timeout = DELACK_MIN;
		ack.ack_deadline = static_cast<u32>(jiffies) + DELACK_MAX;
		sk_reset_timer(sk, &inet_csk(sk)->delack_timer, ack.ack_deadline);
		return;
	}
	tcp_init_control_segment(skb, tcp_acceptable_seq(sk), TCPHDR_ACK);
	// A device that cannot sum gets the header summed here, while it is at hand: left
	// partial, the device layer would work out the features and walk the buffer again.
	if (!(sk->route_caps & NETIF_F_ALL_CSUM)) {
		skb->ip_summed = CSUM_NONE;
		skb->csum = 0;
	}
	tcp_seg_send_time(skb)->time_jiffies = tcp_time_stamp();
	(void)tcp_send_segment(sk, skb, false, GFP_ATOMIC);
}

void
tcp_schedule_delayed_ack(sock *sk) REQUIRES(sk->lock)
{
	inet_connection_sock *icsk = inet_csk(sk);
	inet_csk_ack_state &ack = icsk->ack_state;
	const tcp_connection *tp = tcp_sk(sk);

	tcp_cong_event(sk, CA_EVENT_DELAYED_ACK);
	u32 ato = ack.ack_timeout;
	if (ato > DELACK_MIN) {
		u32 limit = (ack.interactive || (ack.ack_due & ICSK_ACK_PUSHED)) ? DELACK_MAX : ATO_MAX;
		// A short round trip bounds the delay by the RTT, never below 40 ms.
		if (tp->srtt) {
			const u32 rtt = max_of(static_cast<u32>(tp->srtt >> 3) / 10000u, DELACK_MIN);
			limit = min_of(limit, rtt);
		}
		ato = min_of(ato, limit);
	}
	const u32 now = static_cast<u32>(jiffies);
	u32 timeout = now + ato;
	if (ack.ack_due & ICSK_ACK_TIMER) {
		if (ack.ack_blocked || !after(ack.ack_deadline, now + (ato >> 2))) {
			tcp_send_ack(sk);
			return;
		}
		if (!before(timeout, ack.ack_deadline))
			timeout = ack.ack_deadline;
	}
	ack.ack_due |= ICSK_ACK_SCHED | ICSK_ACK_TIMER;
	ack.ack_deadline = timeout;
	// The deadline is kept apart from ack_timeout, the delay the next ACK may take.
	sk_reset_timer(sk, &icsk->delack_timer, timeout);
}

int
tcp_answer_syn_with_synack(sock *sk) REQUIRES(sk->lock)
{
	tcp_connection *tp = tcp_sk(sk);
	sk_buff *skb = skb_queue_empty(&sk->write_queue) ? nullptr : skb_peek(&sk->write_queue);
	if (!skb || !(TCP_SKB_CB(skb)->hdr_flags & TCPHDR_SYN))
		return -EFAULT;
	if (!(TCP_SKB_CB(skb)->hdr_flags & TCPHDR_ACK)) {
		if (skb_cloned(skb)) {
			sk_buff *copy = pskb_copy(skb, GFP_ATOMIC);
			if (!copy)
				return -ENOMEM;
			__skb_unlink(skb, &sk->write_queue);
			sk_buff *head = skb_queue_as_skb(&sk->write_queue);
			__skb_insert(copy, head, head->next, &sk->write_queue);
			if (sk->send_head == skb)
				sk->send_head = copy;
			if (tp->highest_sacked == skb)
				tp->highest_sacked = copy;
			tcp_free_queued(sk, skb);
			tcp_charge_queued(sk, copy);
			skb = copy;
		}
		tcp_seg_cb *cb = TCP_SKB_CB(skb);
		cb->hdr_flags |= TCPHDR_ACK;
		cb->hdr_flags &= static_cast<u8>(~TCPHDR_CWR);
		if (!(tp->ecn_bits & TCP_ECN_OK)) {
			cb->hdr_flags &= static_cast<u8>(~TCPHDR_ECE);
		} else if (tcp_cong_wants_ecn(sk)) {
			tcp_set_ect0(sk);
		}
	}
	return tcp_send_segment(sk, skb, true, GFP_ATOMIC);
}

void
tcp_count_synack_retransmit(sock *, request_sock *)
{
	tcp_stats_add(&init_net, TCP_MIB_RETRANSSEGS, 1);
	net_ext_stats_inc(&init_net, NET_EXT_TCP_SYN_RETRANS);
}

int
tcp_rtx_synack(sock *sk, request_sock *req)
{
	// The family's sender, not the request's retransmit operation, which is this function.
	const int err = tcp_v4_send_synack_req(sk, nullptr, req, 0, nullptr);
	if (!err)
		tcp_count_synack_retransmit(sk, req);
	return err;
}

} // namespace kernel
