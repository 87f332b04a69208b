// Receiving TCP over IPv4: the handler of IP protocol 6 with its fixed order of checks, the
// early lookup before routing, the per-sock receive that the backlog also runs, and the
// prequeue of a reader sleeping in the receive call.
//
// Softirq context. A sock owned by its user gets segments on its backlog (bounded by its
// receive plus send buffer) and runs them at release.
#include <kernel/net/datagram.h>
#include <kernel/net/dst.h>
#include <kernel/net/inet_connection_sock.h>
#include <kernel/net/inet_hashtables.h>
#include <kernel/net/inet_timewait_sock.h>
#include <kernel/net/ip.h>
#include <kernel/net/ipv4_mib.h>
#include <kernel/net/net_namespace.h>
#include <kernel/net/netdevice.h>
#include <kernel/net/route.h>
#include <kernel/net/socket.h>
#include <kernel/net/sock_mem.h>
#include <kernel/net/tcp.h>
#include <kernel/net/tcp_ipv4.h>
#include <kernel/sched/wait.h>
#include <lib/byteorder.h>
#include <lib/string.h>
#include <uapi/if_packet.h>
#include <uapi/poll.h>

#include "../input/tcp_input.h"
#include "tcp_ipv4_internal.h"

namespace kernel {

namespace {

// Segments this short are verified before any lookup: cheap, and it keeps garbage from
// costing a socket search.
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

// Folds the pseudo-header into the checksum state; false for a short segment whose sum is
// already known to be wrong.
bool
checksum_init(sk_buff *skb)
{
	const iphdr *iph = ip_hdr(skb);
	const u32 pseudo = tcp_v4_pseudo_sum(iph->saddr, iph->daddr, skb->len, 0);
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
		return tcp_v4_checksum_ok(skb);
	return true;
}

void
fill_control_block(sk_buff *skb, const tcphdr *th)
{
	tcp_seg_cb *cb = TCP_SKB_CB(skb);
	memmove(&cb->ip_cb, IPCB(skb), sizeof(ipv4_skb_cb));
	const u8 flags = tcp_hdr_flags(th);
	cb->seq = be32_to_cpu(th->seq);
	cb->seq_end = cb->seq + !!(flags & TCPHDR_SYN) + !!(flags & TCPHDR_FIN) + skb->len -
		      tcp_hdr_len(th);
	cb->ack_num = be32_to_cpu(th->ack_seq);
	cb->tso_segs = 0;
	cb->hdr_flags = flags;
	cb->sack_tags = 0;
	cb->dsfield = ip_hdr(skb)->tos;
}

int
input_device(const sk_buff *skb)
{
	const ipv4_route *rt = skb_route(skb);
	return rt && rt->iif ? rt->iif : skb->arrival_ifindex;
}

sock *
lookup_segment(net_namespace *net, sk_buff *skb, const tcphdr *th)
{
	if (sock *sk = skb->sock) {
		skb->sock = nullptr;
		skb->owner_release = nullptr;
		return sk;
	}
	const iphdr *iph = ip_hdr(skb);
	return __inet_lookup(net, &tcp_hashinfo, iph->saddr, th->source, iph->daddr, th->dest,
			     input_device(skb));
}

bool
segment_short_or_corrupt(sk_buff *skb)
{
	return skb->len < tcp_hdr_len(tcp_hdr(skb)) || !tcp_v4_checksum_ok(skb);
}

// The no-socket answer: a reset for anything sound that is not itself a reset.
void
answer_without_sock(net_namespace *net, sk_buff *skb)
{
	if (segment_short_or_corrupt(skb))
		count_csum_error(net);
	else
		tcp_v4_reset_reply(nullptr, skb);
	kfree_skb(skb);
}

void
timewait_ack(sk_buff *skb, inet_timewait_sock *tw)
{
	tcp_v4_ack_reply(skb, tw->tw_send_seq, tw->tw_expect_seq, tw->tw_window >> tw->tw_own_scale,
			 tcp_time_stamp() + tw->tw_ts_shift, tw->tw_ts_echo,
			 tw->common.bound_dev_if,
			 tw->tw_transparent ? IP_REPLY_ARG_NOSRCCHECK : 0, u8(tw->tw_tos));
}

// A segment for a TIME-WAIT minisocket: null when it was handled, else the listener a
// reopening SYN goes on to.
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
	if (!tcp_v4_checksum_ok(skb)) {
		inet_twsk_put(tw);
		count_csum_error(net);
		kfree_skb(skb);
		return nullptr;
	}
	switch (tcp_timewait_state_process(tw, skb, th)) {
	case TCP_TW_SYN: {
		const iphdr *iph = ip_hdr(skb);
		sock *listener = __inet_lookup_listener(net, &tcp_hashinfo, iph->saddr, th->source,
							iph->daddr, be16_to_cpu(th->dest),
							input_device(skb));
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
		tcp_v4_reset_reply(nullptr, skb);
		break;
	case TCP_TW_SUCCESS:
		break;
	}
	kfree_skb(skb);
	return nullptr;
}

// Hands the segment to a full sock: directly, through the prequeue, or onto the backlog of
// an owned sock.
void
deliver_to_sock(net_namespace *net, sock *sk, sk_buff *skb)
{
	if (ip_hdr(skb)->ttl < inet_sk(sk)->ttl_floor) {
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
			(void)tcp_v4_do_rcv(sk, skb);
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

// An early lookup's reference, which may be a TIME-WAIT minisocket's.
void
sock_gen_efree(sk_buff *skb)
{
	sock_gen_put(skb->sock);
}

// The first prequeued segment wakes the reader sleeping in the receive call.
void
wake_reader(sock *sk)
{
	if (sk->wq && waitqueue_active(&sk->wq->wait))
		__wake_up_sync_key(&sk->wq->wait, TASK_INTERRUPTIBLE, 1,
				   reinterpret_cast<void *>(uintptr_t{POLLIN | POLLRDNORM | POLLRDBAND}));
}

} // namespace

bool
tcp_v4_checksum_ok(sk_buff *skb)
{
	if (skb->ip_summed == CSUM_UNNECESSARY || skb->ip_summed == CSUM_PARTIAL ||
	    skb->csum_verified)
		return true;
	if (skb->csum_failed)
		return false;
	return !__skb_checksum_complete(skb);
}

int
tcp_v4_receive(sk_buff *skb)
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
tcp_v4_early_lookup(sk_buff *skb)
{
	if (skb->packet_type != PACKET_HOST)
		return;
	if (!pskb_may_pull(skb, ip_hdrlen(skb) + sizeof(tcphdr)))
		return;
	const iphdr *iph = ip_hdr(skb);
	const auto *th = reinterpret_cast<const tcphdr *>(skb->head + skb->l3_off + ip_hdrlen(skb));
	if (tcp_hdr_len(th) < sizeof(tcphdr))
		return;
	sock *sk = __inet_lookup_established(&init_net, &tcp_hashinfo, iph->saddr, th->source,
					     iph->daddr, be16_to_cpu(th->dest),
					     skb->arrival_ifindex);
	if (!sk)
		return;
	skb->sock = sk;
	skb->owner_release = sock_gen_efree;
	if (tcp_state(sk) == TCP_TIME_WAIT)
		return;
	auto *route = static_cast<dst *>(sk->rx_dst);
	if (route)
		route = route->ops->check(route, 0);
	if (route && inet_sk(sk)->rx_route_ifindex == skb->arrival_ifindex)
		__skb_dst_set_noref(skb, route, false);
}

void
inet_sk_rx_dst_set(sock *sk, const sk_buff *skb)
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
	inet_sk(sk)->rx_route_ifindex = skb->arrival_ifindex;
}

namespace {

// The cached input route of an established sock, dropped when the segment came in by
// another interface or the route went stale.
void
refresh_rx_route(sock *sk, const sk_buff *skb)
{
	auto *route = static_cast<dst *>(sk->rx_dst);
	if (!route)
		return;
	if (inet_sk(sk)->rx_route_ifindex != skb->arrival_ifindex || !route->ops->check(route, 0)) {
		dst_release(route);
		sk->rx_dst = nullptr;
	}
}

// A listener's segment: the pending request's answer, an established child's segment
// (the child found in the table), or the listener itself; null when it is consumed.
sock *
listener_target(sock *sk, sk_buff *skb)
{
	const tcphdr *th = tcp_hdr(skb);
	const iphdr *iph = ip_hdr(skb);
	request_sock **prev = nullptr;
	if (request_sock *req = inet_csk_search_req(sk, &prev, th->source, iph->saddr, iph->daddr))
		return tcp_check_req(sk, skb, req, prev, false);
	sock *nsk = __inet_lookup_established(&init_net, &tcp_hashinfo, iph->saddr, th->source,
					      iph->daddr, be16_to_cpu(th->dest),
					      skb->arrival_ifindex);
	if (nsk) {
		if (tcp_state(nsk) == TCP_TIME_WAIT) {
			inet_twsk_put(inet_twsk(nsk));
			return nullptr;
		}
		return nsk;
	}
	if (!(tcp_hdr_flags(th) & TCPHDR_SYN))
		return syncookie_v4_check(sk, skb);
	return sk;
}

} // namespace

int
tcp_v4_do_rcv(sock *sk, sk_buff *skb)
{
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
			rsk = nsk;
			tcp_v4_reset_reply(rsk, skb);
			kfree_skb(skb);
			return 0;
		}
	}
	if (tcp_rcv_state_process(sk, skb, th, skb->len))
		tcp_v4_reset_reply(rsk, skb);
	else
		return 0;
	kfree_skb(skb);
	return 0;
}

