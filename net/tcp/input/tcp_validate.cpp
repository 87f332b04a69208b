// Whether a segment of a synchronised connection is acceptable, in a fixed order: options,
// PAWS (RFC 7323), the receive window, then RST and SYN as RFC 5961 asks (a reset must hit
// rcv_nxt exactly; anything else in window only draws a rate-limited challenge ACK).
// Unacceptable segments are answered with a duplicate ACK, never a reset.
#include <kernel/irq/bottom_half.h>
#include <kernel/net/core/datagram.h>
#include <kernel/net/tcp/tcp.h>
#include <kernel/net/tcp/tcp_ipv4.h>

#include "input_internal.h"

namespace kernel {

int
tcp_complete_checksum_user(sock *sk, sk_buff *skb) REQUIRES(bh_off)
{
	if (!sock_owned_by_user(sk))
		return __skb_checksum_complete(skb) != 0;
	// A user owns the sock: the sum may take long, let softirqs run meanwhile.
	local_bh_enable();
	const int bad = __skb_checksum_complete(skb) != 0;
	local_bh_disable();
	return bad;
}

void
tcp_dup_ack_reply(sock *sk, const sk_buff *skb) REQUIRES(sk->lock)
{
	tcp_connection *tp = tcp_sk(sk);
	const tcp_seg_cb *cb = tcp_cb(skb);
	if (cb->seq_end != cb->seq && before(cb->seq, tp->rcv_nxt)) {
		tcp_count_ext(sk, NET_EXT_TCP_DELAYED_ACK_LOST);
		tcp_enter_quickack_mode(sk);
		if ((tp->peer_opts.sack_on & TCP_SACK_SEEN) && tcp_settings().sysctl_tcp_dsack) {
			const u32 end = after(cb->seq_end, tp->rcv_nxt) ? tp->rcv_nxt : cb->seq_end;
			tcp_dsack_record(sk, cb->seq, end);
		}
	}
	tcp_send_ack(sk);
}

static void
tcp_fast_options(sock *sk, const sk_buff *skb, const tcphdr *th)
{
	tcp_connection *tp = tcp_sk(sk);
	const unsigned doff = tcp_hdr_len(th);
	if (doff == sizeof(tcphdr)) {
		tp->peer_opts.ts_seen = 0;
		return;
	}
	if (doff == sizeof(tcphdr) + 12 && tp->peer_opts.ts_on && tcp_read_aligned_tsopt(tp, th))
		return;
	tcp_parse_options(skb, &tp->peer_opts, 1, nullptr);
	if (tp->peer_opts.ts_seen && tp->peer_opts.ts_ecr_in)
		tp->peer_opts.ts_ecr_in -= tp->ts_offset;
}

// A pure duplicate ACK that only lost a race with a newer segment: PAWS lets it through
// so that its ACK still counts.
static bool
tcp_disordered_ack(const sock *sk, const sk_buff *skb)
{
	const tcp_connection *tp = tcp_sk(sk);
	const tcp_seg_cb *cb = tcp_cb(skb);
	const u32 nwin = tcp_hdr_window(skb) << tp->peer_opts.snd_scale;
	return (cb->hdr_flags & TCPHDR_ACK) && cb->seq == cb->seq_end && cb->seq == tp->rcv_nxt &&
	       cb->ack_num == tp->snd_una &&
	       !tcp_may_update_window(tp, cb->ack_num, cb->seq, nwin) &&
	       (tp->peer_opts.ts_echo - tp->peer_opts.ts_val_in) <=
		       (inet_csk(sk)->rto * 1024) / HZ;
}

static bool
tcp_paws_discard(const sock *sk, const sk_buff *skb)
{
	const auto &o = tcp_sk(sk)->peer_opts;
	if (static_cast<s32>(o.ts_echo - o.ts_val_in) <= 1)
		return false;
	if (get_seconds() >= static_cast<unsigned long>(o.ts_seen_at) + TCP_PAWS_24DAYS || !o.ts_echo)
		return false;
	return !tcp_disordered_ack(sk, skb);
}

static bool
tcp_in_window(const tcp_connection *tp, const tcp_seg_cb *cb)
{
	return !before(cb->seq_end, tp->rcv_wnd_base) &&
	       !after(cb->seq, tp->rcv_nxt + tcp_receive_window(tp));
}

static void
tcp_syn_challenge(sock *sk, sk_buff *skb, bool syn_is_error) REQUIRES(sk->lock)
{
	if (syn_is_error)
		tcp_count(sk, TCP_MIB_INERRS);
	tcp_count_ext(sk, NET_EXT_TCP_SYN_CHALLENGE);
	tcp_challenge_ack(sk);
	kfree_skb(skb);
}

bool
tcp_segment_acceptable(sock *sk, sk_buff *skb, const tcphdr *th, bool syn_is_error)
	REQUIRES(sk->lock)
{
	tcp_connection *tp = tcp_sk(sk);
	const tcp_seg_cb *cb = tcp_cb(skb);
	const u8 fl = tcp_hdr_flags(th);

	tcp_fast_options(sk, skb, th);
	if (tp->peer_opts.ts_seen && tcp_paws_discard(sk, skb) && !(fl & TCPHDR_RST)) {
		tcp_count_ext(sk, NET_EXT_TCP_PAWS_ESTAB);
		tcp_dup_ack_reply(sk, skb);
		kfree_skb(skb);
		return false;
	}
	if (!tcp_in_window(tp, cb)) {
		if (fl & TCPHDR_RST) {
			kfree_skb(skb);
			return false;
		}
		if (fl & TCPHDR_SYN) {
			tcp_syn_challenge(sk, skb, syn_is_error);
			return false;
		}
		tcp_dup_ack_reply(sk, skb);
		kfree_skb(skb);
		return false;
	}
	if (fl & TCPHDR_RST) {
		// RFC 5961 3.2: only the exact sequence resets; a guess in window is challenged.
		if (cb->seq == tp->rcv_nxt)
			tcp_peer_reset(sk);
		else
			tcp_challenge_ack(sk);
		kfree_skb(skb);
		return false;
	}
	if (fl & TCPHDR_SYN) {
		tcp_syn_challenge(sk, skb, syn_is_error);
		return false;
	}
	return true;
}

} // namespace kernel
