// The send call of UDP and UDP-Lite over IPv6: IPv4 peers of a dual-stack socket (AF_INET or
// v4-mapped) go to the IPv4 send; IPv6 datagrams are routed, appended to the cork and sent
// at once with the header and checksum written over the whole queue, unless the socket is
// corked (UDP_CORK) or the call says more follows (MSG_MORE).
#include <lib/err.h>
#include <kernel/errno.h>
#include <kernel/net/core/dst.h>
#include <kernel/net/core/flow.h>
#include <kernel/net/inet/inet_sock.h>
#include <kernel/net/ipv4/ip_cork.h>
#include "../cork/ipv6_cork.h"
#include <kernel/net/ipv6/ipv6_datagram.h>
#include "../flowlabel/ipv6_flowlabel.h"
#include "../exthdrs/ipv6_options.h"
#include "../ipv6_output.h"
#include <kernel/net/ipv6/ipv6_sock.h>
#include <kernel/net/udp/ipv6_udp.h>
#include <kernel/net/core/skb_queue.h>
#include <kernel/net/core/skbuff.h>
#include <kernel/net/core/socket.h>
#include <kernel/net/core/sock.h>
#include <kernel/net/tcp/tcp_states.h>
#include <lib/byteorder.h>
#include <lib/iovec.h>
#include <lib/string.h>
#include <uapi/net/in.h>
#include <uapi/net/sockaddr.h>
#include <uapi/net/socket.h>

#include "../../udp/udp_internal.h"
#include "udp6_internal.h"