bool
tcp_prequeue(sock *sk, sk_buff *skb)
{
	tcp_connection *tp = tcp_sk(sk);
	if (init_net.ipv4.sysctl_tcp_low_latency || !tp->reader_task)
		return false;
	if (skb->len <= tcp_hdr_len(tcp_hdr(skb)) && skb_queue_empty(&tp->reader_queue))
		return false;
	if (sk->rx_dst)
		skb_dst_drop(skb);
	else
		skb_dst_force(skb);
	skb_queue_tail(&tp->reader_queue, skb);
	tp->prequeue_mem += int(skb->mem_size);
	if (tp->prequeue_mem > sk->rcvbuf) {
		// Too much waits for the reader: run it all now, as the backlog would.
		while (sk_buff *queued = skb_dequeue(&tp->reader_queue)) {
			(void)sk_backlog_rcv(sk, queued);
			net_ext_stats_inc(&init_net, NET_EXT_TCP_PREQUEUE_DROPPED);
		}
		tp->prequeue_mem = 0;
	} else if (skb_queue_len(&tp->reader_queue) == 1) {
		wake_reader(sk);
		if (!inet_csk_ack_scheduled(sk))
			inet_csk_reset_xmit_timer(sk, ICSK_TIME_DACK, (3 * TCP_RTO_MIN) / 4,
						  TCP_RTO_MAX);
	}
	return true;
}

} // namespace kernel
