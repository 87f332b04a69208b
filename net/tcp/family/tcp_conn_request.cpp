// A SYN on a listener: the flood and queue checks, a new request filled from the SYN's
// options, ECN negotiation, the initial sequence, the SYN-ACK and the request's place in
// the SYN table. Every refusal is a silent drop counted as a listen drop; the caller
// frees the SYN and sends no reset.
//
// Softirq context (or the listener's backlog) with the listener owned by nobody else.
#include <kernel/mm/gfp.h>
#include <kernel/mm/slab/kmem_cache.h>
#include <kernel/net/core/dst.h>
#include <kernel/net/tcp/inet_connection_sock.h>
#include <kernel/net/ipv4/ip.h>
#include <kernel/net/ipv4/ipv4_mib.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/core/net_utils.h>
#include <kernel/net/ipv4/netns_ipv4.h>
#include <kernel/net/tcp/request_sock.h>
#include <kernel/net/tcp/tcp.h>
#include "../fastopen/tcp_fastopen.h"
#include <kernel/net/tcp/tcp_ipv4.h>
#include <kernel/printk/printk.h>
#include <lib/byteorder.h>
#include <lib/string.h>
#include <uapi/net/ip.h>

#include "../tcp_cong.h"
#include "../metrics/tcp_metrics.h"