namespace kernel {

namespace {

// Turns a send call into an IPv6 datagram or adds its data to one still corked. udp6_send_message
// picks the path: a corked datagram takes the data first, IPv4 peers go to udp_sendmsg, and the
// rest get a destination, a flow and perhaps a flow label before udp6_send_flow routes and appends
// them. up->pending holds the address family of the corked datagram, or 0 for none; it changes
// together with pending_len and the write queue, and the helpers that change them rely on the
// caller holding the sock lock.
constexpr int sin6_len_min = 24;

// dport is in network byte order, and an oif of 0 means that the name chose no interface.
struct udp6_destination {
	in6_addr daddr;
	u16 dport;
	int oif;
	bool connected;
};

// Sends an IPv4 datagram for a dual-stack socket to addr:port (port network order).
int
udp6_send_v4(kiocb *iocb, sock *sk, msghdr *msg, size_t len, const in6_addr *mapped, u16 port)
{
	if (inet6_sk(sk)->ipv6only)
		return -ENETUNREACH;
	if (!mapped)
		return udp_sendmsg(iocb, sk, msg, len);
	sockaddr_in sin = {};
	sin.sin_family = AF_INET;
	sin.sin_port = port;
	// A v4-mapped address carries the IPv4 address in its last 32-bit word, already in network
	// order.
	memcpy(sin.sin_addr, &mapped->s6_addr32[3], 4);
	void *name = msg->msg_name;
	const int namelen = msg->msg_namelen;
	msg->msg_name = &sin;
	msg->msg_namelen = sizeof(sin);
	const int ret = udp_sendmsg(iocb, sk, msg, len);
	// msg_name points at a local variable here, so the caller's own name must be back before this
	// function returns.
	msg->msg_name = name;
	msg->msg_namelen = namelen;
	return ret;
}

int
udp6_destination_of(sock *sk, const msghdr *msg, udp6_destination *d)
{
	const auto *sin6 = static_cast<const sockaddr_in6 *>(msg->msg_name);
	d->oif = 0;
	if (!sin6) {
		if (sk->common.state != TCP_ESTABLISHED)
			return -EDESTADDRREQ;
		memcpy(&d->daddr, sk->common.v6_daddr, 16);
		d->dport = sk->common.dport;
		d->connected = true;
		return 0;
	}
	// 24 bytes reach to the end of sin6_addr (2 + 2 + 4 + 16). The scope id that makes the
	// structure 28 bytes long is optional, so it is read below only when the name is long enough.
	if (msg->msg_namelen < sin6_len_min)
		return -EINVAL;
	if (sin6->sin6_family != AF_INET6)
		return -EAFNOSUPPORT;
	memcpy(&d->daddr, sin6->sin6_addr, 16);
	d->dport = sin6->sin6_port;
	if (!d->dport)
		return -EINVAL;
	if (msg->msg_namelen >= int(sizeof(sockaddr_in6)) && sin6->sin6_scope_id &&
	    ipv6_addr_needs_scope(&d->daddr))
		d->oif = int(sin6->sin6_scope_id);
	d->connected = false;
	return 0;
}

// Header and checksum over every buffer of the queue, then the push: 0 or an error.
int
udp6_push(sock *sk, const flow_key *fl)
{
	sk_buff *first = skb_peek(&sk->write_queue);
	if (!first)
		return 0;
	unsigned total = 0;
	u32 sum = 0;
	const bool lite = udp_is_lite(sk);
	const udp_state *up = udp_sk(sk);
	// Each buffer counts from its transport offset on, which leaves out the bytes in front of it;
	// the total is the UDP length, header included.
	for (sk_buff *q = first; q != reinterpret_cast<sk_buff *>(&sk->write_queue); q = q->next)
		total += q->len - (q->l4_off - unsigned(q->data - q->head));
	auto *uh = reinterpret_cast<udphdr *>(first->head + first->l4_off);
	uh->source = inet_sk(sk)->source_port;
	uh->dest = fl->u.ip6.transport.ports.dport;
	uh->len = cpu_to_be16(u16(total));
	uh->check = 0;
	unsigned cover = total;
	// UDP-Lite sends the coverage in the length field, where 0 means the whole datagram. For 1000
	// bytes, a send_cscov of 20 writes 20 and sums 20 bytes, 0 writes 0 and sums all 1000, and
	// 1000 or more leaves the full length in place.
	if (lite && (up->lite_flags & UDPLITE_SEND_CC) && up->send_cscov < total) {
		uh->len = cpu_to_be16(up->send_cscov);
		if (up->send_cscov)
			cover = up->send_cscov;
	}
	unsigned done = 0;
	for (sk_buff *q = first; q != reinterpret_cast<sk_buff *>(&sk->write_queue) && done < cover;
	     q = q->next) {
		const unsigned start = q->l4_off - unsigned(q->data - q->head);
		unsigned part = q->len - start;
		if (part > cover - done)
			part = cover - done;
		// done goes in as the offset because a part that starts at an odd position must have its
		// bytes swapped in the 16-bit sum.
		sum = csum_block_add(sum, skb_checksum(q, int(start), int(part), 0), int(done));
		done += part;
		q->ip_summed = CSUM_NONE;
	}
	const auto *saddr = reinterpret_cast<const in6_addr *>(fl->u.ip6.saddr);
	const auto *daddr = reinterpret_cast<const in6_addr *>(fl->u.ip6.daddr);
	if (lite || !udp_sk(sk)->no_check6_tx) {
		// The pseudo-header takes the full length even when the coverage is partial. A computed 0
		// goes out as 0xffff, since 0 on the wire means no checksum.
		const u16 check = csum_ipv6_magic(saddr, daddr, total,
						  lite ? IPPROTO_UDPLITE : IPPROTO_UDP, sum);
		uh->check = check ? check : 0xffff;
	}
	return ip6_push_pending_frames(sk);
}

void
udp6_flow_fill(sock *sk, flow_key *fl, const udp6_destination *d)
{
	const ipv6_sock_state *np = inet6_sk(sk);
	*fl = {};
	fl->common.proto = sk->protocol;
	fl->common.mark = sk->mark;
	// The interface comes from the name's scope id, else from the device the sock is bound to,
	// else from the sock's multicast or unicast default.
	fl->common.oif = d->oif ? d->oif : sk->common.bound_dev_if;
	const bool multicast = d->daddr.s6_addr[0] == 0xff;
	if (!fl->common.oif)
		fl->common.oif = multicast ? np->mcast_oif : np->ucast_oif;
	memcpy(fl->u.ip6.daddr, &d->daddr, 16);
	memcpy(fl->u.ip6.saddr, &np->saddr, 16);
	fl->u.ip6.flowlabel = np->flow_label;
	fl->u.ip6.transport.ports.sport = inet_sk(sk)->source_port;
	fl->u.ip6.transport.ports.dport = d->dport;
}

int
udp6_hop_limit(const sock *sk, const in6_addr *daddr, const dst *route)
{
	const ipv6_sock_state *np = inet6_sk(sk);
	const int hlimit = daddr->s6_addr[0] == 0xff ? np->mcast_hops : np->hop_limit;
	// A negative setting means that the sock has no limit of its own, so the route's is used.
	return hlimit >= 0 ? hlimit : ip6_dst_hoplimit(route);
}

int
udp6_lite_getfrag(void *from, char *to, int offset, int len, int, sk_buff *)
{
	return memcpy_fromiovecend(to, static_cast<const iovec *>(from), size_t(offset), size_t(len));
}

// The datagram ends here: sent, or kept corked for more.
int
udp6_finish_locked(sock *sk, const flow_key *fl, bool corking)
{
	udp_state *up = udp_sk(sk);
	if (corking) {
		// With nothing queued there is no datagram to continue, so the next send must start a new
		// one.
		if (skb_queue_empty(&sk->write_queue))
			up->pending = 0;
		return 0;
	}
	const int err = udp6_push(sk, fl);
	up->pending = 0;
	up->pending_len = 0;
	return err;
}

// More data for the datagram a corked send began: route, flow and options are the cork's.
int
udp6_append_pending(sock *sk, msghdr *msg, size_t len, bool corking)
{
	udp_state *up = udp_sk(sk);
	const flow_key *fl = &inet_sk(sk)->cork_state.fl;
	const ip_getfrag_fn getfrag = udp_is_lite(sk) ? udp6_lite_getfrag : ip_generic_getfrag;
	// pending_len already includes the 8 header bytes. After a first send of 1000 it is 1008, so
	// 64527 more bytes just fit, while 64528 lose the whole corked datagram and not merely the new
	// data.
	if (up->pending_len + len > 0xffff) {
		udp6_flush_pending(sk);
		return -EMSGSIZE;
	}
	up->pending_len = u16(up->pending_len + len);
	int err = ip6_append_data(sk, getfrag, msg->msg_iov, int(len), 0, 0, 0, nullptr, fl,
				  nullptr, msg->msg_flags, false);
	if (err) {
		udp6_flush_pending(sk);
		return err;
	}
	return udp6_finish_locked(sk, fl, corking);
}

// With flow-label sending on, a label in the name's flow information must be one the
// socket holds: that record (a user taken) in *held.
int
udp6_named_flow_label(sock *sk, const msghdr *msg, flow_key *fl, flow_label_entry **held)
{
	*held = nullptr;
	const auto *sin6 = static_cast<const sockaddr_in6 *>(msg->msg_name);
	if (!sin6 || !inet6_sk(sk)->sndflow || msg->msg_namelen < int(sizeof(sockaddr_in6)))
		return 0;
	fl->u.ip6.flowlabel = sin6->sin6_flowinfo & IPV6_FLOWINFO_MASK;
	if (!(fl->u.ip6.flowlabel & IPV6_FLOWLABEL_MASK))
		return 0;
	*held = fl6_sock_lookup(sk, fl->u.ip6.flowlabel);
	return *held ? 0 : -EINVAL;
}

// An IPv6 datagram to the flow's destination: routed, appended, and sent or kept corked.
int
udp6_send_flow(sock *sk, msghdr *msg, size_t len, const udp6_destination &d, flow_key &fl,
	       flow_label_entry **label)
{
	udp_state *up = udp_sk(sk);
	const bool corking = up->corkflag || (msg->msg_flags & MSG_MORE);
	const ipv6_sock_state *np = inet6_sk(sk);
	net_namespace *net = udp_sock_net(sk);
	ipv6_option_set msg_opt = {}, merged = {}, fixed = {};
	// The value -1 marks what the control messages did not set; the sock's or the route's value
	// then applies.
	ipv6_send_ctl ctl = {&fl, &msg_opt, -1, -1, -1};
	ipv6_option_set *opt = np->opt;
	if (msg->msg_controllen) {
		if (int err = ip6_datagram_send_ctl(net, sk, msg, &ctl))
			return err;
		if (int err = fl6_send_label_hold(sk, &fl, label))
			return err;
		if (msg_opt.hopopt || msg_opt.dst0opt || msg_opt.dst1opt) {
			msg_opt.tot_len = sizeof(msg_opt);
			opt = &msg_opt;
		}
	}
	if (*label)
		opt = fl6_merge_options(&merged, *label, opt);
	opt = ipv6_fixup_options(&fixed, opt);
	dst *route = ip6_sk_dst_lookup_flow(sk, &fl, nullptr);
	if (IS_ERR(route))
		return int(PTR_ERR(route));
	const int hlimit = ctl.hlimit >= 0 ? ctl.hlimit : udp6_hop_limit(sk, &d.daddr, route);
	const int tclass = ctl.tclass >= 0 ? ctl.tclass : np->tclass;
	const int dontfrag = ctl.dontfrag >= 0 ? ctl.dontfrag : np->dontfrag;
	const ip_getfrag_fn getfrag = udp_is_lite(sk) ? udp6_lite_getfrag : ip_generic_getfrag;
	// The routing above ran without the lock, so pending has to be looked at again under it.
	lock_sock(sk);
	int err;
	if (up->pending) {
		// Another sender corked a datagram meanwhile.
		err = -EINVAL;
	} else {
		up->pending = AF_INET6;
		up->pending_len = u16(len + sizeof(udphdr));
		err = ip6_append_data(sk, getfrag, msg->msg_iov, int(len + sizeof(udphdr)),
				      sizeof(udphdr), hlimit, tclass, opt, &fl, route,
				      msg->msg_flags, dontfrag);
		if (err)
			udp6_flush_pending(sk);
		else
			err = udp6_finish_locked(sk, &fl, corking);
	}
	release_sock(sk);
	dst_release(route);
	if (err == -ENOBUFS)
		udp6_stats_inc(net, UDP6_MIB_SNDBUFERRORS, udp_is_lite(sk));
	// A full device queue is not the sender's failure unless it asked for errors.
	if (err == -ENOBUFS && !np->recverr)
		return int(len);
	if (err)
		return err;
	udp6_stats_inc(net, UDP6_MIB_OUTDATAGRAMS, udp_is_lite(sk));
	return int(len);
}

} // namespace

void
udp6_flush_pending(sock *sk)
{
	udp_state *up = udp_sk(sk);
	up->pending = 0;
	up->pending_len = 0;
	ip6_flush_pending_frames(sk);
}

int
udp6_push_pending(sock *sk)
{
	udp_state *up = udp_sk(sk);
	if (up->pending != AF_INET6)
		return 0;
	return udp6_finish_locked(sk, &inet_sk(sk)->cork_state.fl, false);
}

int
udp6_send_message(kiocb *iocb, sock *sk, msghdr *msg, size_t len)
{
	// 65535 less the 8-byte header leaves at most 65527 bytes of payload.
	if (len > 0xffff - sizeof(udphdr))
		return -EMSGSIZE;
	if (msg->msg_flags & MSG_OOB)
		return -EOPNOTSUPP;
	udp_state *up = udp_sk(sk);
	const bool corking = up->corkflag || (msg->msg_flags & MSG_MORE);
	if (up->pending == AF_INET)
		return udp_sendmsg(iocb, sk, msg, len);
	// The first look is taken without the lock, so it is repeated under it: another thread may
	// have finished the datagram in between, and this call then goes on as an ordinary send.
	if (up->pending == AF_INET6) {
		sock_guard guard(sk);
		if (up->pending == AF_INET6) {
			const int err = udp6_append_pending(sk, msg, len, corking);
			return err ? err : int(len);
		}
	}
	const auto *sin = static_cast<const sockaddr_in6 *>(msg->msg_name);
	// Two bytes are enough to hold the family. An IPv4 name has to be recognised here, because its
	// 16 bytes would fail the 24-byte minimum that udp6_destination_of sets.
	if (sin && msg->msg_namelen >= 2 && sin->sin6_family == AF_INET)
		return udp6_send_v4(iocb, sk, msg, len, nullptr, 0);
	udp6_destination d;
	if (int err = udp6_destination_of(sk, msg, &d))
		return err;
	// A connected sock has no name to rewrite, so null is passed and udp_sendmsg gets the message
	// as it is.
	if (ipv6_addr_v4mapped(&d.daddr))
		return udp6_send_v4(iocb, sk, msg, len, d.connected ? nullptr : &d.daddr, d.dport);
	flow_key fl;
	udp6_flow_fill(sk, &fl, &d);
	flow_label_entry *label = nullptr;
	if (int err = udp6_named_flow_label(sk, msg, &fl, &label))
		return err;
	const int sent = udp6_send_flow(sk, msg, len, d, fl, &label);
	// The label may come from the name or from the control data. udp6_send_flow leaves it held on
	// success and on failure, so its user is dropped here.
	if (label)
		flow_label_put(label);
	return sent;
}

} // namespace kernel
