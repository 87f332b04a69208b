// Ping sockets over IPv6: SOCK_DGRAM sockets of protocol 58 that send ICMPv6 Echo Requests
// carrying the sock's bound port as identifier. Binding, receiving the replies, the group
// range and closing are the shared ping code's; this file has the IPv6 send, the IPv6
// operations that code calls, and the registration.
//
// The send builds under the socket lock.
#include <lib/err.h>
#include <kernel/errno.h>
#include <kernel/net/ipv6/addrconf.h>
#include <kernel/net/core/dst.h>
#include <kernel/net/core/flow.h>
#include <kernel/net/inet/inet_sock.h>
#include <kernel/net/ipv6/ipv6.h>
#include "../cork/ipv6_cork.h"
#include <kernel/net/ipv6/ipv6_datagram.h>
#include <kernel/net/ipv6/ipv6_device.h>
#include <kernel/net/ipv6/ipv6_icmp.h>
#include <kernel/net/ipv6/ipv6_mib.h>
#include "../ipv6_output.h"
#include "ipv6_ping.h"
#include <kernel/net/ipv6/ipv6_sock.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/ipv4/ping.h>
#include <kernel/net/core/skb_queue.h>
#include <kernel/net/core/socket.h>
#include <kernel/net/core/sock.h>
#include <kernel/net/tcp/tcp_states.h>
#include <kernel/net/udp/udp.h>
#include <lib/string.h>
#include <uapi/net/in.h>
#include <uapi/net/sockaddr.h>
#include <uapi/net/socket.h>

#include "../sockopt/ipv6_sockopt.h"

