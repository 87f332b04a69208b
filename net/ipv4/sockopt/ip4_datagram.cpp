// The connect of IPv4 datagram socks (UDP, UDP-Lite, raw, ping): the peer, the local
// address a route to it chooses, and the route itself kept for later sends; and the
// release callback that re-routes a connected sock whose kept route went stale while its
// user held the lock. A failed connect leaves the peer and addresses as they were; only the
// kept route is gone.
#include <kernel/errno.h>
#include <kernel/locking/rcupdate.h>
#include <kernel/net/core/flow_dissector.h>
#include <kernel/net/inet/inet_sock.h>
#include <kernel/net/ipv4/ip.h>
#include <kernel/net/ipv4/ip_sockopt.h>
#include <kernel/net/ipv4/ipv4_mib.h>
#include <kernel/net/ipv4/route.h>
#include <kernel/net/tcp/tcp_states.h>
#include <kernel/time/jiffies.h>
#include <lib/err.h>
#include <lib/string.h>
#include <uapi/net/in.h>
#include <uapi/netlink/rtnetlink.h>
#include <uapi/net/sockaddr.h>

#include "sockopt_internal.h"

namespace kernel {

namespace {

// The connect flow of step one: the sock's device, mark, TOS, protocol and ports, and the
// multicast defaults for a group destination.
void
connect_flow_fill(flow_key *fl, sock *sk, u32 daddr, u16 dport)
{
	const inet_sock *inet = inet_sk(sk);
	inet_sk_flow_fill(fl, sk, daddr);
	fl->common.scope = RT_SCOPE_UNIVERSE;
	fl->common.flags = inet->transparent_proxy ? FLOWI_FLAG_ANYSRC : 0;
	fl->u.ip4.transport.ports.dport = dport;
	if (ipv4_is_multicast(daddr)) {
		if (!fl->common.oif)
			fl->common.oif = inet->multicast_ifindex;
		if (!fl->u.ip4.saddr)
			fl->u.ip4.saddr = inet->multicast_source;
	}
}

// Routes the flow, first letting the routing choose a missing source or destination: the
// route or an error pointer.
ipv4_route *
connect_route(net_namespace *net, flow_key *fl, sock *sk)
{
	if (!fl->u.ip4.daddr || !fl->u.ip4.saddr) {
		const int oif = fl->common.oif;
		const u8 tos = fl->common.tos;
		ipv4_route *first = __ip_route_output_key(net, fl);
		if (IS_ERR(first))
			return first;
		dst_release(&first->entry);
		fl->common.oif = oif;
		fl->common.tos = tos;
	}
	return ip_route_output_flow(net, fl, sk);
}

void
connect_commit(sock *sk, const flow_key *fl, u16 dport, ipv4_route *rt)
{
	inet_sock *inet = inet_sk(sk);
	const u32 saddr = fl->u.ip4.saddr;
	if (!inet->source_addr)
		inet->source_addr = saddr;
	if (!sk->common.rcv_saddr) {
		sk->common.rcv_saddr = saddr;
		if (sk->common.prot->rehash)
			sk->common.prot->rehash(sk);
	}
	sk->common.daddr = fl->u.ip4.daddr;
	sk->common.dport = dport;
	sk->common.state = TCP_ESTABLISHED;
	dissected_flow flow = {};
	flow.src_word = inet->source_addr;
	flow.dst_word = sk->common.daddr;
	flow.port_word = inet->source_port | (static_cast<u32>(dport) << 16);
	sk->txhash = flow_hash_from_keys(&flow);
	inet->ip_id = static_cast<u16>(jiffies);
	sk->common.tx_queue_mapping = -1;
	inet_sk_route_set(sk, &rt->entry);
}

} // namespace

int
__ip4_datagram_connect(sock *sk, void *uaddr, int addr_len)
{
	if (addr_len < static_cast<int>(sizeof(sockaddr_in)))
		return -EINVAL;
	sockaddr_in usin;
	memcpy(&usin, uaddr, sizeof usin);
	if (usin.sin_family != AF_INET)
		return -EAFNOSUPPORT;
	ip_sock_route_reset(sk);

	u32 daddr;
	memcpy(&daddr, usin.sin_addr, sizeof daddr);
	net_namespace *net = ip_sock_net(sk);
	flow_key *fl = &inet_sk(sk)->cork_state.fl;
	connect_flow_fill(fl, sk, daddr, usin.sin_port);
	ipv4_route *rt = connect_route(net, fl, sk);
	if (IS_ERR(rt)) {
		const int err = static_cast<int>(PTR_ERR(rt));
		if (err == -ENETUNREACH)
			ip_stats_inc(net, IPSTATS_MIB_OUTNOROUTES);
		return err;
	}
	if ((rt->route_flags & RTCF_BROADCAST) && !sock_flag(sk, SOCK_BROADCAST)) {
		dst_release(&rt->entry);
		return -EACCES;
	}
	connect_commit(sk, fl, usin.sin_port, rt);
	return 0;
}

int
ip4_datagram_connect(sock *sk, void *uaddr, int addr_len)
{
	sock_guard guard(sk);
	const int err = __ip4_datagram_connect(sk, uaddr, addr_len);
	return err;
}

void
ip4_datagram_release_cb(sock *sk)
{
	const dst *kept = sk->dst_cache;
	if (!kept || !kept->obsolete || kept->ops->check(const_cast<dst *>(kept), 0))
		return;
	const inet_sock *inet = inet_sk(sk);
	const ip_options_holder *opt = rcu_dereference(inet->options);
	const u32 daddr = opt && opt->opt.srr ? opt->opt.faddr : sk->common.daddr;
	flow_key fl;
	inet_sk_flow_fill(&fl, sk, daddr);
	ipv4_route *rt = ip_route_output_flow(ip_sock_net(sk), &fl, sk);
	if (IS_ERR(rt)) {
		// The next send routes afresh.
		ip_sock_route_reset(sk);
		return;
	}
	inet_sk_route_set(sk, &rt->entry);
}

} // namespace kernel
