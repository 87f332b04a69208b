// The receive order TCP runs for either network family, over a constant table of what the
// family changes: the pseudo-header, the control block, the table lookups and the replies.
// The handler is a template on the table so that each family's calls stay direct on the
// per-segment path; the rarer paths (TIME-WAIT, handshakes) take the table as an argument.
#pragma once

#include <kernel/net/core/datagram.h>
#include <kernel/net/core/dst.h>
#include <kernel/net/tcp/inet_timewait_sock.h>
#include <kernel/net/ipv4/ip.h>
#include <kernel/net/ipv4/ipv4_mib.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/core/sock_mem.h>
#include <kernel/net/tcp/tcp.h>
#include <kernel/net/tcp/tcp_ipv4.h>
#include <lib/byteorder.h>
#include <uapi/net/if_packet.h>

namespace kernel {

// Whether the whole segment (header and payload) sums correctly, verifying it now unless
// the device or an earlier check already did; the pseudo-header is already in skb->csum.
[[nodiscard]] bool tcp_checksum_ok(sk_buff *skb);

struct tcp_family_rx_ops {
	// The pseudo-header sum of the segment at skb.
	u32 (*pseudo_sum)(const sk_buff *skb);
	// Moves the network layer's state into TCP's control block and fills it from th.
	void (*fill_cb)(sk_buff *skb, const tcphdr *th);
	// The sock for the segment (an early lookup's, an established one, or a listener), held.
	sock *(*lookup)(net_namespace *net, sk_buff *skb, const tcphdr *th);
	// The listener a reopening SYN to a TIME-WAIT minisocket goes on to, held.
	sock *(*lookup_listener)(net_namespace *net, sk_buff *skb, const tcphdr *th);
	// The ACK a TIME-WAIT minisocket answers with.
	void (*timewait_ack)(sk_buff *skb, inet_timewait_sock *tw);
	// The sockless reset for skb (sk: the sock it came to, if any).
	void (*reset_reply)(sock *sk, sk_buff *skb);
	// Hands a segment that passed the lookup to its full sock; consumes skb.
	void (*deliver)(net_namespace *net, sock *sk, sk_buff *skb);
	// A listener's segment: its pending request's answer, an established child, a cookie's
	// child, or the listener itself; null when it is consumed.
	sock *(*listener_target)(sock *sk, sk_buff *skb);
	// The inbound IPsec check for sk (null: no full socket): false to drop the segment.
	bool (*policy_check)(sock *sk, sk_buff *skb);
};

// Segments this short are verified before any lookup: cheap, and it keeps garbage from
// costing a socket search.
inline constexpr unsigned tcp_csum_now_max = 76;

inline void
tcp_count_bad_segment(net_namespace *net)
{
	tcp_stats_add(net, TCP_MIB_INERRS, 1);
}

inline void
tcp_count_csum_error(net_namespace *net)
{
	tcp_stats_add(net, TCP_MIB_CSUMERRORS, 1);
	tcp_stats_add(net, TCP_MIB_INERRS, 1);
}

// Folds the pseudo-header into the checksum state; false for a short segment whose sum is
// already known to be wrong.
inline bool
tcp_checksum_init(sk_buff *skb, u32 pseudo)
{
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
		return tcp_checksum_ok(skb);
	return true;
}

// The control block's sequence space and flags, once the network state has been moved in.
inline void
tcp_fill_seq_cb(sk_buff *skb, const tcphdr *th)
{
	tcp_seg_cb *cb = TCP_SKB_CB(skb);
	const u8 flags = tcp_hdr_flags(th);
	cb->seq = be32_to_cpu(th->seq);
	cb->seq_end = cb->seq + !!(flags & TCPHDR_SYN) + !!(flags & TCPHDR_FIN) + skb->len -
		      tcp_hdr_len(th);
	cb->ack_num = be32_to_cpu(th->ack_seq);
	cb->tso_segs = 0;
	cb->hdr_flags = flags;
	cb->sack_tags = 0;
}

[[nodiscard]] inline bool
tcp_segment_short_or_corrupt(sk_buff *skb)
{
	return skb->len < tcp_hdr_len(tcp_hdr(skb)) || !tcp_checksum_ok(skb);
}

// The no-socket answer: a reset for anything sound that is not itself a reset.
void tcp_answer_without_sock(net_namespace *net, sk_buff *skb, const tcp_family_rx_ops *ops);
// A segment for a TIME-WAIT minisocket: null when it was handled, else the listener a
// reopening SYN goes on to.
[[nodiscard]] sock *tcp_timewait_segment(net_namespace *net, sk_buff *skb,
					 inet_timewait_sock *tw, const tcp_family_rx_ops *ops);
// The per-sock receive of a sock that is not established; consumes skb.
int tcp_receive_unestablished(sock *sk, sk_buff *skb, const tcp_family_rx_ops *ops)
	REQUIRES(bh_off, sk->lock);
// The full-sock delivery once the family's own checks passed: directly (rcv), through
// the prequeue, or onto the backlog of an owned sock. In line in each family's handler,
// so that a segment crosses one frame from the lookup to its sock.
[[gnu::always_inline]] inline void
tcp_deliver_checked(net_namespace *net, sock *sk, sk_buff *skb, int (*rcv)(sock *, sk_buff *))
	REQUIRES(bh_off)
{
	ipv4_release_netfilter_refs(skb);
	// Without a filter and outside the memory reserves the filter step passes everything.
	if ((sk->filter || skb->from_reserves) && sk_filter(sk, skb)) {
		kfree_skb(skb);
		return;
	}
	skb->dev = nullptr;
	if (sock_claim_bh(sk)) {
		// Without a reader asleep in the receive call there is no prequeue to try.
		if (!tcp_sk(sk)->reader_task || !tcp_prequeue(sk, skb))
			(void)rcv(sk, skb);
		sock_unclaim_bh(sk);
		return;
	}
	if (skb->from_reserves && !sock_flag(sk, SOCK_MEMALLOC)) {
		net_ext_stats_inc(net, NET_EXT_TCP_BACKLOG_DROP);
		kfree_skb(skb);
		return;
	}
	skb_dst_force(skb);
	if (sk_add_backlog(sk, skb, unsigned(sk_rcvbuf_unlocked(sk) + sk_sndbuf_unlocked(sk)))) {
		net_ext_stats_inc(net, NET_EXT_TCP_BACKLOG_DROP);
		kfree_skb(skb);
	}
}

// An early lookup's find: the segment takes the sock (released with release), and the
// sock's cached input route when it is still good (check cookie) for the arrival
// interface iif.
inline void
tcp_early_attach(sk_buff *skb, sock *sk, void (*release)(sk_buff *), u32 cookie, int iif)
{
	skb->sock = sk;
	skb->owner_release = release;
	if (tcp_state(sk) == TCP_TIME_WAIT)
		return;
	auto *route = static_cast<dst *>(sk->rx_dst);
	if (route)
		route = route->ops->check(route, cookie);
	if (route && inet_sk(sk)->rx_route_ifindex == iif)
		__skb_dst_set_noref(skb, route, false);
}

// Keeps the segment's input route as the sock's, by the arrival interface iif: false when
// the segment has none or it is going away.
inline bool
tcp_keep_rx_route(sock *sk, const sk_buff *skb, int iif)
{
	dst *route = skb_dst(skb);
	if (!route)
		return false;
	if (route->flags & DST_NOCACHE) {
		if (!atomic_add_unless(&route->refs, 1, 0))
			return false;
	} else {
		dst_hold(route);
	}
	if (auto *old = static_cast<dst *>(sk->rx_dst))
		dst_release(old);
	sk->rx_dst = route;
	inet_sk(sk)->rx_route_ifindex = iif;
	return true;
}

// The cached input route of an established sock, dropped when the segment came in by
// another interface (iif) or the route went stale (check cookie).
inline void
tcp_refresh_rx_route(sock *sk, int iif, u32 cookie)
{
	auto *route = static_cast<dst *>(sk->rx_dst);
	if (!route)
		return;
	if (inet_sk(sk)->rx_route_ifindex != iif || !route->ops->check(route, cookie)) {
		dst_release(route);
		sk->rx_dst = nullptr;
	}
}

// The same, except for a segment that borrows the cached route itself by the interface it
// was cached for: a borrowed route was lent to this segment in this softirq pass (by the
// early lookup after its check, or by the input route lookup, which lends only a current
// route), so it needs no second check. A segment that waited on the backlog holds its
// route and is checked.
inline void
tcp_refresh_rx_route_unless_lent(sock *sk, const sk_buff *skb, int iif, u32 cookie)
{
	const auto lent = reinterpret_cast<uintptr_t>(sk->rx_dst) | 1;
	if (skb->dst_ref == lent && inet_sk(sk)->rx_route_ifindex == iif)
		return;
	tcp_refresh_rx_route(sk, iif, cookie);
}

// A listener's lookup found nsk established: the child itself, or null (and the minisocket
// released) for a TIME-WAIT one.
inline sock *
tcp_listener_child(sock *nsk)
{
	if (tcp_state(nsk) == TCP_TIME_WAIT) {
		inet_twsk_put(inet_twsk(nsk));
		return nullptr;
	}
	return nsk;
}

// The handler of a family's TCP segments, in its fixed order of checks.
template <const tcp_family_rx_ops &ops>
int
tcp_family_receive(sk_buff *skb)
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
		tcp_count_bad_segment(net);
		kfree_skb(skb);
		return 0;
	}
	if (!pskb_may_pull(skb, tcp_hdr_len(th))) {
		kfree_skb(skb);
		return 0;
	}
	if (!tcp_checksum_init(skb, ops.pseudo_sum(skb))) {
		tcp_count_csum_error(net);
		kfree_skb(skb);
		return 0;
	}
	th = tcp_hdr(skb);
	ops.fill_cb(skb, th);

	sock *sk = ops.lookup(net, skb, th);
	if (!sk) {
		tcp_answer_without_sock(net, skb, &ops);
		return 0;
	}
	if (tcp_state(sk) == TCP_TIME_WAIT) {
		sk = tcp_timewait_segment(net, skb, inet_twsk(sk), &ops);
		if (!sk)
			return 0;
	}
	ops.deliver(net, sk, skb);
	sock_put(sk);
	return 0;
}

} // namespace kernel
