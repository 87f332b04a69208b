// TCP's layer of segmentation and receive merging. Segmentation cuts the payload at the
// segment size and fixes each segment's sequence number, flags and checksum (adjusted
// from the large buffer's pseudo-header sum for the new length). Merging accepts only
// the next in-order segment of a flow whose headers match in everything but the
// sequence number, the checksum and FIN/PSH; anything else completes the held packet.
#include <kernel/checksum.h>
#include <kernel/errno.h>
#include <kernel/net/inet/inet_offload.h>
#include <kernel/net/ipv4/ip.h>
#include <kernel/net/core/sock.h>
#include <kernel/net/tcp/tcp.h>
#include <kernel/net/tcp/tcp_ipv4.h>
#include <lib/atomic.h>
#include <lib/byteorder.h>
#include <lib/err.h>
#include <lib/string.h>

#include "inet_offload_internal.h"

namespace kernel {

namespace {

// The fourth word of the header (offset, flags, window), host order.
constexpr u32 TCP_FLAG_CWR = 0x00800000, TCP_FLAG_URG = 0x00200000, TCP_FLAG_RST = 0x00040000,
	      TCP_FLAG_SYN = 0x00020000, TCP_FLAG_FIN = 0x00010000, TCP_FLAG_PSH = 0x00080000;

u32
tcp_flag_word(const tcphdr *th)
{
	u32 w;
	__builtin_memcpy(&w, &th->off_flags, 4);
	return be32_to_cpu(w);
}

void
tcp_flag_word_set(tcphdr *th, u32 w)
{
	w = cpu_to_be32(w);
	__builtin_memcpy(&th->off_flags, &w, 4);
}

constexpr u16 TCP_GSO_TYPES = GSO_TCP4 | GSO_UNTRUSTED | GSO_TCP_ECN | GSO_TCP6 | GSO_GRE |
			      GSO_GRE_CSUM | GSO_IPIP | GSO_SIT | GSO_MPLS | GSO_UDP_TUNNEL |
			      GSO_UDP_TUNNEL_CSUM;

sk_buff *
tcp_error(int err)
{
	return static_cast<sk_buff *>(ERR_PTR(err));
}

// The adjusted pseudo-header sum of a segment, then its full checksum when no device
// will complete it.
void
tcp_segment_check(sk_buff *seg, tcphdr *th, u32 delta, unsigned thlen)
{
	th->check = static_cast<u16>(~csum_fold(csum_add32(th->check, delta)));
	if (seg->ip_summed != CSUM_PARTIAL)
		th->check = csum_fold(csum_partial(th, thlen, seg->csum));
}

void
tcp_segment_stamp(sk_buff *gso, sk_buff *segs, u32 seq, unsigned mss)
{
	const u32 key = skb_shinfo(gso)->stamp_key;
	for (sk_buff *s = segs; s; s = s->next, seq += mss) {
		if (key - seq < mss) {
			skb_shinfo(s)->tx_marks |= skb_shinfo(gso)->tx_marks & SKB_TX_SW_STAMP;
			skb_shinfo(s)->stamp_key = key;
			return;
		}
	}
}

} // namespace

sk_buff *
tcp_segment_gso(sk_buff *skb, netdev_features_t features)
{
	if (!pskb_may_pull(skb, sizeof(tcphdr)))
		return tcp_error(-EINVAL);
	const unsigned thlen = tcp_hdr_len(tcp_hdr(skb));
	if (thlen < sizeof(tcphdr) || !pskb_may_pull(skb, thlen))
		return tcp_error(-EINVAL);
	const u32 oldlen = static_cast<u16>(~skb->len);
	skb_pull(skb, thlen);
	const unsigned mss = skb_shinfo(skb)->gso_size;
	if (skb->len <= mss)
		return tcp_error(-EINVAL);

	if (skb_gso_ok(skb, features | NETIF_F_GSO_ROBUST)) {
		const u16 type = skb_shinfo(skb)->gso_type;
		if ((type & ~TCP_GSO_TYPES) || !(type & (GSO_TCP4 | GSO_TCP6)))
			return tcp_error(-EINVAL);
		skb_shinfo(skb)->gso_segment_count = static_cast<u16>((skb->len + mss - 1) / mss);
		return nullptr;
	}

	const bool carry_sock = skb->owner_release == tcp_xmit_buffer_release;
	const bool queue_change_ok = skb->queue_change_ok;
	skb->queue_change_ok = 0;
	sk_buff *segs = skb_segment(skb, features);
	if (IS_ERR(segs))
		return segs;
	segs->queue_change_ok = queue_change_ok;

	const u32 delta = cpu_to_be32(oldlen + thlen + mss);
	sk_buff *s = segs;
	tcphdr *th = tcp_hdr(s);
	u32 seq = be32_to_cpu(th->seq);
	if (skb_shinfo(skb)->tx_marks & SKB_TX_SW_STAMP)
		tcp_segment_stamp(skb, segs, seq, mss);
	u32 sum_mem = 0;
	while (s->next) {
		tcp_flag_word_set(th, tcp_flag_word(th) & ~(TCP_FLAG_FIN | TCP_FLAG_PSH));
		tcp_segment_check(s, th, delta, thlen);
		seq += mss;
		if (carry_sock) {
			s->owner_release = skb->owner_release;
			s->sock = skb->sock;
			sum_mem += s->mem_size;
		}
		s = s->next;
		th = tcp_hdr(s);
		th->seq = cpu_to_be32(seq);
		tcp_flag_word_set(th, tcp_flag_word(th) & ~TCP_FLAG_CWR);
	}
	if (carry_sock) {
		sock *sk = skb->sock;
		s->sock = sk;
		s->owner_release = skb->owner_release;
		skb->sock = nullptr;
		skb->owner_release = nullptr;
		sum_mem += s->mem_size;
		(void)atomic_add_return(static_cast<int>(sum_mem - skb->mem_size), &sk->wmem_alloc);
	}
	const unsigned last_len = static_cast<unsigned>(s->tail - (s->head + s->l4_off)) +
				  s->data_len;
	tcp_segment_check(s, th, cpu_to_be32(oldlen + last_len), thlen);
	return segs;
}

sk_buff **
tcp_gro_receive_segment(sk_buff **head, sk_buff *skb)
{
	sk_buff **pp = nullptr;
	unsigned mss = 1;
	u32 flush = 1;
	const unsigned off = skb_gro_offset(skb);
	auto *th = reinterpret_cast<tcphdr *>(skb_gro_header(skb, off + sizeof(tcphdr), off));
	if (!th)
		goto out;
	{
		const unsigned thlen = tcp_hdr_len(th);
		if (thlen < sizeof(tcphdr))
			goto out;
		th = reinterpret_cast<tcphdr *>(skb_gro_header(skb, off + thlen, off));
		if (!th)
			goto out;
		skb_gro_pull(skb, thlen);
		const unsigned len = skb_gro_len(skb);
		const u32 flags = tcp_flag_word(th);

		sk_buff *p;
		for (; (p = *head); head = &p->next) {
			if (!gro_cb(p)->same_flow)
				continue;
			const tcphdr *th2 = tcp_hdr(p);
			if (th->source != th2->source || th->dest != th2->dest) {
				gro_cb(p)->same_flow = 0;
				continue;
			}
			break;
		}
		if (p) {
			tcphdr *th2 = tcp_hdr(p);
			flush = gro_cb(p)->flush | gro_cb(p)->flush_id;
			flush |= flags & TCP_FLAG_CWR;
			flush |= (flags ^ tcp_flag_word(th2)) &
				 ~(TCP_FLAG_CWR | TCP_FLAG_FIN | TCP_FLAG_PSH);
			flush |= th->ack_seq ^ th2->ack_seq;
			flush |= memcmp(th + 1, th2 + 1, thlen - sizeof(tcphdr)) != 0;
			mss = skb_shinfo(p)->gso_size;
			flush |= (len - 1) >= mss;
			flush |= (be32_to_cpu(th2->seq) + skb_gro_len(p)) ^ be32_to_cpu(th->seq);
			if (flush || skb_gro_merge(head, skb)) {
				mss = 1;
			} else {
				p = *head;
				th2 = tcp_hdr(p);
				tcp_flag_word_set(th2, tcp_flag_word(th2) |
							       (flags & (TCP_FLAG_FIN | TCP_FLAG_PSH)));
			}
		}
		flush = len < mss;
		flush |= flags & (TCP_FLAG_URG | TCP_FLAG_PSH | TCP_FLAG_RST | TCP_FLAG_SYN |
				  TCP_FLAG_FIN);
		if (p && (!gro_cb(skb)->same_flow || flush))
			pp = head;
	}
out:
	gro_cb(skb)->flush |= (flush != 0);
	return pp;
}

int
tcp_gro_complete(sk_buff *skb)
{
	const tcphdr *th = tcp_hdr(skb);
	skb->partial.csum_from = skb->l4_off;
	skb->partial.csum_at = __builtin_offsetof(tcphdr, check);
	skb->ip_summed = CSUM_PARTIAL;
	skb_shinfo(skb)->gso_segment_count = gro_cb(skb)->count;
	if (tcp_hdr_flags(th) & TCPHDR_CWR)
		skb_shinfo(skb)->gso_type |= GSO_TCP_ECN;
	return 0;
}

namespace {

sk_buff *
tcp_ipv4_gso_segment(sk_buff *skb, u64 features)
{
	if (!pskb_may_pull(skb, sizeof(tcphdr)))
		return tcp_error(-EINVAL);
	if (skb->ip_summed != CSUM_PARTIAL) {
		const iphdr *iph = ip_hdr(skb);
		tcp_hdr(skb)->check = 0;
		skb->ip_summed = CSUM_PARTIAL;
		tcp_v4_fill_checksum(skb, iph->saddr, iph->daddr);
	}
	return tcp_segment_gso(skb, features);
}

sk_buff **
tcp_ipv4_gro_receive(sk_buff **head, sk_buff *skb)
{
	if (!gro_cb(skb)->flush) {
		const auto *iph = reinterpret_cast<const iphdr *>(skb_gro_network_header(skb));
		const u32 pseudo = inet_offload_pseudo_sum(iph->saddr, iph->daddr, skb_gro_len(skb),
							   IPPROTO_TCP, 0);
		if (!skb_gro_checksum_validate(skb, pseudo)) {
			gro_cb(skb)->flush = 1;
			return nullptr;
		}
	}
	return tcp_gro_receive_segment(head, skb);
}

int
tcp_ipv4_gro_complete(sk_buff *skb, int thoff)
{
	const iphdr *iph = ip_hdr(skb);
	tcphdr *th = reinterpret_cast<tcphdr *>(skb->data + thoff);
	th->check = static_cast<u16>(~csum_fold(inet_offload_pseudo_sum(
		iph->saddr, iph->daddr, skb->len - static_cast<unsigned>(thoff), IPPROTO_TCP, 0)));
	skb_shinfo(skb)->gso_type |= GSO_TCP4;
	return tcp_gro_complete(skb);
}

} // namespace

const inet_offload tcpv4_offload = {
	.gso_segment = tcp_ipv4_gso_segment,
	.gro_receive = tcp_ipv4_gro_receive,
	.gro_complete = tcp_ipv4_gro_complete,
	.flags = 0,
};

} // namespace kernel
