// The answer to a cookie SYN-ACK: an ACK that reaches a listener with no request pending
// for it is checked as a cookie shortly after the listener's SYN table overflowed. A valid
// one rebuilds the request the SYN would have made (its MSS from the cookie, its options
// from the echoed time stamp), and the child is made from it as from a kept request.
// Invalid cookies go back to the listener, which resets them; failures to allocate or
// route drop the segment silently.
//
// Softirq context (or the listener's backlog) under the listener.
#include <kernel/net/core/dst.h>
#include <kernel/net/core/flow.h>
#include <kernel/net/tcp/inet_connection_sock.h>
#include <kernel/net/inet/inet_sock.h>
#include <kernel/net/ipv4/ip.h>
#include <kernel/net/ipv4/ipv4_mib.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/ipv4/netns_ipv4.h>
#include <kernel/net/tcp/request_sock.h>
#include <kernel/net/tcp/tcp.h>
#include <kernel/net/tcp/tcp_ipv4.h>
#include <kernel/time/jiffies.h>
#include <lib/byteorder.h>
#include <uapi/netlink/rtnetlink.h>

#include "../../tcp/input/tcp_input.h"
#include "../../tcp/output/tcp_output.h"
#include "../../tcp/syncookies/syncookies_internal.h"

namespace kernel {

namespace {

// Cookies are looked for only this long after the listener's last overflow (3 s).
constexpr unsigned long overflow_window = 300;

bool
overflowed_lately(const sock *sk)
{
	const unsigned long last = static_cast<unsigned long>(tcp_sk(sk)->peer_opts.ts_seen_at);
	return long(jiffies - (last + overflow_window)) <= 0;
}

// What the SYN's request would have held, from the ACK, its cookie and its options.
void
request_rebuild(const syncookie_family_ops *ops, request_sock *req, sock *sk, sk_buff *skb,
		u16 mss, const tcp_peer_opts &opts, bool ecn_ok)
{
	tcp_request_sock *treq = tcp_rsk(req);
	inet_request_sock *ireq = inet_rsk(req);
	const tcp_seg_cb *cb = TCP_SKB_CB(skb);
	treq->irs = cb->seq - 1;
	treq->expect_seq = cb->seq;
	treq->iss = cb->ack_num - 1;
	req->mss = mss;
	req->common.num = be16_to_cpu(tcp_hdr(skb)->dest);
	req->common.dport = tcp_hdr(skb)->source;
	ireq->fw_mark = sk->mark;
	if (!ireq->fw_mark && init_net.ipv4.sysctl_tcp_fwmark_accept)
		ireq->fw_mark = skb->mark;
	u16 bits = u16(opts.snd_scale & IREQ_SND_WSCALE);
	if (ecn_ok)
		bits |= IREQ_ECN_OK;
	if (opts.sack_on)
		bits |= IREQ_SACK_OK;
	if (opts.wscale_on)
		bits |= IREQ_WSCALE_OK;
	if (opts.ts_seen)
		bits |= IREQ_TSTAMP_OK;
	ireq->opt_bits = bits;
	req->ts_recent = opts.ts_seen ? opts.ts_val_in : 0;
	treq->synack_time = opts.ts_seen ? opts.ts_ecr_in : 0;
	treq->fo_listener = nullptr;
	// Addresses (and what the family keeps of the SYN), as for a SYN.
	ops->init_req(req, sk, skb);
	req->expires = 0;
	req->num_retrans = 0;
}

// The receive window the SYN-ACK offered, worked out again. The clamp follows the rule the
// SYN-ACK used, so that a listener with a fixed receive buffer gets the same window scale
// it announced.
void
request_window(request_sock *req, const sock *sk, dst *route) REQUIRES(sk->lock)
{
	const tcp_connection *tp = tcp_sk(sk);
	const int space = tcp_win_from_space(sk->rcvbuf);
	u32 clamp = tp->wnd_clamp ? tp->wnd_clamp : dst_metric_raw(route, RTAX_WINDOW);
	if ((sk->userlocks & SOCK_RCVBUF_LOCK) && (clamp == 0 || clamp > u32(space)))
		clamp = u32(space);
	req->window_clamp = clamp;
	const u16 bits = inet_rsk(req)->opt_bits;
	u8 rcv_wscale = 0;
	tcp_select_initial_window(space, req->mss, &req->rcv_wnd, &req->window_clamp,
				  !!(bits & IREQ_WSCALE_OK), &rcv_wscale,
				  dst_metric_raw(route, RTAX_INITRWND));
	inet_rsk(req)->opt_bits = u16((bits & ~IREQ_RCV_WSCALE) |
				      ((rcv_wscale << IREQ_RCV_WSCALE_SHIFT) & IREQ_RCV_WSCALE));
}

u16
ipv4_cookie_mss(const sk_buff *skb, u32 cookie)
{
	return __cookie_v4_check(ip_hdr(skb), tcp_hdr(skb), cookie);
}

dst *
ipv4_cookie_route(sock *sk, flow_key *fl, request_sock *req)
{
	return inet_csk_route_req(sk, fl, req);
}

constinit const syncookie_family_ops syncookie_ipv4_ops = {
	.cookie_mss = ipv4_cookie_mss,
	.rsk_ops = &tcp_request_sock_ops,
	.init_req = tcp_v4_req_init,
	.route_req = ipv4_cookie_route,
};

} // namespace

sock *
syncookie_v4_check(sock *sk, sk_buff *skb) REQUIRES(sk->lock)
{
	return syncookie_check_common(&syncookie_ipv4_ops, sk, skb);
}

sock *
syncookie_check_common(const syncookie_family_ops *ops, sock *sk, sk_buff *skb) REQUIRES(sk->lock)
{
	net_namespace *net = &init_net;
	const tcp_seg_cb *cb = TCP_SKB_CB(skb);
	if (!net->ipv4.sysctl_tcp_syncookies || !(cb->hdr_flags & TCPHDR_ACK) ||
	    (cb->hdr_flags & TCPHDR_RST))
		return sk;
	const u16 mss = overflowed_lately(sk)
				? ops->cookie_mss(skb, cb->ack_num - 1)
				: 0;
	if (!mss) {
		net_ext_stats_inc(net, NET_EXT_TCP_SYNCOOKIES_FAILED);
		return sk;
	}
	net_ext_stats_inc(net, NET_EXT_TCP_SYNCOOKIES_RECV);

	tcp_peer_opts opts = {};
	tcp_parse_options(skb, &opts, 0, nullptr);
	bool ecn_ok = false;
	if (!cookie_check_timestamp(&opts, net, &ecn_ok))
		return sk;

	request_sock *req = tcp_request_alloc(ops->rsk_ops);
	if (!req)
		return nullptr;
	request_rebuild(ops, req, sk, skb, mss, opts, ecn_ok);

	flow_key fl;
	dst *route = ops->route_req(sk, &fl, req);
	if (!route) {
		reqsk_free(req);
		return nullptr;
	}
	request_window(req, sk, route);

	sock *child = inet_csk(sk)->family_ops->syn_recv_sock(sk, skb, req, route);
	if (!child) {
		reqsk_free(req);
		return nullptr;
	}
	inet_csk_reqsk_queue_add(sk, req, child);
	// The child's packets go out by the flow its route was found for.
	inet_sk(child)->cork_state.fl = fl;
	return child;
}

} // namespace kernel