namespace kernel {

request_sock *
tcp_request_alloc(request_sock_ops *ops)
{
	auto *req = static_cast<request_sock *>(kmem_cache_alloc(ops->slab, GFP_ATOMIC));
	if (!req)
		return nullptr;
	memset(req, 0, ops->obj_size);
	req->rsk_ops = ops;
	return req;
}

namespace {

// The SYN-ACK's first timeout: 1 s.
constexpr unsigned long tcp_synack_timeout = TCP_TIMEOUT_INIT;

// More completed connections than the backlog wait, and young requests would soon add to
// them.
bool
accept_queue_overflowing(const sock *sk) REQUIRES(sk->lock)
{
	return sk->ack_backlog > sk->max_ack_backlog && inet_csk_reqsk_queue_young(sk) > 1;
}

// With cookies off, the last quarter of the SYN table is kept for peers already proven.
bool
syn_table_nearly_full(const sock *sk)
{
	return sysctl_max_syn_backlog - inet_csk_reqsk_queue_len(sk) < (sysctl_max_syn_backlog >> 2);
}

void
fill_request(request_sock *req, const sock *sk, const sk_buff *skb, const tcp_peer_opts *opts)
{
	tcp_request_sock *treq = tcp_rsk(req);
	inet_request_sock *ireq = inet_rsk(req);
	const tcphdr *th = tcp_hdr(skb);
	const tcp_seg_cb *cb = TCP_SKB_CB(skb);
	req->rcv_wnd = 0;
	req->cookie_ts = 0;
	treq->irs = cb->seq;
	treq->expect_seq = cb->seq + 1;
	treq->synack_time = tcp_time_stamp();
	req->mss = opts->mss_cap;
	req->ts_recent = opts->ts_seen ? opts->ts_val_in : 0;
	u16 bits = u16(opts->snd_scale & IREQ_SND_WSCALE);
	if (opts->ts_on)
		bits |= IREQ_TSTAMP_OK;
	if (opts->sack_on)
		bits |= IREQ_SACK_OK;
	if (opts->wscale_on)
		bits |= IREQ_WSCALE_OK;
	ireq->opt_bits = bits;
	req->common.dport = th->source;
	req->common.num = be16_to_cpu(th->dest);
	ireq->fw_mark = sk->mark;
	if (!ireq->fw_mark && init_net.ipv4.sysctl_tcp_fwmark_accept)
		ireq->fw_mark = skb->mark;
}

// RFC 3168: a SYN with ECE and CWR asks for ECN.
void
negotiate_ecn(request_sock *req, const sock *sk, const sk_buff *skb)
{
	const u8 flags = TCP_SKB_CB(skb)->hdr_flags;
	if ((flags & (TCPHDR_ECE | TCPHDR_CWR)) != (TCPHDR_ECE | TCPHDR_CWR))
		return;
	// The receive path keeps either family's TOS or traffic class here.
	const bool ect = (TCP_SKB_CB(skb)->dsfield & INET_ECN_MASK) != 0;
	const tcp_congestion_control *ca = inet_csk(sk)->cong_ops;
	const bool ca_needs = ca && (ca->flags & TCP_CONG_NEEDS_ECN);
	if ((ect && ca_needs) || (!ect && !ca_needs && init_net.ipv4.sysctl_tcp_ecn))
		inet_rsk(req)->opt_bits |= IREQ_ECN_OK;
}

} // namespace

int
tcp_conn_request(request_sock_ops *rsk_ops, const tcp_request_sock_family_ops *af_ops,
		 sock *sk, sk_buff *skb) REQUIRES(sk->lock)
{
	net_namespace *net = &init_net;
	u32 isn = TCP_SKB_CB(skb)->tso_segs;	// chosen by TIME-WAIT for a reopening SYN
	dst *route = nullptr;
	request_sock *req = nullptr;
	bool want_cookie = false;
	tcp_fastopen_cookie foc;
	foc.len = -1;

	// A reopening SYN is exempt: its TIME-WAIT pair vouches for it.
	if (!isn && (net->ipv4.sysctl_tcp_syncookies == 2 || inet_csk_reqsk_queue_is_full(sk))) {
		want_cookie = tcp_syn_flood_action(sk, skb, rsk_ops->slab_name);
		if (!want_cookie)
			goto drop;
	}
	if (accept_queue_overflowing(sk)) {
		net_ext_stats_inc(net, NET_EXT_TCP_LISTEN_OVERFLOWS);
		goto drop;
	}
	req = tcp_request_alloc(rsk_ops);
	if (!req)
		goto drop;
	{
		tcp_peer_opts opts = {};
		opts.mss_cap = af_ops->mss_clamp;
		opts.mss_user_set = tcp_sk(sk)->peer_opts.mss_user_set;
		// A cookie SYN takes no Fast Open; its SACK and window scaling ride only in the
		// time stamp.
		tcp_parse_options(skb, &opts, 0, want_cookie ? nullptr : &foc);
		if (want_cookie && !opts.ts_seen)
			opts.sack_on = opts.wscale_on = opts.snd_scale = 0;
		opts.ts_on = opts.ts_seen;
		fill_request(req, sk, skb, &opts);
	}
	af_ops->init_req(req, sk, skb);
	if (!want_cookie || (inet_rsk(req)->opt_bits & IREQ_TSTAMP_OK))
		negotiate_ecn(req, sk, skb);

	if (want_cookie) {
		isn = af_ops->cookie_init_seq(sk, skb, &req->mss);
		req->cookie_ts = !!(inet_rsk(req)->opt_bits & IREQ_TSTAMP_OK);
		if (req->cookie_ts)
			tcp_rsk(req)->synack_time = syncookie_ts_encode(req);
	} else if (!isn) {
		if (init_net.ipv4.sysctl_tcp_tw_recycle) {
			// Recycled TIME-WAIT pairs are safe only while a new SYN's timestamp
			// moves past the last one the peer used.
			bool strict = false;
			route = af_ops->route_req(sk, req, &strict);
			if (route && strict &&
			    !tcp_peer_is_proven(req, route, true,
						inet_rsk(req)->opt_bits & IREQ_TSTAMP_OK)) {
				net_ext_stats_inc(net, NET_EXT_TCP_PAWS_PASSIVE);
				goto drop;
			}
		} else if (!init_net.ipv4.sysctl_tcp_syncookies && syn_table_nearly_full(sk)) {
			if (net_msg_warn && net_ratelimit()) {
				const iphdr *iph = ip_hdr(skb);
				printk(KERN_DEBUG "TCP: drop open request from %pI4/%u\n", &iph->saddr,
				       unsigned(be16_to_cpu(tcp_hdr(skb)->source)));
			}
			goto drop;
		}
		isn = af_ops->init_seq(skb);
	}
	if (!route)
		route = af_ops->route_req(sk, req, nullptr);
	if (!route)
		goto drop;
	tcp_rsk(req)->iss = isn;
	tcp_openreq_init_rwin(req, sk, route);
	if (!want_cookie && tcp_try_fastopen(sk, skb, req, &foc)) {
		(void)af_ops->send_synack(sk, route, req, skb->tx_queue_index, &foc);
		return 0;
	}
	// The SYN-ACK takes the route's reference.
	// Nothing is kept for a cookie: the SYN counts as dropped once answered.
	if (af_ops->send_synack(sk, route, req, skb->tx_queue_index,
				want_cookie ? nullptr : &foc) ||
	    want_cookie)
		goto drop_request;
	tcp_rsk(req)->fo_listener = nullptr;
	af_ops->queue_hash_add(sk, req, tcp_synack_timeout);
	return 0;

drop:
	if (route)
		dst_release(route);
drop_request:
	if (req)
		reqsk_free(req);
	net_ext_stats_inc(net, NET_EXT_TCP_LISTEN_DROPS);
	return 0;
}

} // namespace kernel
