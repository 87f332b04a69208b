// Segments TCP over IPv6 sends without a sock to speak for them: the reset answering a
// segment for no connection (or one a sock refuses), and the ACK of a TIME-WAIT minisocket
// or a pending request. They are built afresh, summed here and routed back to the sender.
#include <kernel/checksum.h>
#include <kernel/irq/bottom_half.h>
#include <kernel/net/core/dst.h>
#include <kernel/net/core/flow.h>
#include <kernel/net/ipv6/ip6_fib.h>
#include <kernel/net/ipv4/ipv4_mib.h>
#include <kernel/net/ipv6/ipv6.h>
#include <kernel/net/ipv6/ipv6_datagram.h>
#include "../ipv6_output.h"
#include <kernel/net/udp/ipv6_udp.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/tcp/request_sock.h>
#include <kernel/net/core/skbuff.h>
#include <kernel/net/tcp/tcp.h>
#include <lib/byteorder.h>
#include <lib/err.h>
#include <lib/string.h>
#include <uapi/net/in.h>
#include <uapi/net/ipv6_route.h>

#include "../../tcp/family/tcp_reply_segment.h"
#include "tcp6_internal.h"

namespace kernel {

namespace {

// Whether the segment was routed to one of this host's unicast addresses.
bool
routed_local_unicast(const sk_buff *skb)
{
	const auto *rt = reinterpret_cast<const ipv6_route *>(skb_dst(skb));
	return rt && (rt->flags & RTF_LOCAL) && !(rt->flags & RTF_ANYCAST) &&
	       !ipv6_addr_is_multicast(&ipv6_hdr(skb)->daddr);
}

// Sends hdr (len bytes) back to the sender of skb.
void
send_reply(sk_buff *skb, const void *hdr, unsigned len, int oif, u8 tclass, u32 label)
{
	const ipv6hdr *ip6h = ipv6_hdr(skb);
	sk_buff *reply = alloc_skb(MAX_TCP_HEADER + len, GFP_ATOMIC);
	if (!reply)
		return;
	skb_reserve(reply, MAX_TCP_HEADER);
	auto *th = reinterpret_cast<tcphdr *>(skb_put(reply, len));
	memcpy(th, hdr, len);
	skb_reset_transport_header(reply);
	th->check = 0;
	th->check = csum_ipv6_magic(&ip6h->daddr, &ip6h->saddr, len, IPPROTO_TCP,
				    csum_partial(th, len, 0));
	reply->ip_summed = CSUM_NONE;

	flow_key fl = {};
	memcpy(fl.u.ip6.daddr, &ip6h->saddr, 16);
	memcpy(fl.u.ip6.saddr, &ip6h->daddr, 16);
	fl.u.ip6.flowlabel = label;
	fl.common.proto = IPPROTO_TCP;
	fl.common.oif = oif;
	// Link-local, multicast and loopback peers are reached only by the way they came.
	if (!oif && (ipv6_addr_needs_scope(&ip6h->saddr) || ipv6_addr_loopback(&ip6h->saddr)))
		fl.common.oif = TCP_SKB_CB(skb)->ip6_cb.iif;
	fl.u.ip6.transport.ports.sport = th->source;
	fl.u.ip6.transport.ports.dport = th->dest;

	net_namespace *net = &init_net;
	dst *route = ip6_dst_lookup_flow(nullptr, &fl, nullptr);
	if (IS_ERR(route)) {
		kfree_skb(reply);
		return;
	}
	reply->dst_ref = reinterpret_cast<uintptr_t>(route);
	local_bh_disable();
	(void)ip6_xmit(nullptr, reply, &fl, nullptr, tclass);
	tcp_stats_add(net, TCP_MIB_OUTSEGS, 1);
	if (th->off_flags & cpu_to_be16(TCPHDR_RST))
		tcp_stats_add(net, TCP_MIB_OUTRSTS, 1);
	local_bh_enable();
}

} // namespace

void
tcp6_reply_reset(sock *sk, sk_buff *skb)
{
	const tcphdr *th = tcp_hdr(skb);
	const u8 flags = tcp_hdr_flags(th);
	if (flags & TCPHDR_RST)
		return;
	if (!sk && !routed_local_unicast(skb))
		return;
	tcphdr rep;
	tcp_reply_build_reset(skb, &rep);
	send_reply(skb, &rep, sizeof(rep), sk ? sk->common.bound_dev_if : 0, 0, 0);
}

void
tcp6_reply_ack(sk_buff *skb, u32 seq, u32 ack, u32 win, u32 tsval, u32 tsecr, int oif,
	       u8 tclass, u32 label)
{
	tcp_reply_segment rep;
	const unsigned len = tcp_reply_build_ack(skb, &rep, seq, ack, win, tsval, tsecr);
	send_reply(skb, &rep, len, oif, tclass, label);
}

void
tcp6_request_ack(sock *sk, sk_buff *skb, request_sock *req)
{
	u32 seq, win;
	tcp_reply_request_ack_fields(sk, req, &seq, &win);
	tcp6_reply_ack(skb, seq, tcp_rsk(req)->expect_seq, win, tcp_time_stamp(),
		       req->ts_recent, sk->common.bound_dev_if, 0, 0);
}

} // namespace kernel
