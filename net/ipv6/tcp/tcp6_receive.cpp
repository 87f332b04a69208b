// Receiving TCP over IPv6: the handler of next header 6 with its fixed order of checks, the
// early lookup before routing, and the per-sock receive that the backlog also runs (IPv4
// segments of a v4-mapped connection go to the IPv4 receive). The state machine, request
// checks and TIME-WAIT processing are TCP's own.
//
// Softirq context. A sock owned by its user gets segments on its backlog.
#include <kernel/net/datagram.h>
#include <kernel/net/ip6_fib.h>
#include <kernel/net/dst.h>
#include <kernel/net/inet_connection_sock.h>
#include <kernel/net/inet_hashtables.h>
#include <kernel/net/inet_timewait_sock.h>
#include <kernel/net/ipv4_mib.h>
#include <kernel/net/ipv6.h>
#include <kernel/net/ipv6_udp.h>
#include <kernel/net/net_namespace.h>
#include <kernel/net/netdevice.h>
#include <kernel/net/sock_mem.h>
#include <kernel/net/tcp.h>
#include <kernel/net/tcp_ipv4.h>
#include <lib/byteorder.h>
#include <lib/string.h>
#include <uapi/if_ether.h>
#include <uapi/if_packet.h>
#include <uapi/in.h>

#include "../../ipv4/tcp/input/tcp_input.h"
#include "../../ipv4/tcp/ipv4/tcp_ipv4_internal.h"
#include "tcp6_internal.h"

