// Segments TCP sends without a sock to speak for them: the reset answering a segment for
// no connection (or one a sock refuses), the ACK of a TIME-WAIT minisocket or a pending
// request, and the checksum of a TCP segment over IPv4. Replies leave through the
// namespace's control socket with bottom halves off.
#include <kernel/checksum.h>
#include <kernel/irq/bottom_half.h>
#include <kernel/net/inet/inet_sock.h>
#include <kernel/net/ipv4/ip.h>
#include <kernel/net/ipv4/ipv4_mib.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/tcp/request_sock.h>
#include <kernel/net/ipv4/route.h>
#include <kernel/net/tcp/tcp.h>
#include <kernel/net/tcp/tcp_ipv4.h>
#include <lib/byteorder.h>
#include <uapi/net/in.h>
#include <uapi/netlink/rtnetlink.h>

#include "tcp_ipv4_internal.h"
#include "../../tcp/family/tcp_reply_segment.h"

namespace kernel {

namespace {

constexpr unsigned tcp_csum_offset_words = 8;	// the checksum field at byte 16

void
send_reply(sk_buff *skb, const void *data, unsigned len, u32 flags, int oif, u8 tos)
{
	const iphdr *iph = ip_hdr(skb);
	ipv4_reply_arg arg = {};
	arg.data = data;
	arg.data_len = len;
	arg.flags = flags;
	arg.csum = tcp_v4_pseudo_sum(iph->daddr, iph->saddr, len, 0);
	arg.csum_offset = int(tcp_csum_offset_words);
	arg.bound_dev_if = oif;
	arg.tos = tos;
	net_namespace *net = &init_net;
	local_bh_disable();
	sock *ctl = tcp_v4_ctl_sock(net);
	sock_claim_unowned_bh(ctl);
	ip_send_ctl_reply(ctl, skb, &TCP_SKB_CB(skb)->ip_cb.opt, iph->saddr, iph->daddr, &arg, len);
	sock_unclaim_bh(ctl);
	tcp_stats_add(net, TCP_MIB_OUTSEGS, 1);
	local_bh_enable();
}

// The header's sum added to sum. A header TCP built sits on a word (behind a whole IPv4
// header), so its words are added in line: csum_partial's alignment steps cost more than
// the sum of 20 or 32 bytes. Any other header takes the general sum.
u32
header_sum(const tcphdr *th, u32 sum)
{
	const unsigned len = tcp_hdr_len(th);
	if (reinterpret_cast<uintptr_t>(th) & 3) [[unlikely]]
		return csum_partial(th, len, sum);
	// The two usual sizes, a bare ACK's and one with time stamps, unrolled.
	const u32 words = len == 32 ? ip_header_words_sum(th, 8)
			  : len == 20 ? ip_header_words_sum(th, 5)
				      : ip_header_words_sum(th, len / 4);
	sum += words;
	return sum + (sum < words);
}

} // namespace

void
tcp_v4_reset_reply(sock *sk, sk_buff *skb)
{
	const tcphdr *th = tcp_hdr(skb);
	const u8 flags = tcp_hdr_flags(th);
	if (flags & TCPHDR_RST)
		return;
	const ipv4_route *rt = skb_route(skb);
	if (!sk && (!rt || rt->route_type != RTN_LOCAL))
		return;
	tcphdr rep;
	tcp_reply_build_reset(skb, &rep);
	const u32 reply_flags =
		sk && inet_sk(sk)->transparent_proxy ? IP_REPLY_ARG_NOSRCCHECK : 0;
	const int oif = sk ? sk->common.bound_dev_if : 0;
	send_reply(skb, &rep, sizeof(rep), reply_flags, oif, ip_hdr(skb)->tos);
	tcp_stats_add(&init_net, TCP_MIB_OUTRSTS, 1);
}

void
tcp_v4_ack_reply(sk_buff *skb, u32 seq, u32 ack, u32 win, u32 tsval, u32 tsecr, int oif,
		 u32 reply_flags, u8 tos)
{
	tcp_reply_segment rep;
	const unsigned len = tcp_reply_build_ack(skb, &rep, seq, ack, win, tsval, tsecr);
	send_reply(skb, &rep, len, reply_flags, oif, tos);
}

void
tcp_v4_req_ack_reply(sock *sk, sk_buff *skb, request_sock *req)
{
	const inet_request_sock *ireq = inet_rsk(req);
	u32 seq, win;
	tcp_reply_request_ack_fields(sk, req, &seq, &win);
	tcp_v4_ack_reply(skb, seq, tcp_rsk(req)->expect_seq, win, tcp_time_stamp(),
			 req->ts_recent, 0,
			 (ireq->opt_bits & IREQ_NO_SRCCHECK) ? IP_REPLY_ARG_NOSRCCHECK : 0,
			 ip_hdr(skb)->tos);
}

void
tcp_v4_fill_checksum(sk_buff *skb, u32 saddr, u32 daddr)
{
	tcphdr *th = tcp_hdr(skb);
	if (skb->ip_summed == CSUM_PARTIAL) {
		th->check = u16(~csum_fold(tcp_v4_pseudo_sum(saddr, daddr, skb->len, 0)));
		skb->partial.csum_from = skb->l4_off;
		skb->partial.csum_at = 16;
		return;
	}
	th->check = 0;
	th->check = csum_fold(tcp_v4_pseudo_sum(saddr, daddr, skb->len, header_sum(th, skb->csum)));
}

void
tcp_v4_send_check(sock *sk, sk_buff *skb)
{
	tcp_v4_fill_checksum(skb, inet_sk(sk)->source_addr, sk->common.daddr);
}

} // namespace kernel
