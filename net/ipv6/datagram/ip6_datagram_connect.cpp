// Connecting an IPv6 datagram socket: IPv4 peers (given as AF_INET or v4-mapped) go through
// the IPv4 connect and are kept v4-mapped; IPv6 peers are routed once to check them and to
// choose the source, which an unbound socket then keeps.
#include <kernel/errno.h>
#include <kernel/net/core/dst.h>
#include <kernel/net/core/flow.h>
#include <kernel/net/inet/inet_sock.h>
#include <kernel/net/ipv6/ip6_route.h>
#include <kernel/net/ipv4/ip_sockopt.h>
#include <kernel/net/ipv6/ipv6_datagram.h>
#include "../flowlabel/ipv6_flowlabel.h"
#include "../ipv6_output.h"
#include <kernel/net/ipv6/ipv6_sock.h>
#include <kernel/net/core/skb_hooks.h>
#include <kernel/net/core/sock.h>
#include <kernel/net/tcp/tcp_states.h>
#include <lib/atomic.h>
#include <lib/byteorder.h>
#include <lib/err.h>
#include <lib/string.h>
#include <uapi/net/in.h>
#include <uapi/net/ipv6.h>
#include <uapi/net/sockaddr.h>
#include <uapi/net/socket.h>

namespace kernel {

namespace {

constexpr int sin6_len_min = 24;
constexpr u32 loopback4_ipv6 = cpu_to_be32(0x7f000006);

in6_addr *
v6_field(u8 *bytes)
{
	return reinterpret_cast<in6_addr *>(bytes);
}

void
set_mapped_if_unset(in6_addr *field, u32 v4)
{
	if (ipv6_addr_any(field) || (ipv6_addr_v4mapped(field) && !field->s6_addr32[3]))
		ipv6_addr_set_v4mapped(v4, field);
}

// After an IPv4 connect: the IPv6 view of both ends becomes v4-mapped.
int
connect_v4(sock *sk, const void *addr, int addr_len)
{
	const int err = __ip4_datagram_connect(sk, const_cast<void *>(addr), addr_len);
	if (err)
		return err;
	ipv6_sock_state *np = inet6_sk(sk);
	ipv6_addr_set_v4mapped(sk->common.daddr, v6_field(sk->common.v6_daddr));
	set_mapped_if_unset(&np->saddr, inet_sk(sk)->source_addr);
	in6_addr *rcv = v6_field(sk->common.v6_rcv_saddr);
	if (ipv6_addr_any(rcv) || (ipv6_addr_v4mapped(rcv) && !rcv->s6_addr32[3])) {
		ipv6_addr_set_v4mapped(sk->common.rcv_saddr, rcv);
		if (sk->common.prot->rehash)
			sk->common.prot->rehash(sk);
	}
	return 0;
}

int
connect_mapped(sock *sk, const sockaddr_in6 *usin)
{
	if (inet6_sk(sk)->ipv6only)
		return -ENETUNREACH;
	sockaddr_in sin = {};
	sin.sin_family = AF_INET;
	sin.sin_port = usin->sin6_port;
	memcpy(sin.sin_addr, usin->sin6_addr + 12, 4);
	return connect_v4(sk, &sin, sizeof(sin));
}

// The device a scoped destination names: 0 or -EINVAL.
int
connect_scope(sock *sk, const sockaddr_in6 *usin, int addr_len, const in6_addr *daddr)
{
	if (!ipv6_addr_needs_scope(daddr))
		return 0;
	if (addr_len >= int(sizeof(sockaddr_in6)) && usin->sin6_scope_id) {
		if (sk->common.bound_dev_if && sk->common.bound_dev_if != int(usin->sin6_scope_id))
			return -EINVAL;
		sk->common.bound_dev_if = int(usin->sin6_scope_id);
	}
	if (!sk->common.bound_dev_if && (ipv6_addr_type(daddr) & IPV6_ADDR_MULTICAST))
		sk->common.bound_dev_if = inet6_sk(sk)->mcast_oif;
	return sk->common.bound_dev_if ? 0 : -EINVAL;
}

// The connected route stays with the socket, checked against the destination (and the
// bound source when the route has a source key) and the tree's cookie on each send.
void
store_route(sock *sk, dst *route)
{
	ipv6_sock_state *np = inet6_sk(sk);
	np->daddr_cache = reinterpret_cast<const in6_addr *>(sk->common.v6_daddr);
	np->saddr_cache = &np->saddr;
	np->dst_cookie = ipv6_route_cookie(reinterpret_cast<const ipv6_route *>(route));
	sk->common.tx_queue_mapping = -1;
	if (dst *old = xchg(&sk->dst_cache, route))
		dst_release(old);
}

// With flow-label sending on, a label in the address's flow information must be one the
// socket holds: 0 or -EINVAL.
int
connect_flow_label(sock *sk, const sockaddr_in6 *usin)
{
	if (!inet6_sk(sk)->sndflow)
		return 0;
	const u32 label = usin->sin6_flowinfo & IPV6_FLOWLABEL_MASK;
	if (!label)
		return 0;
	flow_label_entry *fl = fl6_sock_lookup(sk, label);
	if (!fl)
		return -EINVAL;
	flow_label_put(fl);
	return 0;
}

int
connect_v6(sock *sk, sockaddr_in6 *usin, int addr_len)
{
	if (int err = connect_flow_label(sk, usin))
		return err;
	in6_addr *daddr = reinterpret_cast<in6_addr *>(usin->sin6_addr);
	// Connecting to the unspecified address means this host.
	if (ipv6_addr_any(daddr))
		daddr->s6_addr[15] = 1;
	if (ipv6_addr_v4mapped(daddr))
		return connect_mapped(sk, usin);
	int err = connect_scope(sk, usin, addr_len, daddr);
	if (err)
		return err;
	ipv6_sock_state *np = inet6_sk(sk);
	inet_sock *inet = inet_sk(sk);
	memcpy(sk->common.v6_daddr, daddr, 16);
	sk->common.dport = usin->sin6_port;
	if (np->sndflow)
		np->flow_label = usin->sin6_flowinfo & cpu_to_be32(0x0fffffff);

	flow_key fl = {};
	fl.common.proto = sk->protocol;
	fl.common.oif = sk->common.bound_dev_if;
	if (!fl.common.oif && (ipv6_addr_type(daddr) & IPV6_ADDR_MULTICAST))
		fl.common.oif = np->mcast_oif;
	fl.common.mark = sk->mark;
	memcpy(fl.u.ip6.daddr, daddr, 16);
	memcpy(fl.u.ip6.saddr, &np->saddr, 16);
	fl.u.ip6.transport.ports.sport = inet->source_port;
	fl.u.ip6.transport.ports.dport = usin->sin6_port;
	dst *route = ip6_dst_lookup_flow(sk, &fl, nullptr);
	if (IS_ERR(route))
		return int(PTR_ERR(route));
	const in6_addr *chosen = reinterpret_cast<const in6_addr *>(fl.u.ip6.saddr);
	if (ipv6_addr_any(&np->saddr))
		np->saddr = *chosen;
	in6_addr *rcv = v6_field(sk->common.v6_rcv_saddr);
	if (ipv6_addr_any(rcv)) {
		*rcv = *chosen;
		sk->common.rcv_saddr = loopback4_ipv6;
		inet->source_addr = loopback4_ipv6;
		if (sk->common.prot->rehash)
			sk->common.prot->rehash(sk);
	}
	store_route(sk, route);
	sk->common.state = TCP_ESTABLISHED;
	return 0;
}

int
connect_locked(sock *sk, void *addr, int addr_len)
{
	if (addr_len >= 2 && static_cast<const sockaddr *>(addr)->sa_family == AF_INET) {
		if (inet6_sk(sk)->ipv6only)
			return -EAFNOSUPPORT;
		return connect_v4(sk, addr, addr_len);
	}
	if (addr_len < sin6_len_min)
		return -EINVAL;
	sockaddr_in6 usin = {};
	memcpy(&usin, addr, size_t(addr_len) < sizeof(usin) ? size_t(addr_len) : sizeof(usin));
	if (usin.sin6_family != AF_INET6)
		return -EAFNOSUPPORT;
	const int err = connect_v6(sk, &usin, addr_len);
	// The caller's record shows where the unspecified address led.
	memcpy(static_cast<sockaddr_in6 *>(addr)->sin6_addr, usin.sin6_addr, 16);
	return err;
}

} // namespace

int
ip6_datagram_connect(sock *sk, void *addr, int addr_len)
{
	sock_guard guard(sk);
	return connect_locked(sk, addr, addr_len);
}

} // namespace kernel