namespace kernel {

namespace {

// A send runs in one pass through ping6_send_message: the shared code fills the ICMP header from
// the message, ping6_destination_of picks address and interface, ping6_flow_fill turns them into a
// flow key, and the route looked up for that key supplies the device and, where the socket sets
// none, the hop limit. The payload is then queued and pushed, or flushed on failure, under the
// socket lock. The handlers are gathered in pingv6_prot, which pingv6_start offers to socket
// creation as its last step and pingv6_stop withdraws as its first.
struct ping6_sock {
	inet_sock inet;
	ipv6_sock_state ipv6;
};

struct ping6_destination {
	in6_addr daddr;
	int oif;
};

// Takes the destination from the message's name or, without one, from the connected peer. An oif
// of 0 means no interface is chosen yet; the bound device fills it in before the scope test, so
// the order matters. With bound device 3 and a connected peer that needs a scope, oif becomes 3
// and the address passes; on an unbound socket the same peer gives -EINVAL.
int
ping6_destination_of(sock *sk, const msghdr *msg, ping6_destination *d)
{
	const int bound = sk->common.bound_dev_if;
	d->oif = 0;
	if (const auto *sin6 = static_cast<const sockaddr_in6 *>(msg->msg_name)) {
		if (msg->msg_namelen < int(sizeof(sockaddr_in6)))
			return -EINVAL;
		if (sin6->sin6_family != AF_INET6)
			return -EAFNOSUPPORT;
		if (bound && int(sin6->sin6_scope_id) != bound)
			return -EINVAL;
		memcpy(&d->daddr, sin6->sin6_addr, 16);
		d->oif = int(sin6->sin6_scope_id);
	} else {
		if (sk->common.state != TCP_ESTABLISHED)
			return -EDESTADDRREQ;
		memcpy(&d->daddr, sk->common.v6_daddr, 16);
	}
	if (!d->oif)
		d->oif = bound;
	if ((ipv6_addr_needs_scope(&d->daddr) && !d->oif) || ipv6_addr_v4mapped(&d->daddr))
		return -EINVAL;
	return 0;
}

void
ping6_flow_fill(sock *sk, flow_key *fl, const ping6_destination *d, const icmphdr *user)
{
	const ipv6_sock_state *np = inet6_sk(sk);
	*fl = {};
	fl->common.proto = IPPROTO_ICMPV6;
	fl->common.mark = sk->mark;
	fl->common.oif = d->oif;
	// Still 0 here only for an address that needs no scope, as ping6_destination_of refused the
	// others; the socket's own multicast or unicast interface then applies, and may be 0 too.
	if (!fl->common.oif)
		fl->common.oif = ipv6_addr_is_multicast(&d->daddr) ? np->mcast_oif : np->ucast_oif;
	memcpy(fl->u.ip6.saddr, &np->saddr, 16);
	memcpy(fl->u.ip6.daddr, &d->daddr, 16);
	fl->u.ip6.transport.icmp.type = user->type;
	fl->u.ip6.transport.icmp.code = user->code;
}

int
ping6_hop_limit(const sock *sk, const in6_addr *daddr, const dst *route)
{
	const ipv6_sock_state *np = inet6_sk(sk);
	// A negative setting means the socket chose nothing: -1 falls through to the route's hop
	// limit, while 0 or 64 is returned as it stands.
	const int hlimit = ipv6_addr_is_multicast(daddr) ? np->mcast_hops : np->hop_limit;
	return hlimit >= 0 ? hlimit : ip6_dst_hoplimit(route);
}

// The copy routine summed the whole message into wcheck; the ICMPv6 push adds the queued
// buffers' sums, so the first carries it all.
int
ping6_push(sock *sk, const flow_key *fl, ping_fake_header *pfh, int len)
{
	bool first = true;
	const sk_buff *end = skb_queue_as_skb(&sk->write_queue);
	// The queue is circular, so the walk ends at the queue head itself, seen as a buffer. Every
	// later buffer must be set to 0, or its old value would be added on top: with three buffers
	// the sums are wcheck, 0, 0, which add up to wcheck.
	for (sk_buff *each = skb_peek(&sk->write_queue); each && each != end; each = each->next) {
		each->csum = first ? pfh->wcheck : 0;
		first = false;
	}
	return icmp6_push_pending(sk, fl, reinterpret_cast<const icmp6hdr *>(&pfh->icmph), len);
}

int
ping6_send_message(kiocb *, sock *sk, msghdr *msg, size_t len)
{
	ping_fake_header pfh = {};
	int err = ping_common_sendmsg(AF_INET6, msg, len, &pfh.icmph, sizeof(pfh.icmph));
	if (err)
		return err;
	ping6_destination d;
	if ((err = ping6_destination_of(sk, msg, &d)))
		return err;
	flow_key fl;
	ping6_flow_fill(sk, &fl, &d, &pfh.icmph);
	dst *route = ip6_sk_dst_lookup_flow(sk, &fl, nullptr);
	if (IS_ERR(route))
		return int(PTR_ERR(route));
	// The caller's checksum and identifier are both overridden. The identifier becomes the bound
	// port, kept in network order, so a socket cannot send under another's identifier.
	pfh.icmph.checksum = 0;
	pfh.icmph.un.echo.id = inet_sk(sk)->source_port;
	pfh.iov = msg->msg_iov;
	const ipv6_sock_state *np = inet6_sk(sk);
	const int hlimit = ping6_hop_limit(sk, &d.daddr, route);
	net_device *dev = route->dev;
	{
		// Append and push share one hold of the lock, so that no other sender's data mixes into
		// the write queue between them. A failed append may leave part of the message queued; the
		// flush drops it, or the next send would carry it along.
		sock_guard guard(sk);
		err = ip6_append_data(sk, ping_getfrag, &pfh, int(len), 0, hlimit, np->tclass,
				      nullptr, &fl, route, msg->msg_flags | MSG_DONTWAIT,
				      np->dontfrag);
		if (err) {
			icmp6_stats_inc(&init_net, dev ? __in6_dev_get(dev) : nullptr,
					ICMP6_MIB_OUTERRORS);
			ip6_flush_pending_frames(sk);
		} else {
			err = ping6_push(sk, &fl, &pfh, int(len));
		}
	}
	// Reached whether the append and push worked or not, so the route from the lookup is released
	// once on either path.
	dst_release(route);
	return err ? err : int(len);
}

int
ping6_connect(sock *sk, void *addr, int addr_len)
{
	// The family takes the first two bytes, so it is read only when the address is that long; a
	// shorter one is left to ip6_datagram_connect to judge.
	if (addr_len >= 2 && static_cast<const sockaddr *>(addr)->sa_family != AF_INET6)
		return -EAFNOSUPPORT;
	return ip6_datagram_connect(sk, addr, addr_len);
}

void
ping6_close(sock *sk, long)
{
	sk_common_release(sk);
}

void
ping6_destroy(sock *sk)
{
	inet6_destroy_sock(sk);
}

int
ping6_setsockopt(sock *sk, int level, int optname, void *optval, unsigned optlen)
{
	if (level != SOL_IPV6)
		return -ENOPROTOOPT;
	return ipv6_setsockopt(sk, optname, user_ptr<const void>{reinterpret_cast<uintptr_t>(optval)},
			       optlen);
}

int
ping6_getsockopt(sock *sk, int level, int optname, void *optval, int *optlen)
{
	if (level != SOL_IPV6)
		return -ENOPROTOOPT;
	return ipv6_getsockopt(sk, optname, user_ptr<void>{reinterpret_cast<uintptr_t>(optval)},
			       user_ptr<int>{reinterpret_cast<uintptr_t>(optlen)});
}

int
ping6_err_convert(u8 type, u8 code, int *err)
{
	return icmpv6_err_convert(type, code, err);
}

constinit proto pingv6_prot = [] {
	proto p = {};
	p.close = ping6_close;
	p.connect = ping6_connect;
	p.disconnect = udp_disconnect;
	p.init = ping_init_sock;
	p.destroy = ping6_destroy;
	p.setsockopt = ping6_setsockopt;
	p.getsockopt = ping6_getsockopt;
	p.sendmsg = ping6_send_message;
	p.recvmsg = ping_recvmsg;
	p.bind = ping_bind;
	p.backlog_rcv = ping_queue_rcv_skb;
	p.hash = ping_hash;
	p.unhash = ping_unhash;
	p.get_port = ping_get_port;
	// Sizes the allocation for the IPv6 state behind the inet_sock; a smaller size would let
	// inet6_sk's fields run past the object.
	p.obj_size = sizeof(ping6_sock);
	// Seven bytes are the six letters and the terminating null.
	__builtin_memcpy(p.name, "PINGv6", 7);
	return p;
}();

inet_switch_entry pingv6_switch = {
	.list = {},
	.type = SOCK_DGRAM,
	.protocol = IPPROTO_ICMPV6,
	.prot = &pingv6_prot,
	.ops = &inet6_dgram_ops,
	.flags = INET_PROTOSW_REUSE,
};

} // namespace

int
pingv6_start()
{
	if (int err = proto_register(&pingv6_prot, true))
		return err;
	if (int err = ping6_listing_init()) {
		proto_unregister(&pingv6_prot);
		return err;
	}
	pingv6_ops = {
		.recv_error = ipv6_recv_error,
		.recv_ctl_common = ip6_recv_ctl_common,
		.recv_ctl_specific = ip6_recv_ctl_specific,
		.err_convert = ping6_err_convert,
		.error_queue = ipv6_icmp_error_queue,
		.chk_addr = ipv6_chk_addr,
	};
	// Comes last because sockets can be created from here on, and they need the protocol, and the
	// shared code's IPv6 operations, in place. On failure the three earlier steps are undone in
	// reverse.
	if (int err = inet6_register_protosw(&pingv6_switch)) {
		pingv6_ops_reset();
		ping6_listing_exit();
		proto_unregister(&pingv6_prot);
		return err;
	}
	return 0;
}

void
pingv6_stop()
{
	inet6_unregister_protosw(&pingv6_switch);
	pingv6_ops_reset();
	ping6_listing_exit();
	proto_unregister(&pingv6_prot);
}

} // namespace kernel
