// Passive open over IPv6: a SYN on a listener (IPv4 SYNs of a dual-stack listener go to the
// IPv4 handler), what a request learns from its SYN, its route, initial sequence and
// SYN-ACK, and the child made when the handshake completes: a native IPv6 one, or a
// v4-mapped one when the handshake came over IPv4. Softirq context under the listener.
#include <kernel/errno.h>
#include <kernel/net/core/dst.h>
#include <kernel/net/core/flow.h>
#include <kernel/net/tcp/inet_connection_sock.h>
#include <kernel/net/tcp/inet_hashtables.h>
#include <kernel/net/ipv6/ip6_fib.h>
#include <kernel/net/ipv4/ipv4_mib.h>
#include <kernel/net/ipv6/ipv6.h>
#include "../exthdrs/ipv6_options.h"
#include "../ipv6_output.h"
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/tcp/request_sock.h>
#include <kernel/net/sched/sch_generic.h>
#include <kernel/net/tcp/tcp.h>
#include <kernel/net/tcp/tcp_ipv4.h>
#include <kernel/random.h>
#include <lib/byteorder.h>
#include <lib/string.h>
#include <uapi/net/if_ether.h>
#include <uapi/net/in.h>
#include <uapi/net/ipv6_route.h>

#include "../../tcp/input/tcp_input.h"
#include "../../tcp/output/tcp_output.h"
#include "../../tcp/output/tcp_timer.h"
#include "tcp6_internal.h"

