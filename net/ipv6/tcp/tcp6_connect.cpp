// The IPv6 active open: a v4-mapped peer switches the sock to the mapped family table and
// runs the IPv4 connect; an IPv6 peer is routed (through a routing header's first hop when
// the sticky options hold one), gets a source, a local port whose 4-tuple is free, the
// initial sequence and the SYN. Process context under the socket lock.
#include <kernel/errno.h>
#include <kernel/net/core/dst.h>
#include <kernel/net/core/flow.h>
#include <kernel/net/tcp/inet_connection_sock.h>
#include <kernel/net/tcp/inet_hashtables.h>
#include <kernel/net/tcp/inet_timewait_sock.h>
#include <kernel/net/ipv6/ipv6.h>
#include "../flowlabel/ipv6_flowlabel.h"
#include <kernel/net/ipv6/ipv6_datagram.h>
#include "../exthdrs/ipv6_options.h"
#include "../ipv6_output.h"
#include <kernel/net/ipv6/ip6_fib.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/ipv4/netns_ipv4.h>
#include <kernel/net/tcp/tcp.h>
#include <kernel/net/tcp/tcp_ipv4.h>
#include <kernel/printk/printk.h>
#include <lib/err.h>
#include <kernel/random.h>
#include <lib/string.h>
#include <uapi/net/in.h>
#include <uapi/net/sockaddr.h>

#include "../../tcp/metrics/tcp_metrics.h"
#include "../../tcp/output/tcp_output.h"
#include "tcp6_internal.h"

