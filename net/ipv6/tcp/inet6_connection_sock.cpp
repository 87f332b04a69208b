// The IPv6 side of connection socks: the SYN table keyed by the peer's IPv6 address,
// routes for connected socks and for requests (a routing header in the sticky options
// redirects the lookup), transmission, path-MTU updates and the peer's address.
#include <kernel/errno.h>
#include <kernel/irq/bottom_half.h>
#include <kernel/net/core/dst.h>
#include <kernel/net/core/flow.h>
#include <kernel/net/tcp/inet_connection_sock.h>
#include <kernel/net/ipv6/ipv6.h>
#include <kernel/net/ipv6/ipv6_datagram.h>
#include "../exthdrs/ipv6_options.h"
#include "../ipv6_output.h"
#include <kernel/net/ipv6/ip6_fib.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/core/skbuff.h>
#include <kernel/printk/bug.h>
#include <lib/err.h>
#include <lib/hash.h>
#include <lib/string.h>
#include <uapi/net/in.h>
#include <uapi/net/sockaddr.h>

#include "tcp6_internal.h"

namespace kernel {

namespace {

// Finds and adds pending connection requests in a listener's SYN table and supplies the routes
// that IPv6 connections send on. Search and insertion share request_chain, so both must pass it
// the same address and port form. Transmission, header rebuild and path-MTU updates all go through
// inet6_sock_route, which fills a new flow on each call but reuses the route cached in the socket
// while it is valid. Routes for requests are looked up each time and are not cached in the
// listener.
constexpr u16 af_inet6 = 10;

unsigned
request_chain(const listen_sock *table, const in6_addr *raddr, u16 rport)
{
	const u32 a = hash_lookup3_3words(raddr->s6_addr32[0], raddr->s6_addr32[1],
					  raddr->s6_addr32[2], table->hash_rnd);
	const u32 words[2] = {raddr->s6_addr32[3], rport};
	// The mask picks a chain only if the entry count is a power of two: 256 entries give 0xff and
	// chains 0 to 255. The table's random value enters the first hash, so chains differ from table
	// to table.
	return hash_lookup3_words(words, 2, a) & (table->nr_table_entries - 1);
}

void
flow_set_addrs(flow_key *fl, const in6_addr *daddr, const in6_addr *saddr)
{
	memcpy(fl->u.ip6.daddr, daddr, 16);
	memcpy(fl->u.ip6.saddr, saddr, 16);
}

// The connected sock's flow; *final the destination a routing header hides.
void
sock_flow(sock *sk, flow_key *fl, in6_addr *final)
{
	const ipv6_sock_state *np = inet6_sk(sk);
	*fl = {};
	fl->common.proto = sk->protocol;
	flow_set_addrs(fl, sk_v6_daddr(&sk->common), &np->saddr);
	fl->u.ip6.flowlabel = np->flow_label;
	fl->common.oif = sk->common.bound_dev_if;
	fl->common.mark = sk->mark;
	fl->u.ip6.transport.ports.sport = inet_sk(sk)->source_port;
	fl->u.ip6.transport.ports.dport = sk->common.dport;
	*final = *sk_v6_daddr(&sk->common);
	(void)fl6_update_dst(fl, np->opt, final);
}

u32
route_cookie(const dst *route)
{
	const auto *rt = reinterpret_cast<const ipv6_route *>(route);
	// The tree node's serial is saved with the route and later handed to the route's check
	// operation to tell whether the route still holds. A route without a node gets 0.
	return rt->node ? u32(rt->node->serial) : 0;
}

// The connected sock's route: its cached one while valid, else a new one kept in the sock.
dst *
inet6_sock_route(sock *sk, flow_key *fl)
{
	in6_addr final;
	sock_flow(sk, fl, &final);
	ipv6_sock_state *np = inet6_sk(sk);
	if (dst *route = sk->dst_cache) {
		// A route not marked obsolete is used at once. An obsolete one survives only if it has a
		// check operation that accepts the saved cookie.
		if (!route->obsolete || (route->ops->check && route->ops->check(route, np->dst_cookie)))
			return route;
		sk->dst_cache = nullptr;
		dst_release(route);
	}
	dst *route = ip6_dst_lookup_flow(sk, fl, &final);
	if (IS_ERR(route))
		return route;
	// The cookie must be replaced together with the route, or the next check would test the new
	// route against the old one's serial. The cached address pointers go too, as they were set for
	// the earlier route.
	np->dst_cookie = route_cookie(route);
	np->daddr_cache = nullptr;
	np->saddr_cache = nullptr;
	inet_sk_route_set(sk, route);
	return route;
}

} // namespace

request_sock *
inet6_csk_search_req(sock *sk, request_sock ***prevp, u16 rport, const in6_addr *raddr,
		     const in6_addr *laddr, int iif)
{
	// prev addresses the link that leads to the current request, be it the chain head or a
	// dl_next. Handing it back lets the caller unlink the request without walking the chain again.
	listen_sock *table = inet_csk(sk)->accept_fifo.listen_opt;
	request_sock **prev = &table->syn_table[request_chain(table, raddr, rport)];
	for (request_sock *req; (req = *prev); prev = &req->dl_next) {
		const sock_common &c = req->common;
		// A request with no bound device matches any incoming interface: one bound to 0 matches
		// iif 3, one bound to 2 does not.
		if (c.dport == rport && req->rsk_ops->family == af_inet6 &&
		    ipv6_addr_equal(sk_v6_daddr(&c), raddr) &&
		    ipv6_addr_equal(sk_v6_rcv_saddr(&c), laddr) &&
		    (!c.bound_dev_if || c.bound_dev_if == iif)) {
			// A request still in the table should have no socket of its own yet; insertion sets
			// this field to null.
			TCP6_WARN_ON(req->sk);
			*prevp = prev;
			return req;
		}
	}
	return nullptr;
}

void
inet6_csk_reqsk_queue_hash_add(sock *sk, request_sock *req, unsigned long timeout)
{
	listen_sock *table = inet_csk(sk)->accept_fifo.listen_opt;
	const unsigned chain = request_chain(table, sk_v6_daddr(&req->common), req->common.dport);
	req->expires = jiffies + timeout;
	req->num_retrans = 0;
	req->num_timeout = 0;
	req->sk = nullptr;
	req->dl_next = table->syn_table[chain];
	table->syn_table[chain] = req;
	table->qlen_young++;
	// Only the first request in an empty table starts the timer; later ones find it already
	// started.
	if (table->qlen++ == 0)
		inet_csk_reset_keepalive_timer(sk, timeout);
}

void
inet6_csk_addr2sockaddr(sock *sk, sockaddr *uaddr)
{
	auto *sin6 = reinterpret_cast<sockaddr_in6 *>(uaddr);
	memset(sin6, 0, sizeof(*sin6));
	sin6->sin6_family = AF_INET6;
	memcpy(sin6->sin6_addr, sk->common.v6_daddr, 16);
	sin6->sin6_port = sk->common.dport;
	// A scoped address such as a link-local one is ambiguous without its interface. For other
	// addresses the scope id stays 0 from the memset.
	if (ipv6_addr_needs_scope(sk_v6_daddr(&sk->common)))
		sin6->sin6_scope_id = u32(sk->common.bound_dev_if);
}

int
inet6_csk_xmit(sock *sk, sk_buff *skb, flow_key *) REQUIRES(sk->lock)
{
	flow_key fl;
	dst *route = inet6_sock_route(sk, &fl);
	if (IS_ERR(route)) {
		// The packet is consumed on this path too, so the caller must not touch it after a
		// failure. err_soft holds the positive error number, the return value the negative one.
		sk->err_soft = int(-PTR_ERR(route));
		sk->route_caps = 0;
		kfree_skb(skb);
		return int(PTR_ERR(route));
	}
	// The packet borrows the route without a reference of its own; the socket's cache keeps it
	// alive, which relies on the socket lock being held.
	__skb_dst_set_noref(skb, route, false);
	// The header names the final destination; the route went to the first hop.
	memcpy(fl.u.ip6.daddr, sk->common.v6_daddr, 16);
	const ipv6_sock_state *np = inet6_sk(sk);
	return ip6_xmit(sk, skb, &fl, np->opt, np->tclass);
}

int
inet6_sk_rebuild_header(sock *sk) REQUIRES(sk->lock)
{
	flow_key fl;
	dst *route = inet6_sock_route(sk, &fl);
	if (IS_ERR(route)) {
		sk->route_caps = 0;
		sk->err_soft = int(-PTR_ERR(route));
		return int(PTR_ERR(route));
	}
	return 0;
}

dst *
inet6_csk_update_pmtu(sock *sk, u32 mtu)
{
	flow_key fl;
	dst *route = inet6_sock_route(sk, &fl);
	if (IS_ERR(route))
		return nullptr;
	if (route->ops->update_pmtu)
		route->ops->update_pmtu(route, sk, nullptr, mtu);
	// The update may have made the cached route obsolete, so the lookup runs again and returns
	// either the same route or its replacement. Callers get null if either lookup fails.
	route = inet6_sock_route(sk, &fl);
	return IS_ERR(route) ? nullptr : route;
}

dst *
inet6_request_route_lookup(sock *sk, flow_key *fl, const request_sock *req)
{
	const ipv6_sock_state *np = inet6_sk(sk);
	*fl = {};
	fl->common.proto = IPPROTO_TCP;
	flow_set_addrs(fl, sk_v6_daddr(&req->common), sk_v6_rcv_saddr(&req->common));
	// The listener's sticky options apply to the request as well: with a routing header the flow
	// is redirected to the first hop, and final keeps the peer's address for the lookup.
	in6_addr final = *sk_v6_daddr(&req->common);
	(void)fl6_update_dst(fl, np->opt, &final);
	fl->common.oif = req->common.bound_dev_if;
	fl->common.mark = inet_rsk(req)->fw_mark;
	fl->u.ip6.transport.ports.dport = req->common.dport;
	fl->u.ip6.transport.ports.sport = inet_sk(sk)->source_port;
	dst *route = ip6_dst_lookup_flow(sk, fl, &final);
	return IS_ERR(route) ? nullptr : route;
}

} // namespace kernel