namespace kernel {

namespace {

constexpr u16 af_inet6 = 10;
constexpr u16 ipv6_min_mss = 1280 - 40 - 20;

in6_addr *
v6_field(u8 *bytes)
{
	return reinterpret_cast<in6_addr *>(bytes);
}

bool
is_ipv4(const sk_buff *skb)
{
	return skb->protocol == cpu_to_be16(ETH_P_IP);
}

dst *
tcp6_request_route(sock *sk, request_sock *req, bool *strict)
{
	flow_key fl;
	dst *route = inet6_request_route_lookup(sk, &fl, req);
	if (route && strict)
		*strict = ipv6_addr_equal(reinterpret_cast<const in6_addr *>(fl.u.ip6.daddr),
					  sk_v6_daddr(&req->common));
	return route;
}

u32
tcp6_initial_sequence(const sk_buff *skb)
{
	const ipv6hdr *ip6h = ipv6_hdr(skb);
	const tcphdr *th = tcp_hdr(skb);
	return secure_tcpv6_sequence_number(ip6h->daddr.s6_addr32, ip6h->saddr.s6_addr32,
					    th->dest, th->source);
}

int
tcp6_synack_xmit(sock *sk, dst *route, request_sock *req, u16 queue_mapping,
		 tcp_fastopen_cookie *foc)
{
	flow_key fl;
	if (!route) {
		route = inet6_request_route_lookup(sk, &fl, req);
		if (!route)
			return -ENOMEM;
	}
	sk_buff *skb = tcp_make_synack(sk, route, req, foc);
	if (!skb)
		return -ENOMEM;
	tcp6_fill_checksum(skb, sk_v6_rcv_saddr(&req->common), sk_v6_daddr(&req->common));
	skb->tx_queue_index = queue_mapping;
	fl = {};
	fl.common.proto = IPPROTO_TCP;
	memcpy(fl.u.ip6.daddr, req->common.v6_daddr, 16);
	memcpy(fl.u.ip6.saddr, req->common.v6_rcv_saddr, 16);
	fl.common.oif = req->common.bound_dev_if;
	fl.u.ip6.flowlabel = tcp6_request_flow_label(sk, req);
	const ipv6_sock_state *np = inet6_sk(sk);
	const int err = ip6_xmit(sk, skb, &fl, np->opt, np->tclass);
	// A congestion notification still means the SYN-ACK left.
	return err == NET_XMIT_CN ? 0 : err;
}

int
tcp6_rtx_synack(sock *sk, request_sock *req)
{
	const int err = tcp6_synack_xmit(sk, nullptr, req, 0, nullptr);
	if (!err) {
		tcp_stats_add(&init_net, TCP_MIB_RETRANSSEGS, 1);
		net_ext_stats_inc(&init_net, NET_EXT_TCP_SYN_RETRANS);
	}
	return err;
}

void
tcp6_request_free(request_sock *req)
{
	tcp6_request_drop_syn(req);
}

constinit const tcp_request_sock_family_ops tcp6_request_routines = {
	.mss_clamp = ipv6_min_mss,
	.init_req = tcp6_request_init,
	.cookie_init_seq = tcp6_cookie_sequence,
	.route_req = tcp6_request_route,
	.init_seq = tcp6_initial_sequence,
	.send_synack = tcp6_synack_xmit,
	.queue_hash_add = inet6_csk_reqsk_queue_hash_add,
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

// What a clone must not share with its listener.
void
forget_listener_state(ipv6_sock_state *np)
{
	np->ipv6_mc_list = nullptr;
	np->ipv6_ac_list = nullptr;
	np->ipv6_fl_list = nullptr;
	np->opt = nullptr;
	np->pktoptions = nullptr;
	np->rxpmtu = nullptr;
	np->cork_opt = nullptr;
	np->daddr_cache = nullptr;
	np->saddr_cache = nullptr;
}

// The child of a handshake that came over IPv4: IPv4's child, seen as v4-mapped.
sock *
create_mapped_child(sock *sk, sk_buff *skb, request_sock *req, dst *route) REQUIRES(sk->lock)
{
	sock *child = tcp_v4_syn_recv_sock(sk, skb, req, route);
	if (!child)
		return nullptr;
	tcp6_own_ipv6_part(child);
	ipv6_sock_state *np = inet6_sk(child);
	forget_listener_state(np);
	ipv6_addr_set_v4mapped(child->common.daddr, v6_field(child->common.v6_daddr));
	ipv6_addr_set_v4mapped(inet_sk(child)->source_addr, &np->saddr);
	ipv6_addr_set_v4mapped(child->common.rcv_saddr, v6_field(child->common.v6_rcv_saddr));
	inet_csk(child)->family_ops = &tcp6_mapped_family_ops;
	child->backlog_rcv = tcp_v4_do_rcv;
	np->mcast_oif = skb->arrival_ifindex;
	np->mcast_hops = ip_hdr(skb)->ttl;
	tcp_sync_mss(child, inet_csk(child)->path_mtu_seen);
	return child;
}

void
child_take_identity(sock *sk, sock *child, request_sock *req, const sk_buff *skb)
{
	ipv6_sock_state *np = inet6_sk(child);
	forget_listener_state(np);
	child->gso_type = GSO_TCP6;
	memcpy(child->common.v6_daddr, req->common.v6_daddr, 16);
	memcpy(child->common.v6_rcv_saddr, req->common.v6_rcv_saddr, 16);
	np->saddr = *sk_v6_rcv_saddr(&req->common);
	child->common.bound_dev_if = req->common.bound_dev_if;
	child->common.daddr = child->common.rcv_saddr = loopback4_ipv6;
	inet_sk(child)->source_addr = loopback4_ipv6;
	inet_sk(child)->options = nullptr;
	child->txhash = get_random_int();
	const ipv6hdr *ip6h = ipv6_hdr(skb);
	np->mcast_oif = TCP_SKB_CB(skb)->ip6_cb.iif;
	np->mcast_hops = ip6h->hop_limit;
	np->rcv_flowinfo = ip6_flowinfo(ip6h);
	tcp6_child_take_syn(child, req, skb);
	if (const ipv6_option_set *opt = inet6_sk(sk)->opt)
		np->opt = ipv6_dup_options(child, opt);
	inet_csk(child)->opt_hdr_len = np->opt ? u16(np->opt->opt_flen + np->opt->opt_nflen) : 0;
}

void
child_route_set(sock *child, dst *route)
{
	ipv6_sock_state *np = inet6_sk(child);
	const auto *rt = reinterpret_cast<const ipv6_route *>(route);
	np->dst_cookie = rt->node ? u32(rt->node->serial) : 0;
	inet_sk_route_set(child, route);
}

} // namespace

void
tcp6_own_ipv6_part(sock *sk)
{
	inet_sk(sk)->ipv6_info = &reinterpret_cast<tcp6_sock *>(sk)->v6;
}

void
tcp6_request_init(request_sock *req, sock *sk, sk_buff *skb)
{
	const ipv6hdr *ip6h = ipv6_hdr(skb);
	req->common.family = af_inet6;
	memcpy(req->common.v6_rcv_saddr, &ip6h->daddr, 16);
	memcpy(req->common.v6_daddr, &ip6h->saddr, 16);
	req->common.bound_dev_if = sk->common.bound_dev_if;
	if (!sk->common.bound_dev_if && ipv6_addr_is_linklocal(&ip6h->saddr))
		req->common.bound_dev_if = TCP_SKB_CB(skb)->ip6_cb.iif;
	tcp6_request_keep_syn(req, sk, skb);
}

int
tcp6_syn_request(sock *sk, sk_buff *skb) REQUIRES(sk->lock)
{
	if (is_ipv4(skb))
		return tcp_v4_conn_request(sk, skb);
	const auto *rt = reinterpret_cast<const ipv6_route *>(skb_dst(skb));
	if (!rt || !(rt->flags & RTF_LOCAL) || (rt->flags & RTF_ANYCAST) ||
	    ipv6_addr_is_multicast(&ipv6_hdr(skb)->daddr)) {
		net_ext_stats_inc(&init_net, NET_EXT_TCP_LISTEN_DROPS);
		return 0;
	}
	return tcp_conn_request(&tcp6_request_sock_ops, &tcp6_request_routines, sk, skb);
}

sock *
tcp6_create_child(sock *sk, sk_buff *skb, request_sock *req, dst *route) REQUIRES(sk->lock)
{
	if (is_ipv4(skb))
		return create_mapped_child(sk, skb, req, route);
	net_namespace *net = &init_net;
	if (sk->ack_backlog > sk->max_ack_backlog) {
		net_ext_stats_inc(net, NET_EXT_TCP_LISTEN_OVERFLOWS);
		if (route)
			dst_release(route);
		net_ext_stats_inc(net, NET_EXT_TCP_LISTEN_DROPS);
		return nullptr;
	}
	if (!route) {
		flow_key fl;
		route = inet6_request_route_lookup(sk, &fl, req);
		if (!route) {
			net_ext_stats_inc(net, NET_EXT_TCP_LISTEN_DROPS);
			return nullptr;
		}
	}
	sock *child = tcp_create_openreq_child(sk, req, skb);
	if (!child) {
		dst_release(route);
		net_ext_stats_inc(net, NET_EXT_TCP_LISTEN_DROPS);
		return nullptr;
	}
	tcp6_own_ipv6_part(child);
	child_take_identity(sk, child, req, skb);
	child_route_set(child, route);
	tcp6_cache_rx_route(child, skb);
	tcp_connection *newtp = tcp_sk(child);
	tcp_sync_mss(child, route->ops->mtu(route));
	newtp->adv_mss = u16(route->ops->default_advmss(route));
	const u16 user_mss = tcp_sk(sk)->peer_opts.mss_user_set;
	if (user_mss && user_mss < newtp->adv_mss)
		newtp->adv_mss = user_mss;
	tcp_initialize_rcv_mss(child);
	if (__inet_inherit_port(sk, child) < 0) {
		net_ext_stats_inc(net, NET_EXT_TCP_LISTEN_DROPS);
		return abandon_child(child);
	}
	(void)__inet6_hash(child, nullptr);
	return child;
}

constinit request_sock_ops tcp6_request_sock_ops = {
	.family = AF_INET6,
	.obj_size = sizeof(tcp6_request_sock),
	.slab = nullptr,
	.slab_name = nullptr,
	.rtx_syn_ack = tcp6_rtx_synack,
	.send_ack = tcp6_request_ack,
	.send_reset = tcp6_reply_reset,
	.destructor = tcp6_request_free,
	.syn_ack_timeout = tcp_syn_ack_timeout,
};

} // namespace kernel
