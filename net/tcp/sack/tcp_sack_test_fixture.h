// A scoreboard to tag: the send side's bench connection with buffers of 100-byte segments
// already sent (sequence 1000 on), and ACKs carrying a SACK option handed to the scoreboard
// as ACK processing does once the send window was updated.
#pragma once

#include <kernel/mm/page.h>
#include <kernel/mm/page_alloc.h>
#include <kernel/net/ipv4/ipv4_mib.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/core/sock_mem.h>
#include <uapi/net/tcp.h>

#include "../output/tcp_output_test_fixture.h"
#include "sack_internal.h"

namespace kernel {

namespace tcp_sack_fixture {

constexpr u32 MSS = 100;
constexpr u32 FIRST_SEQ = 1000;

// Where segment i of the sent data starts.
constexpr u32
seg(u32 i)
{
	return FIRST_SEQ + i * MSS;
}

struct sack_ack_result {
	int flags;
	long rtt_us;
};

// Out of line: each case holds several, and the image of the test kernel is tight.
struct scoreboard : tcp_output_fixture::bench_connection {
	[[gnu::noinline]] scoreboard()
	{
		tp->cur_mss = MSS;
		tp->snd_wnd = tp->peer_max_wnd = 1u << 30;
		tp->peer_opts.sack_on = TCP_SACK_SEEN;
		tp->reorder_degree = 3;
		tp->undo_count = -1;
		sk->gso_type = GSO_TCP4;
	}
	[[gnu::noinline]] ~scoreboard() {}

	// Buffers of segs segments each, sent: in flight, send head past them.
	[[gnu::noinline]] void sent(u32 buffers, u32 segs)
	{
		sock_assume_unshared(sk);
		for (u32 i = 0; i < buffers; ++i) {
			sk_buff *skb = queue_data(segs * MSS);
			tcp_seg_set_tso_count(sk, skb, MSS);
			*tcp_seg_send_time(skb) = {tcp_clock_us(), static_cast<u32>(tcp_time_stamp())};
			tp->in_flight += tcp_skb_pcount(skb);
		}
		sk->send_head = nullptr;
		tp->snd_nxt = tp->write_end_seq;
	}

	// As sent, each buffer's bytes in a page fragment of its own and none in the linear
	// area, as scatter-gather sends leave them; the byte at sequence s is u8(s). The route
	// segments TCP, so SACKed data may move between buffers.
	[[gnu::noinline]] void sent_paged(u32 buffers, u32 segs)
	{
		sock_assume_unshared(sk);
		sk->route_caps = NETIF_F_SG | NETIF_F_HW_CSUM | NETIF_F_TSO;
		for (u32 i = 0; i < buffers; ++i) {
			const u32 len = segs * MSS;
			sk_buff *skb = tcp_alloc_queue_segment(sk, 0, GFP_KERNEL);
			page *pg = kernel_pages_alloc(GFP_KERNEL, 0);
			if (!skb || !pg || !sk_wmem_schedule(sk, int(len)))
				return;
			u8 *p = static_cast<u8 *>(page_address(pg));
			for (u32 k = 0; k < len; ++k)
				p[k] = static_cast<u8>(tp->write_end_seq + k);
			skb_add_rx_frag(skb, 0, pg, 0, int(len), len);
			skb->ip_summed = CSUM_PARTIAL;
			tcp_init_control_segment(skb, tp->write_end_seq, TCPHDR_ACK);
			TCP_SKB_CB(skb)->seq_end += len;
			tp->write_end_seq = TCP_SKB_CB(skb)->seq_end;
			tcp_charge_queued(sk, skb);
			tcp_write_queue_append(sk, skb);
			tcp_seg_set_tso_count(sk, skb, MSS);
			*tcp_seg_send_time(skb) = {tcp_clock_us(), static_cast<u32>(tcp_time_stamp())};
			tp->in_flight += tcp_skb_pcount(skb);
		}
		sk->send_head = nullptr;
		tp->snd_nxt = tp->write_end_seq;
	}

	// Whether every queued byte still reads as sent_paged wrote it.
	[[gnu::noinline]] bool bytes_intact()
	{
		for (sk_buff *skb = tcp_write_queue_head(sk); skb; skb = tcp_write_queue_next(sk, skb)) {
			u8 byte;
			for (u32 k = 0; k < skb->len; ++k)
				if (skb_copy_bits(skb, int(k), &byte, 1) < 0 ||
				    byte != static_cast<u8>(tcp_cb(skb)->seq + k))
					return false;
		}
		return true;
	}

