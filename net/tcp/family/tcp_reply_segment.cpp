// The segments of TCP's sockless replies, for either family.
#include "tcp_reply_segment.h"

#include <kernel/net/tcp/inet_connection_sock.h>
#include <kernel/net/tcp/request_sock.h>
#include <kernel/net/core/skbuff.h>
#include <kernel/net/tcp/tcp_ipv4.h>
#include <lib/byteorder.h>

namespace kernel {

namespace {

u16
off_flags(unsigned header_len, u8 flags)
{
	return cpu_to_be16(u16(((header_len / 4) << 12) | flags));
}

} // namespace

void
tcp_reply_build_reset(const sk_buff *skb, tcphdr *rep)
{
	const tcphdr *th = tcp_hdr(skb);
	const u8 flags = tcp_hdr_flags(th);
	*rep = {};
	rep->source = th->dest;
	rep->dest = th->source;
	if (flags & TCPHDR_ACK) {
		rep->seq = th->ack_seq;
		rep->off_flags = off_flags(sizeof(*rep), TCPHDR_RST);
	} else {
		const unsigned payload = skb->len - tcp_hdr_len(th);
		const u32 ack = be32_to_cpu(th->seq) + payload + !!(flags & TCPHDR_SYN) +
				!!(flags & TCPHDR_FIN);
		rep->ack_seq = cpu_to_be32(ack);
		rep->off_flags = off_flags(sizeof(*rep), TCPHDR_RST | TCPHDR_ACK);
	}
}

unsigned
tcp_reply_build_ack(const sk_buff *skb, tcp_reply_segment *rep, u32 seq, u32 ack, u32 win,
		    u32 tsval, u32 tsecr)
{
	const tcphdr *th = tcp_hdr(skb);
	*rep = {};
	unsigned len = sizeof(tcphdr);
	if (tsecr) {
		rep->opt[0] = cpu_to_be32((TCPOPT_NOP << 24) | (TCPOPT_NOP << 16) |
					  (TCPOPT_TIMESTAMP << 8) | TCPOLEN_TIMESTAMP);
		rep->opt[1] = cpu_to_be32(tsval);
		rep->opt[2] = cpu_to_be32(tsecr);
		len = sizeof(*rep);
	}
	rep->th.source = th->dest;
	rep->th.dest = th->source;
	rep->th.seq = cpu_to_be32(seq);
	rep->th.ack_seq = cpu_to_be32(ack);
	rep->th.off_flags = off_flags(len, TCPHDR_ACK);
	rep->th.window = cpu_to_be16(u16(win));
	return len;
}

void
tcp_reply_request_ack_fields(const sock *sk, const request_sock *req, u32 *seq, u32 *win)
{
	const tcp_request_sock *treq = tcp_rsk(req);
	const inet_request_sock *ireq = inet_rsk(req);
	*seq = tcp_state(sk) == TCP_LISTEN ? treq->iss + 1 : tcp_sk(sk)->snd_nxt;
	const unsigned rcv_scale = (ireq->opt_bits & IREQ_RCV_WSCALE) >> IREQ_RCV_WSCALE_SHIFT;
	*win = req->rcv_wnd >> rcv_scale;
}

} // namespace kernel
