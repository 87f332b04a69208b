// Requests and their children: the route of a SYN-ACK and of the child, the clone of a
// listener into a child, the forced close of a child that cannot be completed, the peer
// address, and the path-MTU update on the sock's route.
#include <kernel/net/core/dst.h>
#include <kernel/net/tcp/inet_connection_sock.h>
#include <kernel/net/ipv4/ip.h>
#include <kernel/net/ipv4/ipv4_mib.h>
#include <kernel/net/ipv4/route.h>
#include <kernel/net/core/stream.h>
#include <kernel/net/tcp/tcp.h>
#include <lib/err.h>
#include <lib/string.h>
#include <uapi/netlink/rtnetlink.h>
#include <uapi/net/sockaddr.h>

#include "conn_internal.h"

namespace kernel {

namespace {

// The key of a request's and its child's packets.
void
request_flow_fill(flow_key *fl, const sock *sk, const request_sock *req)
{
	const inet_sock *inet = inet_sk(sk);
	const inet_request_sock *ireq = inet_rsk(req);
	const ip_options_holder *opts = ireq->ip_opts;
	flow_key_ipv4_clear(fl);
	fl->common.oif = sk->common.bound_dev_if;
	fl->common.iif = 1;
	fl->common.mark = ireq->fw_mark;
	fl->common.tos = u8((inet->type_of_service & 0x1e) | RTO_ONLINK);
	fl->common.scope = RT_SCOPE_UNIVERSE;
	fl->common.proto = u8(sk->protocol);
	fl->common.flags = (inet->transparent_proxy || inet->header_included) ? FLOWI_FLAG_ANYSRC : 0;
	fl->u.ip4.daddr = opts && opts->opt.srr ? opts->opt.faddr : req->common.daddr;
	fl->u.ip4.saddr = req->common.rcv_saddr;
	fl->u.ip4.transport.ports.sport = inet->source_port;
	fl->u.ip4.transport.ports.dport = req->common.dport;
}

dst *
route_request_flow(sock *sk, flow_key *fl, const request_sock *req)
{
	net_namespace *net = conn_net(sk);
	ipv4_route *route = ip_route_output_flow(net, fl, sk);
	if (IS_ERR(route))
		goto no_route;
	if (const ip_options_holder *opts = inet_rsk(req)->ip_opts;
	    opts && opts->opt.is_strictroute && route->uses_gateway) {
		dst_release(&route->entry);
		goto no_route;
	}
	return &route->entry;
no_route:
	ip_stats_inc(net, IPSTATS_MIB_OUTNOROUTES);
	return nullptr;
}

} // namespace

dst *
inet_csk_route_req(sock *sk, flow_key *fl, const request_sock *req)
{
	request_flow_fill(fl, sk, req);
	return route_request_flow(sk, fl, req);
}

dst *
inet_csk_route_child_sock(sock *sk, sock *child, const request_sock *req)
{
	flow_key *fl = &inet_sk(child)->cork_state.fl;
	request_flow_fill(fl, sk, req);
	return route_request_flow(sk, fl, req);
}

sock *
inet_csk_clone_lock(const sock *sk, const request_sock *req, gfp_t priority)
{
	sock *child = sk_clone_lock(sk, priority);
	if (!child)
		return nullptr;
	inet_connection_sock *icsk = inet_csk(child);
	child->common.state = TCP_SYN_RECV;
	icsk->port_bucket = nullptr;
	child->common.dport = req->common.dport;
	child->common.num = req->common.num;
	inet_sk(child)->source_port = u16((req->common.num >> 8) | (req->common.num << 8));
	child->mark = inet_rsk(req)->fw_mark;
	child->write_space = sk_stream_write_space;
	icsk->rexmit_count = 0;
	icsk->rto_shift = 0;
	icsk->unanswered_probes = 0;
	memset(&icsk->accept_fifo, 0, sizeof icsk->accept_fifo);
	return child;
}

void
inet_csk_prepare_forced_close(sock *sk)
{
	release_sock(sk);
	sock_put(sk);
	sock_set_flag(sk, SOCK_DEAD);
	if (s64 *orphans = sk->common.prot->orphan_count)
		(*orphans)++;
	sk->common.num = 0;
}

void
inet_csk_addr2sockaddr(sock *sk, sockaddr *addr)
{
	auto *sin = reinterpret_cast<sockaddr_in *>(addr);
	sin->sin_family = 2;
	memcpy(sin->sin_addr, &sk->common.daddr, 4);
	sin->sin_port = sk->common.dport;
}

dst *
inet_csk_update_pmtu(sock *sk, u32 mtu) REQUIRES(sk->lock)
{
	dst *route = inet_sk_route_check(sk);
	if (!route) {
		if (inet_sk_rebuild_header(sk))
			return nullptr;
		route = sk->dst_cache;
	}
	route->ops->update_pmtu(route, sk, nullptr, mtu);
	route = inet_sk_route_check(sk);
	if (!route && !inet_sk_rebuild_header(sk))
		route = sk->dst_cache;
	return route;
}

} // namespace kernel
