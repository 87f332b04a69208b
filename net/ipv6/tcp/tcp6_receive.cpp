// Receiving TCP over IPv6: the handler of next header 6 with its fixed order of checks, the
// early lookup before routing, and the per-sock receive that the backlog also runs (IPv4
// segments of a v4-mapped connection go to the IPv4 receive). The state machine, request
// checks and TIME-WAIT processing are TCP's own.
//
// Softirq context. A sock owned by its user gets segments on its backlog.
#include <kernel/net/core/datagram.h>
#include <kernel/net/ipv6/ip6_fib.h>
#include <kernel/net/core/dst.h>
#include <kernel/net/tcp/inet_connection_sock.h>
#include <kernel/net/tcp/inet_hashtables.h>
#include <kernel/net/tcp/inet_timewait_sock.h>
#include <kernel/net/ipv4/ipv4_mib.h>
#include <kernel/net/ipv6/ipv6.h>
#include <kernel/net/udp/ipv6_udp.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/core/sock_mem.h>
#include <kernel/net/tcp/tcp.h>
#include <kernel/net/tcp/tcp_ipv4.h>
#include <kernel/net/xfrm/xfrm6.h>
#include <lib/byteorder.h>
#include <lib/string.h>
#include <uapi/net/if_ether.h>
#include <uapi/net/if_packet.h>
#include <uapi/net/in.h>

#include "../../tcp/input/tcp_input.h"
#include "../../tcp/family/tcp_family_receive.h"
#include "tcp6_internal.h"

namespace kernel {

namespace {

u32
pseudo_sum(const sk_buff *skb)
{
	const ipv6hdr *ip6h = ipv6_hdr(skb);
	return ipv6_pseudo_sum(&ip6h->saddr, &ip6h->daddr, skb->len, IPPROTO_TCP, 0);
}

void
fill_control_block(sk_buff *skb, const tcphdr *th)
{
	memmove(&TCP_SKB_CB(skb)->ip6_cb, IP6CB(skb), sizeof(ipv6_packet_state));
	tcp_fill_seq_cb(skb, th);
	TCP_SKB_CB(skb)->dsfield = ipv6_get_dsfield(ipv6_hdr(skb));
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

sock *
lookup_listener(net_namespace *net, sk_buff *skb, const tcphdr *th)
{
	const ipv6hdr *ip6h = ipv6_hdr(skb);
	return inet6_lookup_listener(net, &tcp_hashinfo, &ip6h->saddr, th->source, &ip6h->daddr,
				     be16_to_cpu(th->dest), tcp6_iif(skb));
}

void
timewait_ack(sk_buff *skb, inet_timewait_sock *tw)
{
	tcp6_reply_ack(skb, tw->tw_send_seq, tw->tw_expect_seq, tw->tw_window >> tw->tw_own_scale,
		       tcp_time_stamp() + tw->tw_ts_shift, tw->tw_ts_echo, tw->common.bound_dev_if,
		       u8(tw->tw_tos), cpu_to_be32(tw->tw_flowlabel));
}

// The check reads IPv6's state where IPv6 keeps it in the control area; TCP's record has
// moved it further in by now, so it goes back for the check and TCP's record is restored.
bool
policy_check(sock *sk, sk_buff *skb)
{
	if (!xfrm_policy_applies(sk, XFRM_POLICY_IN, skb))
		return true;
	tcp_seg_cb saved;
	memcpy(&saved, TCP_SKB_CB(skb), sizeof(saved));
	memmove(IP6CB(skb), &saved.ip6_cb, sizeof(ipv6_packet_state));
	const bool ok = __xfrm_policy_check(&init_net.xfrm, sk, XFRM_POLICY_IN, skb, AF_INET6);
	memcpy(TCP_SKB_CB(skb), &saved, sizeof(saved));
	return ok;
}

void
deliver_to_sock(net_namespace *net, sock *sk, sk_buff *skb) REQUIRES(bh_off)
{
	const ipv6_sock_state *np = inet6_sk(sk);
	if (np && ipv6_hdr(skb)->hop_limit < np->min_hopcount) {
		net_ext_stats_inc(net, NET_EXT_TCP_MIN_TTL_DROP);
		kfree_skb(skb);
		return;
	}
	if (!policy_check(sk, skb)) {
		kfree_skb(skb);
		return;
	}
	tcp_deliver_checked(net, sk, skb, sk_backlog_rcv);
}

sock *listener_target(sock *sk, sk_buff *skb) REQUIRES(sk->lock);

constexpr tcp_family_rx_ops tcp6_rx_ops = {
	.pseudo_sum = pseudo_sum,
	.fill_cb = fill_control_block,
	.lookup = lookup_segment,
	.lookup_listener = lookup_listener,
	.timewait_ack = timewait_ack,
	.reset_reply = tcp6_reply_reset,
	.deliver = deliver_to_sock,
	.listener_target = listener_target,
	.policy_check = policy_check,
};

void
sock_gen_efree(sk_buff *skb)
{
	sock_gen_put(skb->sock);
}

} // namespace

bool
tcp6_checksum_ok(sk_buff *skb)
{
	return tcp_checksum_ok(skb);
}

int
tcp6_receive(sk_buff *skb)
{
	return tcp_family_receive<tcp6_rx_ops>(skb);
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
	// A TIME-WAIT minisocket has no IPv6 state: its route cookie is not to be read.
	const u32 cookie = tcp_state(sk) == TCP_TIME_WAIT ? 0 : inet6_sk(sk)->rx_dst_cookie;
	tcp_early_attach(skb, sk, sock_gen_efree, cookie, IP6CB(skb)->iif);
}

void
tcp6_cache_rx_route(sock *sk, const sk_buff *skb)
{
	if (!tcp_keep_rx_route(sk, skb, tcp6_iif(skb)))
		return;
	const auto *rt = reinterpret_cast<const ipv6_route *>(skb_dst(skb));
	inet6_sk(sk)->rx_dst_cookie = rt->node ? u32(rt->node->serial) : 0;
}

namespace {

void
refresh_rx_route(sock *sk, const sk_buff *skb)
{
	tcp_refresh_rx_route(sk, tcp6_iif(skb), inet6_sk(sk)->rx_dst_cookie);
}

// A listener's segment: the pending request's answer, an established child's segment, a
// cookie's child, or the listener itself; null when it is consumed.
sock *
listener_target(sock *sk, sk_buff *skb) REQUIRES(sk->lock)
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
	if (nsk)
		return tcp_listener_child(nsk);
	if (!(tcp_hdr_flags(th) & TCPHDR_SYN))
		return tcp6_cookie_accept(sk, skb);
	return sk;
}

} // namespace

int
tcp6_sock_receive(sock *sk, sk_buff *skb) REQUIRES(sk->lock, bh_off)
{
	// A backlogged segment of a v4-mapped connection.
	if (skb->protocol == cpu_to_be16(ETH_P_IP))
		return tcp_v4_do_rcv(sk, skb);
	const tcphdr *th = tcp_hdr(skb);
	sk_buff *copy = tcp6_pktoptions_copy(sk, skb);
	int ret = 0;
	if (tcp_state(sk) == TCP_ESTABLISHED) {
		refresh_rx_route(sk, skb);
		tcp_rcv_established(sk, skb, th, skb->len);
	} else {
		ret = tcp_receive_unestablished(sk, skb, &tcp6_rx_ops);
	}
	tcp6_pktoptions_keep(sk, copy);
	return ret;
}

} // namespace kernel
