// The IPv4 side of connection requests: what a request learns from its SYN, its route, its
// initial sequence, the SYN-ACK it sends, the flood decision, and the child sock made when
// the handshake completes. Softirq context under the listener.
#include <lib/err.h>
#include <kernel/time/jiffies.h>
#include <kernel/net/core/dst.h>
#include <kernel/net/core/flow.h>
#include <kernel/net/tcp/inet_connection_sock.h>
#include <kernel/net/tcp/inet_hashtables.h>
#include <kernel/net/inet/inet_sock.h>
#include <kernel/net/ipv4/ip.h>
#include <kernel/net/ipv4/ipv4_mib.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/ipv4/netns_ipv4.h>
#include <kernel/net/tcp/request_sock.h>
#include <kernel/net/ipv4/route.h>
#include <kernel/net/sched/sch_generic.h>
#include <kernel/net/tcp/tcp.h>
#include <kernel/net/tcp/tcp_ipv4.h>
#include <kernel/printk/printk.h>
#include <kernel/random.h>
#include <lib/byteorder.h>
#include <uapi/net/in.h>

#include "../../tcp/input/tcp_input.h"
#include "../../tcp/output/tcp_output.h"
#include "../../tcp/output/tcp_timer.h"
#include "tcp_ipv4_internal.h"