namespace kernel {

namespace {

// Segments this short are verified before any lookup.
constexpr unsigned tcp_csum_now_max = 76;

void
count_bad_segment(net_namespace *net)
{
	tcp_stats_add(net, TCP_MIB_INERRS, 1);
}

void
count_csum_error(net_namespace *net)
{
	tcp_stats_add(net, TCP_MIB_CSUMERRORS, 1);
	tcp_stats_add(net, TCP_MIB_INERRS, 1);
}

bool
checksum_init(sk_buff *skb)
{
	const ipv6hdr *ip6h = ipv6_hdr(skb);
	const u32 pseudo = ipv6_pseudo_sum(&ip6h->saddr, &ip6h->daddr, skb->len, IPPROTO_TCP, 0);
	if (skb->ip_summed == CSUM_UNNECESSARY || skb->ip_summed == CSUM_PARTIAL ||
	    skb->csum_verified)
		return true;
	if (skb->ip_summed == CSUM_COMPLETE && !csum_fold(csum_block_add(skb->csum, pseudo, 0))) {
		skb->ip_summed = CSUM_UNNECESSARY;
		return true;
	}
	skb->ip_summed = CSUM_NONE;
	skb->csum = pseudo;
	if (skb->len <= tcp_csum_now_max)
		return tcp6_checksum_ok(skb);
	return true;
}

void
fill_control_block(sk_buff *skb, const tcphdr *th)
{
	tcp_seg_cb *cb = TCP_SKB_CB(skb);
	memmove(&cb->ip6_cb, IP6CB(skb), sizeof(ipv6_packet_state));
	const u8 flags = tcp_hdr_flags(th);
	cb->seq = be32_to_cpu(th->seq);
	cb->seq_end = cb->seq + !!(flags & TCPHDR_SYN) + !!(flags & TCPHDR_FIN) + skb->len -
		      tcp_hdr_len(th);
	cb->ack_num = be32_to_cpu(th->ack_seq);
	cb->tso_segs = 0;
	cb->hdr_flags = flags;
	cb->sack_tags = 0;
	cb->dsfield = ipv6_get_dsfield(ipv6_hdr(skb));
}

// The arrival interface once the control block is TCP's.
int
tcp6_iif(const sk_buff *skb)
{
	return TCP_SKB_CB(skb)->ip6_cb.iif;
}

sock *
lookup_segment(net_namespace *net, sk_buff *skb, const tcphdr *th)
{
	if (sock *sk = skb->sock) {
		skb->sock = nullptr;
		skb->owner_release = nullptr;
		return sk;
	}
	const ipv6hdr *ip6h = ipv6_hdr(skb);
	const u16 hnum = be16_to_cpu(th->dest);
	sock *sk = __inet6_lookup_established(net, &tcp_hashinfo, &ip6h->saddr, th->source,
					      &ip6h->daddr, hnum, tcp6_iif(skb));
	if (sk)
		return sk;
	return inet6_lookup_listener(net, &tcp_hashinfo, &ip6h->saddr, th->source, &ip6h->daddr,
				     hnum, tcp6_iif(skb));
}

bool
segment_short_or_corrupt(sk_buff *skb)
{
	return skb->len < tcp_hdr_len(tcp_hdr(skb)) || !tcp6_checksum_ok(skb);
}

void
answer_without_sock(net_namespace *net, sk_buff *skb)
{
	if (segment_short_or_corrupt(skb))
		count_csum_error(net);
	else
		tcp6_reply_reset(nullptr, skb);
	kfree_skb(skb);
}

void
timewait_ack(sk_buff *skb, inet_timewait_sock *tw)
{
	tcp6_reply_ack(skb, tw->tw_send_seq, tw->tw_expect_seq, tw->tw_window >> tw->tw_own_scale,
		       tcp_time_stamp() + tw->tw_ts_shift, tw->tw_ts_echo, tw->common.bound_dev_if,
		       u8(tw->tw_tos), cpu_to_be32(tw->tw_flowlabel));
}

// A segment for a TIME-WAIT minisocket: null when handled, else the listener a reopening
// SYN goes on to.
sock *
timewait_segment(net_namespace *net, sk_buff *skb, inet_timewait_sock *tw)
{
	const tcphdr *th = tcp_hdr(skb);
	if (skb->len < tcp_hdr_len(th)) {
		inet_twsk_put(tw);
		count_bad_segment(net);
		kfree_skb(skb);
		return nullptr;
	}
	if (!tcp6_checksum_ok(skb)) {
		inet_twsk_put(tw);
		count_csum_error(net);
		kfree_skb(skb);
		return nullptr;
	}
	switch (tcp_timewait_state_process(tw, skb, th)) {
	case TCP_TW_SYN: {
		const ipv6hdr *ip6h = ipv6_hdr(skb);
		sock *listener = inet6_lookup_listener(net, &tcp_hashinfo, &ip6h->saddr, th->source,
						       &ip6h->daddr, be16_to_cpu(th->dest),
						       tcp6_iif(skb));
		if (listener) {
			inet_twsk_deschedule(tw, &tcp_death_row);
			inet_twsk_put(tw);
			return listener;
		}
		timewait_ack(skb, tw);
		inet_twsk_put(tw);
		break;
	}
	case TCP_TW_ACK:
		timewait_ack(skb, tw);
		inet_twsk_put(tw);
		break;
	case TCP_TW_RST:
		tcp6_reply_reset(nullptr, skb);
		break;
	case TCP_TW_SUCCESS:
		break;
	}
	kfree_skb(skb);
	return nullptr;
}

void
deliver_to_sock(net_namespace *net, sock *sk, sk_buff *skb)
{
	const ipv6_sock_state *np = inet6_sk(sk);
	if (np && ipv6_hdr(skb)->hop_limit < np->min_hopcount) {
		net_ext_stats_inc(net, NET_EXT_TCP_MIN_TTL_DROP);
		kfree_skb(skb);
		return;
	}
	ipv4_release_netfilter_refs(skb);
	if (sk_filter(sk, skb)) {
		kfree_skb(skb);
		return;
	}
	skb->dev = nullptr;
	if (!sock_owned_by_user(sk)) {
		if (!tcp_prequeue(sk, skb))
			(void)sk_backlog_rcv(sk, skb);
		return;
	}
	if (skb->from_reserves && !sock_flag(sk, SOCK_MEMALLOC)) {
		net_ext_stats_inc(net, NET_EXT_TCP_BACKLOG_DROP);
		kfree_skb(skb);
		return;
	}
	skb_dst_force(skb);
	if (sk_add_backlog(sk, skb, unsigned(sk->rcvbuf + sk->sndbuf))) {
		net_ext_stats_inc(net, NET_EXT_TCP_BACKLOG_DROP);
		kfree_skb(skb);
	}
}

void
sock_gen_efree(sk_buff *skb)
{
	sock_gen_put(skb->sock);
}

} // namespace

bool
tcp6_checksum_ok(sk_buff *skb)
{
	return tcp_v4_checksum_ok(skb);
}

int
tcp6_receive(sk_buff *skb)
{
	if (skb->packet_type != PACKET_HOST) {
		kfree_skb(skb);
		return 0;
	}
	net_namespace *net = &init_net;
	tcp_stats_add(net, TCP_MIB_INSEGS, 1);
	if (!pskb_may_pull(skb, sizeof(tcphdr))) {
		kfree_skb(skb);
		return 0;
	}
	const tcphdr *th = tcp_hdr(skb);
	if (tcp_hdr_len(th) < sizeof(tcphdr)) {
		count_bad_segment(net);
		kfree_skb(skb);
		return 0;
	}
	if (!pskb_may_pull(skb, tcp_hdr_len(th))) {
		kfree_skb(skb);
		return 0;
	}
	if (!checksum_init(skb)) {
		count_csum_error(net);
		kfree_skb(skb);
		return 0;
	}
	th = tcp_hdr(skb);
	fill_control_block(skb, th);

	sock *sk = lookup_segment(net, skb, th);
	if (!sk) {
		answer_without_sock(net, skb);
		return 0;
	}
	if (tcp_state(sk) == TCP_TIME_WAIT) {
		sk = timewait_segment(net, skb, inet_twsk(sk));
		if (!sk)
			return 0;
	}
	deliver_to_sock(net, sk, skb);
	sock_put(sk);
	return 0;
}

void
tcp6_early_lookup(sk_buff *skb)
{
	if (skb->packet_type != PACKET_HOST)
		return;
	const unsigned off = skb->l4_off - unsigned(skb->data - skb->head);
	if (!pskb_may_pull(skb, off + sizeof(tcphdr)))
		return;
	const ipv6hdr *ip6h = ipv6_hdr(skb);
	const auto *th = reinterpret_cast<const tcphdr *>(skb->head + skb->l4_off);
	if (tcp_hdr_len(th) < sizeof(tcphdr))
		return;
	sock *sk = __inet6_lookup_established(&init_net, &tcp_hashinfo, &ip6h->saddr, th->source,
					      &ip6h->daddr, be16_to_cpu(th->dest),
					      IP6CB(skb)->iif);
	if (!sk)
		return;
	skb->sock = sk;
	skb->owner_release = sock_gen_efree;
	if (tcp_state(sk) == TCP_TIME_WAIT)
		return;
	auto *route = static_cast<dst *>(sk->rx_dst);
	if (route)
		route = route->ops->check(route, inet6_sk(sk)->rx_dst_cookie);
	if (route && inet_sk(sk)->rx_route_ifindex == IP6CB(skb)->iif)
		__skb_dst_set_noref(skb, route, false);
}

void
tcp6_cache_rx_route(sock *sk, const sk_buff *skb)
{
	dst *route = skb_dst(skb);
	if (!route)
		return;
	if (route->flags & DST_NOCACHE) {
		if (!atomic_add_unless(&route->refs, 1, 0))
			return;
	} else {
		dst_hold(route);
	}
	if (auto *old = static_cast<dst *>(sk->rx_dst))
		dst_release(old);
	sk->rx_dst = route;
	inet_sk(sk)->rx_route_ifindex = tcp6_iif(skb);
	const auto *rt = reinterpret_cast<const ipv6_route *>(route);
	inet6_sk(sk)->rx_dst_cookie = rt->node ? u32(rt->node->serial) : 0;
}

namespace {

void
refresh_rx_route(sock *sk, const sk_buff *skb)
{
	auto *route = static_cast<dst *>(sk->rx_dst);
	if (!route)
		return;
	if (inet_sk(sk)->rx_route_ifindex != tcp6_iif(skb) ||
	    !route->ops->check(route, inet6_sk(sk)->rx_dst_cookie)) {
		dst_release(route);
		sk->rx_dst = nullptr;
	}
}

// A listener's segment: the pending request's answer, an established child's segment, a
// cookie's child, or the listener itself; null when it is consumed.
sock *
listener_target(sock *sk, sk_buff *skb)
{
	const tcphdr *th = tcp_hdr(skb);
	const ipv6hdr *ip6h = ipv6_hdr(skb);
	request_sock **prev = nullptr;
	if (request_sock *req = inet6_csk_search_req(sk, &prev, th->source, &ip6h->saddr,
						     &ip6h->daddr, tcp6_iif(skb)))
		return tcp_check_req(sk, skb, req, prev, false);
	sock *nsk = __inet6_lookup_established(&init_net, &tcp_hashinfo, &ip6h->saddr, th->source,
					       &ip6h->daddr, be16_to_cpu(th->dest),
					       tcp6_iif(skb));
	if (nsk) {
		if (tcp_state(nsk) == TCP_TIME_WAIT) {
			inet_twsk_put(inet_twsk(nsk));
			return nullptr;
		}
		return nsk;
	}
	if (!(tcp_hdr_flags(th) & TCPHDR_SYN))
		return tcp6_cookie_accept(sk, skb);
	return sk;
}

} // namespace

int
tcp6_sock_receive(sock *sk, sk_buff *skb)
{
	// A backlogged segment of a v4-mapped connection.
	if (skb->protocol == cpu_to_be16(ETH_P_IP))
		return tcp_v4_do_rcv(sk, skb);
	const tcphdr *th = tcp_hdr(skb);
	if (tcp_state(sk) == TCP_ESTABLISHED) {
		refresh_rx_route(sk, skb);
		tcp_rcv_established(sk, skb, th, skb->len);
		return 0;
	}
	if (segment_short_or_corrupt(skb)) {
		count_csum_error(&init_net);
		kfree_skb(skb);
		return 0;
	}
	sock *rsk = sk;
	if (tcp_state(sk) == TCP_LISTEN) {
		sock *nsk = listener_target(sk, skb);
		if (!nsk) {
			kfree_skb(skb);
			return 0;
		}
		if (nsk != sk) {
			if (!tcp_child_process(sk, nsk, skb))
				return 0;
			tcp6_reply_reset(nsk, skb);
			kfree_skb(skb);
			return 0;
		}
	}
	if (!tcp_rcv_state_process(sk, skb, th, skb->len))
		return 0;
	tcp6_reply_reset(rsk, skb);
	kfree_skb(skb);
	return 0;
}

} // namespace kernel