namespace kernel {

namespace {

constexpr int sin6_len_min = 24;
constexpr u16 ipv6_min_mss = 1280 - 40 - 20;

in6_addr *
v6_field(u8 *bytes)
{
	return reinterpret_cast<in6_addr *>(bytes);
}

// The scope a link-local peer needs: 0 or -EINVAL.
int
connect_scope(sock *sk, const sockaddr_in6 *usin, int addr_len, const in6_addr *daddr)
{
	if (!(ipv6_addr_type(daddr) & IPV6_ADDR_LINKLOCAL))
		return 0;
	if (addr_len >= int(sizeof(sockaddr_in6)) && usin->sin6_scope_id) {
		if (sk->common.bound_dev_if && sk->common.bound_dev_if != int(usin->sin6_scope_id))
			return -EINVAL;
		sk->common.bound_dev_if = int(usin->sin6_scope_id);
	}
	return sk->common.bound_dev_if ? 0 : -EINVAL;
}

int
connect_mapped(sock *sk, const sockaddr_in6 *usin) REQUIRES(sk->lock)
{
	ipv6_sock_state *np = inet6_sk(sk);
	inet_connection_sock *icsk = inet_csk(sk);
	if (np->ipv6only)
		return -ENETUNREACH;
	if (sock_flag(sk, SOCK_DBG))
		printk(KERN_DEBUG "connect: ipv4 mapped\n");
	sockaddr_in sin = {};
	sin.sin_family = AF_INET;
	sin.sin_port = usin->sin6_port;
	memcpy(sin.sin_addr, usin->sin6_addr + 12, 4);
	const u16 saved_hdr_len = icsk->opt_hdr_len;
	icsk->family_ops = &tcp6_mapped_family_ops;
	sk->backlog_rcv = tcp_v4_do_rcv;
	const int err = tcp_v4_connect(sk, &sin, sizeof(sin));
	if (err) {
		icsk->opt_hdr_len = saved_hdr_len;
		icsk->family_ops = &tcp6_family_ops;
		sk->backlog_rcv = tcp6_sock_receive;
		return err;
	}
	ipv6_addr_set_v4mapped(sk->common.daddr, v6_field(sk->common.v6_daddr));
	ipv6_addr_set_v4mapped(inet_sk(sk)->source_addr, &np->saddr);
	ipv6_addr_set_v4mapped(sk->common.rcv_saddr, v6_field(sk->common.v6_rcv_saddr));
	return 0;
}

int
connect_failed(sock *sk, int err)
{
	tcp_set_state(sk, TCP_CLOSE);
	if (dst *old = sk->dst_cache) {
		sk->dst_cache = nullptr;
		dst_release(old);
	}
	sk->route_caps = 0;
	sk->common.dport = 0;
	return err;
}

int
connect_native(sock *sk, const sockaddr_in6 *usin, const in6_addr *daddr) REQUIRES(sk->lock)
{
	ipv6_sock_state *np = inet6_sk(sk);
	inet_sock *inet = inet_sk(sk);
	tcp_connection *tp = tcp_sk(sk);
	flow_key fl = {};
	fl.common.proto = IPPROTO_TCP;
	memcpy(fl.u.ip6.daddr, daddr, 16);
	const in6_addr *rcv = v6_field(sk->common.v6_rcv_saddr);
	memcpy(fl.u.ip6.saddr, ipv6_addr_any(rcv) ? &np->saddr : rcv, 16);
	fl.u.ip6.flowlabel = np->flow_label;
	fl.common.oif = sk->common.bound_dev_if;
	fl.common.mark = sk->mark;
	fl.u.ip6.transport.ports.dport = usin->sin6_port;
	fl.u.ip6.transport.ports.sport = inet->source_port;
	in6_addr final = *daddr;
	(void)fl6_update_dst(&fl, np->opt, &final);
	dst *route = ip6_dst_lookup_flow(sk, &fl, &final);
	if (IS_ERR(route)) {
		sk->common.dport = 0;
		sk->route_caps = 0;
		return int(PTR_ERR(route));
	}
	const in6_addr *chosen = reinterpret_cast<const in6_addr *>(fl.u.ip6.saddr);
	if (ipv6_addr_any(rcv))
		*v6_field(sk->common.v6_rcv_saddr) = *chosen;
	np->saddr = *chosen;
	inet->source_addr = loopback4_ipv6;
	sk->common.rcv_saddr = loopback4_ipv6;
	sk->gso_type = GSO_TCP6;
	const auto *rt = reinterpret_cast<const ipv6_route *>(route);
	np->dst_cookie = rt->node ? u32(rt->node->serial) : 0;
	np->daddr_cache = nullptr;
	np->saddr_cache = nullptr;
	inet_sk_route_set(sk, route);

	if (init_net.ipv4.sysctl_tcp_tw_recycle && !tp->peer_opts.ts_seen_at &&
	    ipv6_addr_equal(&rt->dst_key.addr, daddr))
		tcp_fetch_timewait_stamp(sk, route);
	inet_csk(sk)->opt_hdr_len = np->opt ? u16(np->opt->opt_flen + np->opt->opt_nflen) : 0;
	tp->peer_opts.mss_cap = ipv6_min_mss;
	sk->common.dport = usin->sin6_port;
	tcp_set_state(sk, TCP_SYN_SENT);
	if (int err = inet6_hash_connect(&tcp_death_row, sk))
		return connect_failed(sk, err);
	sk->txhash = get_random_int();
	if (!tp->write_end_seq && !tp->repair_on)
		tp->write_end_seq = secure_tcpv6_sequence_number(
			np->saddr.s6_addr32, sk_v6_daddr(&sk->common)->s6_addr32, inet->source_port,
			sk->common.dport);
	if (int err = tcp_connect(sk))
		return connect_failed(sk, err);
	return 0;
}

} // namespace

int
tcp6_active_open(sock *sk, void *uaddr, int addr_len) REQUIRES(sk->lock)
{
	if (addr_len < sin6_len_min)
		return -EINVAL;
	auto *usin = static_cast<sockaddr_in6 *>(uaddr);
	if (usin->sin6_family != AF_INET6)
		return -EAFNOSUPPORT;
	ipv6_sock_state *np = inet6_sk(sk);
	tcp_connection *tp = tcp_sk(sk);
	if (np->sndflow) {
		const u32 label = usin->sin6_flowinfo & IPV6_FLOWLABEL_MASK;
		// Only a label the socket holds may be sent.
		if (label) {
			flow_label_entry *held = fl6_sock_lookup(sk, label);
			if (!held)
				return -EINVAL;
			flow_label_put(held);
		}
		np->flow_label = label;
	}
	in6_addr *daddr = reinterpret_cast<in6_addr *>(usin->sin6_addr);
	// Connecting to the unspecified address means this host.
	if (ipv6_addr_any(daddr))
		daddr->s6_addr[15] = 1;
	const unsigned type = ipv6_addr_type(daddr);
	if (type & IPV6_ADDR_MULTICAST)
		return -ENETUNREACH;
	if (int err = connect_scope(sk, usin, addr_len, daddr))
		return err;
	if (tp->peer_opts.ts_seen_at && !ipv6_addr_equal(sk_v6_daddr(&sk->common), daddr)) {
		tp->peer_opts.ts_echo = 0;
		tp->peer_opts.ts_seen_at = 0;
		if (!tp->repair_on)
			tp->write_end_seq = 0;
	}
	*v6_field(sk->common.v6_daddr) = *daddr;
	if (ipv6_addr_v4mapped(daddr))
		return connect_mapped(sk, usin);
	return connect_native(sk, usin, daddr);
}

} // namespace kernel
