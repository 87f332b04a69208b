// ICMP errors about TCP segments we sent: the quoted segment finds its sock, must lie in
// the unacknowledged window, and then either lowers the path MTU, reverts one step of
// retransmission backoff (an unreachable that explains the silence), drops a pending
// request, aborts a handshake, or becomes the sock's (soft) error.
//
// Softirq context; a sock owned by its user gets only the soft error, or its MTU work
// deferred to release.
#include <kernel/errno.h>
#include <kernel/time/jiffies.h>
#include <kernel/net/core/dst.h>
#include <kernel/net/ipv4/icmp.h>
#include <kernel/net/tcp/inet_connection_sock.h>
#include <kernel/net/tcp/inet_hashtables.h>
#include <kernel/net/tcp/inet_timewait_sock.h>
#include <kernel/net/ipv4/ip.h>
#include <kernel/net/ipv4/ipv4_mib.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/tcp/request_sock.h>
#include <kernel/net/ipv4/route.h>
#include <kernel/net/tcp/tcp.h>
#include <kernel/net/tcp/tcp_ipv4.h>
#include <kernel/printk/printk.h>
#include <asm/bitops.h>
#include <lib/byteorder.h>
#include <uapi/net/icmp.h>
#include <uapi/net/in.h>
#include <uapi/netlink/rtnetlink.h>

#include "../../tcp/output/tcp_output.h"
#include "../../tcp/output/tcp_timer.h"
#include "../../tcp/recovery/tcp_recovery.h"
#include "../../tcp/family/tcp_error_common.h"
#include "tcp_ipv4_internal.h"

