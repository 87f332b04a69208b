// Receiving TCP over IPv4: the handler of IP protocol 6 with its fixed order of checks, the
// early lookup before routing, the per-sock receive that the backlog also runs, and the
// prequeue of a reader sleeping in the receive call.
//
// Softirq context. A sock owned by its user gets segments on its backlog (bounded by its
// receive plus send buffer) and runs them at release.
#include <kernel/net/core/datagram.h>
#include <kernel/net/core/dst.h>
#include <kernel/net/tcp/inet_connection_sock.h>
#include <kernel/net/tcp/inet_hashtables.h>
#include <kernel/net/tcp/inet_timewait_sock.h>
#include <kernel/net/ipv4/ip.h>
#include <kernel/net/ipv4/ipv4_mib.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/ipv4/route.h>
#include <kernel/net/core/socket.h>
#include <kernel/net/core/sock_mem.h>
#include <kernel/net/tcp/tcp.h>
#include <kernel/net/tcp/tcp_ipv4.h>
#include <kernel/net/xfrm/xfrm4.h>
#include <kernel/sched/wait.h>
#include <lib/byteorder.h>
#include <lib/string.h>
#include <uapi/net/if_packet.h>
#include <uapi/fs/poll.h>

#include "../../tcp/input/tcp_input.h"
#include "../../tcp/family/tcp_family_receive.h"
#include "tcp_ipv4_internal.h"

namespace kernel {

namespace {

u32
pseudo_sum(const sk_buff *skb)
{
	const iphdr *iph = ip_hdr(skb);
	return tcp_v4_pseudo_sum(iph->saddr, iph->daddr, skb->len, 0);
}

void
fill_control_block(sk_buff *skb, const tcphdr *th)
{
	// The two records overlap: through a copy, word by word.
	const ipv4_skb_cb ip_cb = *IPCB(skb);
	TCP_SKB_CB(skb)->ip_cb = ip_cb;
	tcp_fill_seq_cb(skb, th);
	TCP_SKB_CB(skb)->dsfield = ip_hdr(skb)->tos;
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

sock *
lookup_listener(net_namespace *net, sk_buff *skb, const tcphdr *th)
{
	const iphdr *iph = ip_hdr(skb);
	return __inet_lookup_listener(net, &tcp_hashinfo, iph->saddr, th->source, iph->daddr,
				      be16_to_cpu(th->dest), input_device(skb));
}

void
timewait_ack(sk_buff *skb, inet_timewait_sock *tw)
{
	tcp_v4_ack_reply(skb, tw->tw_send_seq, tw->tw_expect_seq, tw->tw_window >> tw->tw_own_scale,
			 tcp_time_stamp() + tw->tw_ts_shift, tw->tw_ts_echo,
			 tw->common.bound_dev_if,
			 tw->tw_transparent ? IP_REPLY_ARG_NOSRCCHECK : 0, u8(tw->tw_tos));
}

// Hands the segment to a full sock: directly, through the prequeue, or onto the backlog of
// an owned sock.
[[gnu::always_inline]] inline void
deliver_to_sock(net_namespace *net, sock *sk, sk_buff *skb) REQUIRES(bh_off)
{
	if (ip_hdr(skb)->ttl < inet_sk(sk)->ttl_floor) {
		net_ext_stats_inc(net, NET_EXT_TCP_MIN_TTL_DROP);
		kfree_skb(skb);
		return;
	}
	if (!xfrm4_policy_check(sk, XFRM_POLICY_IN, skb)) {
		kfree_skb(skb);
		return;
	}
	tcp_deliver_checked(net, sk, skb, tcp_v4_do_rcv);
}

bool
policy_check(sock *sk, sk_buff *skb)
{
	return xfrm4_policy_check(sk, XFRM_POLICY_IN, skb);
}

sock *listener_target(sock *sk, sk_buff *skb) REQUIRES(sk->lock);

constexpr tcp_family_rx_ops tcp_v4_rx_ops = {
	.pseudo_sum = pseudo_sum,
	.fill_cb = fill_control_block,
	.lookup = lookup_segment,
	.lookup_listener = lookup_listener,
	.timewait_ack = timewait_ack,
	.reset_reply = tcp_v4_reset_reply,
	.deliver = deliver_to_sock,
	.listener_target = listener_target,
	.policy_check = policy_check,
};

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

int
tcp_v4_receive(sk_buff *skb)
{
	return tcp_family_receive<tcp_v4_rx_ops>(skb);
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
	if (sk)
		tcp_early_attach(skb, sk, sock_gen_efree, 0, skb->arrival_ifindex);
}

void
inet_sk_rx_dst_set(sock *sk, const sk_buff *skb)
{
	(void)tcp_keep_rx_route(sk, skb, skb->arrival_ifindex);
}

namespace {

// The cached input route of an established sock, dropped when the segment came in by
// another interface or the route went stale.
void
refresh_rx_route(sock *sk, const sk_buff *skb)
{
	tcp_refresh_rx_route_unless_lent(sk, skb, skb->arrival_ifindex, 0);
}

// A listener's segment: the pending request's answer, an established child's segment
// (the child found in the table), or the listener itself; null when it is consumed.
sock *
listener_target(sock *sk, sk_buff *skb) REQUIRES(sk->lock)
{
	const tcphdr *th = tcp_hdr(skb);
	const iphdr *iph = ip_hdr(skb);
	request_sock **prev = nullptr;
	if (request_sock *req = inet_csk_search_req(sk, &prev, th->source, iph->saddr, iph->daddr))
		return tcp_check_req(sk, skb, req, prev, false);
	sock *nsk = __inet_lookup_established(&init_net, &tcp_hashinfo, iph->saddr, th->source,
					      iph->daddr, be16_to_cpu(th->dest),
					      skb->arrival_ifindex);
	if (nsk)
		return tcp_listener_child(nsk);
	if (!(tcp_hdr_flags(th) & TCPHDR_SYN))
		return syncookie_v4_check(sk, skb);
	return sk;
}

} // namespace

int
tcp_v4_do_rcv(sock *sk, sk_buff *skb) REQUIRES(sk->lock, bh_off)
{
	const tcphdr *th = tcp_hdr(skb);
	if (tcp_state(sk) == TCP_ESTABLISHED) {
		refresh_rx_route(sk, skb);
		tcp_rcv_established(sk, skb, th, skb->len);
		return 0;
	}
	return tcp_receive_unestablished(sk, skb, &tcp_v4_rx_ops);
}

bool
tcp_prequeue(sock *sk, sk_buff *skb) REQUIRES(bh_off, sk->lock)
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