namespace kernel {

// Takes a connection from its SYN to a child sock. tcp_v4_conn_request filters the SYN and hands
// it to tcp_conn_request with two operation tables, through which the generic code reaches the
// functions here. The request carries both addresses and an optional IP options record; the
// SYN-ACK reads them, and tcp_v4_syn_recv_sock moves them into the child. That record has one
// owner at a time: the request, whose destructor frees it, or the child.
void
tcp_v4_req_init(request_sock *req, sock *sk, sk_buff *skb)
{
	inet_request_sock *ireq = inet_rsk(req);
	const iphdr *iph = ip_hdr(skb);
	req->common.rcv_saddr = iph->daddr;
	req->common.daddr = iph->saddr;
	if (inet_sk(sk)->transparent_proxy)
		ireq->opt_bits |= IREQ_NO_SRCCHECK;
	// Cleared before the early returns below, because the SYN-ACK and the destructor read this
	// pointer even when the SYN had no options or the allocation failed.
	ireq->ip_opts = nullptr;
	const ip_option_info &opt = TCP_SKB_CB(skb)->ip_cb.opt;
	if (!opt.optlen)
		return;
	ip_options_holder *holder = ip_options_alloc_record(MAX_IPOPTLEN);
	if (!holder)
		return;
	// A nonzero result means the options could not be turned round for a reply. The request then
	// goes on without any; the SYN is not refused for it.
	if (ip_options_echo_for_reply(reinterpret_cast<ip_options_data *>(&holder->opt), skb,
				      &opt)) {
		ip_options_free_record(holder);
		return;
	}
	ireq->ip_opts = holder;
}

namespace {

dst *
tcp_v4_req_route(sock *sk, request_sock *req, bool *strict)
{
	flow_key fl;
	dst *route = inet_csk_route_req(sk, &fl, req);
	// The lookup fills fl, so fl is compared only when a route came back. With no route *strict
	// keeps the caller's value.
	if (route && strict)
		*strict = fl.u.ip4.daddr == req->common.daddr;
	return route;
}

u32
tcp_v4_isn_for_segment(const sk_buff *skb)
{
	const iphdr *iph = ip_hdr(skb);
	const tcphdr *th = tcp_hdr(skb);
	// The segment's destination is our side, so it goes first: local address, remote address,
	// local port, remote port.
	return secure_tcpv4_sequence_number(iph->daddr, iph->saddr, th->dest, th->source);
}

} // namespace

int
tcp_v4_send_synack_req(sock *sk, dst *route, request_sock *req, u16 queue_mapping,
		       tcp_fastopen_cookie *foc)
{
	// A caller without a route gets one looked up here. No route and no buffer both end in -1
	// before anything is sent.
	if (!route) {
		flow_key fl;
		route = inet_csk_route_req(sk, &fl, req);
		if (!route)
			return -1;
	}
	sk_buff *skb = tcp_make_synack(sk, route, req, foc);
	if (!skb)
		return -1;
	const inet_request_sock *ireq = inet_rsk(req);
	// The addresses come from the request. tcp_v4_send_check would take them from the sock, and sk
	// here is the listener, not this connection.
	tcp_v4_fill_checksum(skb, req->common.rcv_saddr, req->common.daddr);
	skb->tx_queue_index = queue_mapping;
	const int err = ip_build_and_send_pkt(skb, sk, req->common.rcv_saddr, req->common.daddr,
					      ireq->ip_opts);
	// A congestion notification still means the SYN-ACK left.
	return err == NET_XMIT_CN ? 0 : err;
}

namespace {

int
tcp_v4_rtx_synack_req(sock *sk, request_sock *req)
{
	return tcp_rtx_synack(sk, req);
}

void
tcp_v4_req_free_opts(request_sock *req)
{
	// Once child_take_identity has moved the record to a child, the pointer here is null, so the
	// end of the request does not free options the child still uses.
	ip_options_free_record(inet_rsk(req)->ip_opts);
	inet_rsk(req)->ip_opts = nullptr;
}

void
tcp_v4_req_reset(sock *sk, sk_buff *skb)
{
	tcp_v4_reset_reply(sk, skb);
}

constinit const tcp_request_sock_family_ops tcp_request_sock_ipv4_ops = {
	.mss_clamp = TCP_MSS_DEFAULT,
	.init_req = tcp_v4_req_init,
	.cookie_init_seq = syncookie_v4_make,
	.route_req = tcp_v4_req_route,
	.init_seq = tcp_v4_isn_for_segment,
	.send_synack = tcp_v4_send_synack_req,
	.queue_hash_add = inet_csk_reqsk_queue_hash_add,
};

// A child that cannot be completed is closed at once. It is in no table yet, so nothing
// else reaches it: the clone's hold is its own, and so is the orphan the release leaves.
sock *
abandon_child(sock *child)
{
	sock_assume_unshared(child);
	inet_csk_prepare_forced_close(child);
	sock_assume_unshared(child);
	tcp_done(child);
	return nullptr;
}

// The IPv4 identity of a new child, from its request and SYN.
void
child_take_identity(sock *child, request_sock *req, const sk_buff *skb)
{
	inet_sock *newinet = inet_sk(child);
	inet_request_sock *ireq = inet_rsk(req);
	child->gso_type = GSO_TCP4;
	inet_sk_rx_dst_set(child, skb);
	child->common.daddr = req->common.daddr;
	child->common.rcv_saddr = req->common.rcv_saddr;
	newinet->source_addr = req->common.rcv_saddr;
	// Ownership moves with the pointer. Without the null on the next line the request's destructor
	// would free the record under the child.
	newinet->options = ireq->ip_opts;
	ireq->ip_opts = nullptr;
	newinet->multicast_ifindex = skb->arrival_ifindex;
	newinet->multicast_ttl = ip_hdr(skb)->ttl;
	newinet->recv_tos = ip_hdr(skb)->tos;
	// Has to be in place before tcp_v4_syn_recv_sock works out the child's MSS, since IP options
	// take room in each packet.
	inet_csk(child)->opt_hdr_len = newinet->options ? newinet->options->opt.optlen : 0;
	child->txhash = get_random_int();
	newinet->ip_id = u16(tcp_sk(child)->write_end_seq ^ u32(jiffies));
}

} // namespace

request_sock_ops tcp_request_sock_ops = {
	.family = AF_INET,
	.obj_size = sizeof(tcp_request_sock),
	.slab = nullptr,
	.slab_name = nullptr,
	.rtx_syn_ack = tcp_v4_rtx_synack_req,
	.send_ack = tcp_v4_req_ack_reply,
	.send_reset = tcp_v4_req_reset,
	.destructor = tcp_v4_req_free_opts,
	.syn_ack_timeout = tcp_syn_ack_timeout,
};

bool
tcp_syn_flood_action(sock *sk, const sk_buff *skb, const char *proto)
{
	net_namespace *net = &init_net;
	const bool cookies = tcp_syn_cookies_on(net);
	net_ext_stats_inc(net, cookies ? NET_EXT_TCP_REQ_FULL_DO_COOKIES : NET_EXT_TCP_REQ_FULL_DROP);
	listen_sock *table = inet_csk(sk)->accept_fifo.listen_opt;
	// Warns once per listen table, and not at all when the sysctl is 2. The counter above moves on
	// every call, warned or not.
	if (!table->synflood_warned && net->ipv4.sysctl_tcp_syncookies != 2) {
		table->synflood_warned = 1;
		printk(KERN_INFO "TCP: %s: Possible SYN flooding on port %d. %s.  Check SNMP counters.\n",
		       proto, int(be16_to_cpu(tcp_hdr(skb)->dest)),
		       cookies ? "Sending cookies" : "Dropping request");
	}
	return cookies;
}

int
tcp_v4_conn_request(sock *sk, sk_buff *skb) REQUIRES(sk->lock)
{
	const ipv4_route *rt = skb_route(skb);
	// A SYN routed as broadcast or multicast is counted and dropped before any request exists for
	// it.
	if (rt && (rt->route_flags & (RTCF_BROADCAST | RTCF_MULTICAST))) {
		net_ext_stats_inc(&init_net, NET_EXT_TCP_LISTEN_DROPS);
		return 0;
	}
	return tcp_conn_request(&tcp_request_sock_ops, &tcp_request_sock_ipv4_ops, sk, skb);
}

sock *
tcp_v4_syn_recv_sock(sock *sk, sk_buff *skb, request_sock *req, dst *route) REQUIRES(sk->lock)
{
	net_namespace *net = &init_net;
	// The limit itself still passes: with a maximum of 5, a backlog of 5 goes on and 6 is refused.
	// A refusal adds to both the overflow and the drop counter.
	if (sk->ack_backlog > sk->max_ack_backlog) {
		net_ext_stats_inc(net, NET_EXT_TCP_LISTEN_OVERFLOWS);
		if (route)
			dst_release(route);
		net_ext_stats_inc(net, NET_EXT_TCP_LISTEN_DROPS);
		return nullptr;
	}
	sock *child = tcp_create_openreq_child(sk, req, skb);
	if (!child) {
		if (route)
			dst_release(route);
		net_ext_stats_inc(net, NET_EXT_TCP_LISTEN_DROPS);
		return nullptr;
	}
	child_take_identity(child, req, skb);
	if (!route) {
		route = inet_csk_route_child_sock(sk, child, req);
		if (!route) {
			net_ext_stats_inc(net, NET_EXT_TCP_LISTEN_DROPS);
			return abandon_child(child);
		}
	}
	// From here the route belongs to the child, so later failures only abandon the child. Failures
	// above release a route the caller passed in.
	inet_sk_route_set(child, route);
	tcp_connection *newtp = tcp_sk(child);
	tcp_sync_mss(child, route->ops->mtu(route));
	newtp->adv_mss = u16(route->ops->default_advmss(route));
	// The user's limit can only lower the advertised MSS: a default of 1460 with a limit of 1000
	// gives 1000, while a limit of 2000, or 0 for none, leaves 1460.
	const u16 user_mss = tcp_sk(sk)->peer_opts.mss_user_set;
	if (user_mss && user_mss < newtp->adv_mss)
		newtp->adv_mss = user_mss;
	tcp_initialize_rcv_mss(child);
	// The port is inherited before the child is hashed, so a failure here still finds it in no
	// table, which abandon_child relies on.
	if (__inet_inherit_port(sk, child) < 0) {
		net_ext_stats_inc(net, NET_EXT_TCP_LISTEN_DROPS);
		return abandon_child(child);
	}
	(void)__inet_hash_nolisten(child, nullptr);
	return child;
}

} // namespace kernel