namespace kernel {

namespace {

struct quoted_segment {
	const iphdr *iph;
	const tcphdr *th;	// at least its first 8 bytes
	u32 seq;
};

// The oldest segment is probably not lost but unreachable: take one backoff step back and
// retransmit now if the shorter timeout has already run out.
void
revert_backoff(sock *sk) REQUIRES(sk->lock)
{
	inet_connection_sock *icsk = inet_csk(sk);
	tcp_connection *tp = tcp_sk(sk);
	sk_buff *head = skb_peek(&sk->write_queue);
	if (!head)
		return;
	--icsk->rto_shift;
	u32 base = tp->srtt ? (tp->srtt >> 3) / (1000000 / HZ) + tp->rttvar : TCP_TIMEOUT_INIT;
	u32 rto = base << icsk->rto_shift;
	icsk->rto = rto < TCP_RTO_MAX ? rto : TCP_RTO_MAX;
	const u32 elapsed = u32(jiffies) - tcp_seg_send_time(head)->time_jiffies;
	const u32 remaining = icsk->rto - (elapsed < icsk->rto ? elapsed : icsk->rto);
	if (remaining)
		inet_csk_reset_xmit_timer(sk, ICSK_TIME_RETRANS, remaining, TCP_RTO_MAX);
	else
		tcp_rexmit_timeout(sk);
}

bool
may_revert_backoff(const sock *sk, const quoted_segment &q, u8 code)
{
	const tcp_connection *tp = tcp_sk(sk);
	const inet_connection_sock *icsk = inet_csk(sk);
	return (code == ICMP_NET_UNREACH || code == ICMP_HOST_UNREACH) && q.seq == tp->snd_una &&
	       icsk->rexmit_count && icsk->rto_shift && !tp->fo_request;
}

void
mtu_needed(sock *sk, u32 info) REQUIRES(bh_off)
{
	if (tcp_state(sk) != TCP_LISTEN)
		tcp_error_mtu_needed(sk, info, tcp_v4_mtu_reduced);
}

// A listener's pending request that the error is about is dropped.
void
listener_error(sock *sk, const quoted_segment &q) REQUIRES(bh_off)
{
	if (!sock_claim_bh(sk))
		return;
	request_sock **prev = nullptr;
	request_sock *req =
		inet_csk_search_req(sk, &prev, q.th->dest, q.iph->daddr, q.iph->saddr);
	tcp_error_drop_request(sk, req, prev, q.seq);
	sock_unclaim_bh(sk);
}

// The error number the message stands for, 0 when it is handled or ignored here.
int
classify(sock *sk, sk_buff *skb, const quoted_segment &q, u8 type, u8 code, u32 info)
	REQUIRES(bh_off)
{
	switch (type) {
	case ICMP_REDIRECT: {
		auto *route = static_cast<dst *>(sk->dst_cache);
		if (route && route->ops->check(route, 0))
			route->ops->redirect(route, sk, skb);
		return 0;
	}
	case ICMP_PARAMETERPROB:
		return EPROTO;
	case ICMP_TIME_EXCEEDED:
		return EHOSTUNREACH;
	case ICMP_DEST_UNREACH:
		if (code > NR_ICMP_UNREACH)
			return 0;
		if (code == ICMP_FRAG_NEEDED) {
			mtu_needed(sk, info);
			return 0;
		}
		if (may_revert_backoff(sk, q, code) && sock_claim_bh(sk)) {
			revert_backoff(sk);
			sock_unclaim_bh(sk);
		}
		return icmp_err_convert[code].error;
	default:
		return 0;
	}
}

} // namespace

void
tcp_v4_icmp_error(sk_buff *skb, u32 info) REQUIRES(bh_off)
{
	net_namespace *net = &init_net;
	quoted_segment q;
	q.iph = reinterpret_cast<const iphdr *>(skb->data);
	q.th = reinterpret_cast<const tcphdr *>(skb->data + q.iph->ihl * 4u);
	q.seq = be32_to_cpu(q.th->seq);
	const icmphdr *icmph = icmp_hdr(skb);
	const u8 type = icmph->type;
	const u8 code = icmph->code;
	sock *sk = __inet_lookup(net, &tcp_hashinfo, q.iph->daddr, q.th->dest, q.iph->saddr,
				 q.th->source, skb->arrival_ifindex);
	if (!sk) {
		icmp_stats_inc(net, ICMP_MIB_INERRORS);
		return;
	}
	if (tcp_state(sk) == TCP_TIME_WAIT) {
		inet_twsk_put(inet_twsk(sk));
		return;
	}
	if (sock_owned_by_user(sk) && !(type == ICMP_DEST_UNREACH && code == ICMP_FRAG_NEEDED))
		net_ext_stats_inc(net, NET_EXT_TCP_LOCKED_ICMP_DROPS);
	if (tcp_state(sk) == TCP_CLOSE)
		goto out;
	if (q.iph->ttl < inet_sk(sk)->ttl_floor) {
		net_ext_stats_inc(net, NET_EXT_TCP_MIN_TTL_DROP);
		goto out;
	}
	if (!tcp_error_in_window(net, sk, q.seq))
		goto out;
	if (const int err = classify(sk, skb, q, type, code, info)) {
		if (tcp_state(sk) == TCP_LISTEN)
			listener_error(sk, q);
		else
			tcp_error_report(sk, err, inet_sk(sk)->recv_errors);
	}
out:
	sock_put(sk);
}

void
tcp_v4_mtu_reduced(sock *sk) REQUIRES(sk->lock)
{
	const inet_sock *inet = inet_sk(sk);
	const u32 mtu = tcp_sk(sk)->pending_mtu;
	dst *route = inet_csk_update_pmtu(sk, mtu);
	if (!route)
		return;
	const u32 route_mtu = route->ops->mtu(route);
	const bool locked = dst_metric_raw(route, RTAX_LOCK) & (1u << RTAX_MTU);
	if (mtu < route_mtu && (inet->pmtu_mode == IP_PMTUDISC_DO ||
				(inet->pmtu_mode == IP_PMTUDISC_WANT && !locked)))
		sk->err_soft = EMSGSIZE;
	const u8 mode = inet->pmtu_mode;
	if (mode != IP_PMTUDISC_DONT && mode != IP_PMTUDISC_INTERFACE && mode != IP_PMTUDISC_OMIT &&
	    inet_csk(sk)->path_mtu_seen > route_mtu) {
		tcp_sync_mss(sk, route_mtu);
		tcp_simple_retransmit(sk);
	}
}

} // namespace kernel