	// Everything below s acknowledged and gone from the queue.
	[[gnu::noinline]] void acked_to(u32 s)
	{
		sock_assume_unshared(sk);
		while (sk_buff *skb = tcp_write_queue_head(sk)) {
			if (after(tcp_cb(skb)->seq_end, s))
				break;
			tp->in_flight -= tcp_skb_pcount(skb);
			__skb_unlink(skb, &sk->write_queue);
			tcp_free_queued(sk, skb);
		}
		tp->snd_una = s;
	}

	// The buffer holding sequence s.
	[[gnu::noinline]] sk_buff *at(u32 s)
	{
		sk_buff *skb = tcp_write_queue_head(sk);
		while (skb && !(!before(s, tcp_cb(skb)->seq) && before(s, tcp_cb(skb)->seq_end)))
			skb = tcp_write_queue_next(sk, skb);
		return skb;
	}

	[[gnu::noinline]] u8 tags(u32 s)
	{
		sk_buff *skb = at(s);
		return skb ? tcp_cb(skb)->sack_tags : 0xff;
	}

	[[gnu::noinline]] u32 buffers()
	{
		return skb_queue_len(&sk->write_queue);
	}

	// A segment already retransmitted at a moment snd_nxt was rexmit_nxt.
	[[gnu::noinline]] void retransmitted(u32 s, u32 rexmit_nxt)
	{
		tcp_seg_cb *cb = tcp_cb(at(s));
		cb->sack_tags |= TCPCB_SACKED_RETRANS | TCPCB_EVER_RETRANS;
		cb->ack_num = rexmit_nxt;
		tp->rexmit_in_flight += tcp_skb_pcount(at(s));
	}

	// An ACK of ack carrying n blocks in its SACK option, as the option parser leaves it.
	[[gnu::noinline]] static sk_buff *ack_segment(u32 ack, const tcp_sack_block *blocks, int n)
	{
		sk_buff *skb = alloc_skb(64 + 60, GFP_KERNEL);
		skb_reserve(skb, 64);
		skb_reset_transport_header(skb);
		const unsigned opt_len = 2 + 8 * static_cast<unsigned>(n);
		const unsigned hdr = (20 + 2 + opt_len + 3) & ~3u;
		u8 *p = skb_put(skb, hdr);
		memset(p, TCPOPT_NOP, hdr);
		p[22] = TCPOPT_SACK;
		p[23] = static_cast<u8>(opt_len);
		for (int i = 0; i < n; ++i) {
			const u32 be[2] = {cpu_to_be32(blocks[i].start_seq), cpu_to_be32(blocks[i].end_seq)};
			memcpy(p + 24 + 8 * i, be, sizeof(be));
		}
		tcp_seg_cb *cb = TCP_SKB_CB(skb);
		*cb = {};
		cb->ack_num = ack;
		cb->sack_tags = 22;
		return skb;
	}

	// The scoreboard update of ACK processing, after the send window update set snd_una.
	[[gnu::noinline]] sack_ack_result apply(const sk_buff *ack_skb)
	{
		sock_assume_unshared(sk);
		const u32 prior_una = tp->snd_una;
		if (after(TCP_SKB_CB(ack_skb)->ack_num, tp->snd_una))
			tp->snd_una = TCP_SKB_CB(ack_skb)->ack_num;
		sack_ack_result r;
		r.flags = tcp_sack_scoreboard_update(sk, ack_skb, prior_una, &r.rtt_us);
		return r;
	}

	[[gnu::noinline]] sack_ack_result ack(u32 ack, const tcp_sack_block *blocks, int n)
	{
		sk_buff *skb = ack_segment(ack, blocks, n);
		const sack_ack_result r = apply(skb);
		kfree_skb(skb);
		return r;
	}

	template <int N>
	sack_ack_result ack(u32 a, const tcp_sack_block (&blocks)[N])
	{
		return ack(a, blocks, N);
	}
};

inline u32
ext_count(net_ext_stat field)
{
	return net_ipv4_mib(&init_net)->ext[field];
}

} // namespace tcp_sack_fixture

} // namespace kernel
