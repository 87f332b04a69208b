// The send side of UDP and UDP-Lite socks: destination and flag checks, control messages,
// routing (connected socks reuse their cached route), the one-shot datagram and the corked
// one that several calls append to, and the last step that writes the header and checksum.
//
// Everything that touches the cork (pending, its length, the write queue, the cork's flow)
// runs under the socket lock, and pending is checked again once the lock is held.
#include <lib/err.h>
#include <kernel/errno.h>
#include <kernel/net/core/dst.h>
#include <kernel/net/ipv4/ip_cork.h>
#include <kernel/net/ipv4/ip_sockopt.h>
#include <kernel/net/ipv4/route.h>
#include <kernel/net/core/skb_hooks.h>
#include <kernel/net/core/socket.h>
#include <kernel/net/core/sock_options.h>
#include <kernel/net/tcp/tcp_states.h>
#include <kernel/net/udp/udp.h>
#include <kernel/printk/printk.h>
#include <lib/string.h>
#include <uapi/net/sockaddr.h>
#include <uapi/net/socket.h>

#include "../../udp/udp_internal.h"

namespace kernel {

namespace {

constexpr int LOOPBACK_IFINDEX = 1;

// The sum of what the send covered: the header, the data summed while copying and every
// buffer of the fragment chain.
u32
udp_csum_of_parts(sk_buff *skb, const udphdr *uh)
{
	u32 sum = csum_partial(uh, sizeof(*uh), skb->csum);
	for (sk_buff *frag = skb_shinfo(skb)->frag_chain; frag; frag = frag->next)
		sum = csum_block_add(sum, frag->csum, 0);
	return sum;
}

u16
udp_csum_final(u32 saddr, u32 daddr, unsigned len, u8 protocol, u32 sum)
{
	const u16 check = csum_fold(udp_pseudo_sum(saddr, daddr, len, protocol, sum));
	return check ? check : 0xffff;
}

// The device finishes the sum of a linear buffer; a chained one is summed here.
void
udp4_hwcsum(sk_buff *skb, u32 saddr, u32 daddr, unsigned len)
{
	udphdr *uh = udp_hdr(skb);
	if (!skb_shinfo(skb)->frag_chain) {
		skb->partial.csum_from = skb->l4_off;
		skb->partial.csum_at = 6;
		uh->check = u16(~csum_fold(udp_pseudo_sum(saddr, daddr, len, IPPROTO_UDP, 0)));
		return;
	}
	const unsigned head_part = skb_headlen(skb) - (skb->l4_off - unsigned(skb->data - skb->head));
	u32 sum = csum_partial(uh, head_part, 0);
	for (sk_buff *frag = skb_shinfo(skb)->frag_chain; frag; frag = frag->next)
		sum = csum_block_add(sum, frag->csum, 0);
	skb->ip_summed = CSUM_NONE;
	uh->check = udp_csum_final(saddr, daddr, len, IPPROTO_UDP, sum);
}

// Writes the header and checksum of a built datagram and sends it: 0 or an error.
int
udp_send_datagram(sk_buff *skb, flow_key *fl)
{
	sock *sk = skb->sock;
	inet_sock *inet = inet_sk(sk);
	udp_state *up = udp_sk(sk);
	const unsigned offset = skb->l4_off - unsigned(skb->data - skb->head);
	const unsigned len = skb->len - offset;
	const u32 saddr = fl->u.ip4.saddr, daddr = fl->u.ip4.daddr;
	udphdr *uh = udp_hdr(skb);
	uh->source = inet->source_port;
	uh->dest = fl->u.ip4.transport.ports.dport;
	uh->len = cpu_to_be16(u16(len));
	uh->check = 0;
	if (udp_is_lite(sk)) {
		unsigned cscov = len;
		if ((up->lite_flags & UDPLITE_SEND_CC) && up->send_cscov < len) {
			uh->len = cpu_to_be16(up->send_cscov);
			if (up->send_cscov)
				cscov = up->send_cscov;
		}
		skb->ip_summed = CSUM_NONE;
		const u32 sum = skb_checksum(skb, int(offset), int(cscov), 0);
		uh->check = udp_csum_final(saddr, daddr, len, IPPROTO_UDPLITE, sum);
	} else if (sk->no_check_tx) {
		skb->ip_summed = CSUM_NONE;
	} else if (skb->ip_summed == CSUM_PARTIAL) {
		udp4_hwcsum(skb, saddr, daddr, len);
	} else {
		uh->check = udp_csum_final(saddr, daddr, len, IPPROTO_UDP, udp_csum_of_parts(skb, uh));
	}
	net_namespace *net = udp_sock_net(sk);
	int err = ipv4_send_datagram(net, skb);
	if (err == -ENOBUFS && !inet->recv_errors) {
		// Intended: a full device queue is not the sender's failure without IP_RECVERR.
		udp_stats_inc(net, UDP_MIB_SNDBUFERRORS, udp_is_lite(sk));
		return 0;
	}
	if (!err)
		udp_stats_inc(net, UDP_MIB_OUTDATAGRAMS, udp_is_lite(sk));
	return err;
}

int
udplite_copy_fragment(void *from, char *to, int offset, int len, int, sk_buff *)
{
	return memcpy_fromiovecend(to, static_cast<const iovec *>(from), size_t(offset), size_t(len));
}

struct udp_destination {
	u32 daddr;
	u16 dport;
	bool connected;
};

int
udp_destination_of(sock *sk, msghdr *msg, udp_destination *d)
{
	if (msg->msg_name) {
		const auto *sin = static_cast<const sockaddr_in *>(msg->msg_name);
		if (msg->msg_namelen < int(sizeof(*sin)))
			return -EINVAL;
		if (sin->sin_family != AF_INET && sin->sin_family != AF_UNSPEC)
			return -EAFNOSUPPORT;
		memcpy(&d->daddr, sin->sin_addr, 4);
		d->dport = sin->sin_port;
		if (!d->dport)
			return -EINVAL;
		d->connected = false;
		return 0;
	}
	if (sk->common.state != TCP_ESTABLISHED)
		return -EDESTADDRREQ;
	d->daddr = sk->common.daddr;
	d->dport = sk->common.dport;
	d->connected = true;
	return 0;
}

// Appends to the pending datagram under the socket lock (held): the call's result.
int
udp_append_locked(sock *sk, flow_key *fl, msghdr *msg, int len, int transhdrlen,
		  ipv4_send_params *params, ipv4_route **rtp, unsigned flags, bool corking)
{
	udp_state *up = udp_sk(sk);
	up->pending_len = u16(up->pending_len + len);
	const ip_getfrag_fn getfrag = udp_is_lite(sk) ? udplite_copy_fragment : ip_generic_getfrag;
	int err = ipv4_append_data(sk, fl, getfrag, msg->msg_iov, len, transhdrlen, params, rtp,
				   corking ? flags | MSG_MORE : flags);
	if (err)
		udp_flush_pending_frames(sk);
	else if (!corking)
		err = udp_push_pending_frames(sk);
	else if (skb_queue_empty(&sk->write_queue))
		up->pending = 0;
	return err;
}

int
udp_send_result(sock *sk, int err, size_t len)
{
	if (!err)
		return int(len);
	if (err == -ENOBUFS ||
	    (sk->sk_socket && socket_test_flag(sk->sk_socket, SOCKET_NOSPACE)))
		udp_stats_inc(udp_sock_net(sk), UDP_MIB_SNDBUFERRORS, udp_is_lite(sk));
	return err;
}

// A corked datagram takes the call's data when one is pending: true with *result the
// call's result, false when nothing is pending.
bool
append_to_pending(sock *sk, msghdr *msg, size_t len, unsigned flags, bool corking,
		  int *result)
{
	udp_state *up = udp_sk(sk);
	if (!up->pending)
		return false;
	lock_sock(sk);
	if (!up->pending) {
		release_sock(sk);
		return false;
	}
	int err = -EINVAL;
	if (up->pending == AF_INET)
		err = udp_append_locked(sk, &inet_sk(sk)->cork_state.fl, msg, int(len), 0, nullptr,
					nullptr, flags, corking);
	release_sock(sk);
	*result = udp_send_result(sk, err, len);
	return true;
}

// The send's parameters: the bound source and device, the control messages' and else the
// socket's own IP options (a copy the caller frees when *free_opt). 0 or the control
// messages' error.
int
send_params_of(sock *sk, msghdr *msg, ipv4_send_params *params, udp_destination *d,
	       bool *free_opt)
{
	inet_sock *inet = inet_sk(sk);
	*params = {};
	params->addr = inet->source_addr;
	params->oif = sk->common.bound_dev_if;
	params->tos = -1;
	__sock_tx_timestamp(sk, &params->tx_flags);
	*free_opt = false;
	if (msg->msg_controllen) {
		if (int err = ip_cmsg_parse_send(udp_sock_net(sk), msg, params,
						 sk->common.family != AF_INET))
			return err;
		*free_opt = params->opt != nullptr;
		d->connected = false;
	}
	if (!params->opt) {
		rcu_read_lock();
		if (ip_options_holder *own = rcu_dereference(inet->options)) {
			params->opt = ip_options_alloc_record(own->opt.optlen);
			if (params->opt) {
				memcpy(&params->opt->opt, &own->opt,
				       sizeof(own->opt) + own->opt.optlen);
				*free_opt = true;
			}
		}
		rcu_read_unlock();
	}
	return 0;
}

// The flow of the datagram to d from *saddr by way of faddr (the first hop of a source
// route), with the TOS, device and multicast choices of the socket and the call, which the
// device and source of params and *saddr take too.
void
flow_of(sock *sk, ipv4_send_params *params, udp_destination *d, u32 *saddr, u32 faddr,
	unsigned flags, flow_key *fl)
{
	inet_sock *inet = inet_sk(sk);
	u8 tos = u8((params->tos >= 0 ? params->tos : inet->type_of_service) & 0x1e);
	if (sock_flag(sk, SOCK_LOCALROUTE) || (flags & MSG_DONTROUTE) ||
	    (params->opt && params->opt->opt.is_strictroute)) {
		tos |= RTO_ONLINK;
		d->connected = false;
	}
	if (ipv4_is_multicast(d->daddr)) {
		if (!params->oif)
			params->oif = inet->multicast_ifindex;
		if (!*saddr)
			*saddr = inet->multicast_source;
		d->connected = false;
	} else if (!params->oif) {
		params->oif = inet->unicast_ifindex;
	}
	// An IPv4 key is read only as far as its IPv4 member: clearing the rest would be a
	// call for every datagram.
	flow_key_ipv4_clear(fl);
	fl->common.oif = params->oif;
	fl->common.iif = LOOPBACK_IFINDEX;
	fl->common.mark = sk->mark;
	fl->common.tos = tos;
	fl->common.proto = u8(sk->protocol);
	fl->common.flags =
		inet->transparent_proxy || inet->header_included ? FLOWI_FLAG_ANYSRC : 0;
	fl->u.ip4.daddr = faddr;
	fl->u.ip4.saddr = *saddr;
	fl->u.ip4.transport.ports.dport = d->dport;
	fl->u.ip4.transport.ports.sport = inet->source_port;
}

// The route of fl: the socket's cached one for a connected send (the flow then gets the
// bound source), else a lookup, cached when connected. The route, held, or an error
// pointer (-EACCES for a broadcast without SO_BROADCAST).
ipv4_route *
route_of(sock *sk, flow_key *fl, const udp_destination *d, u32 saddr)
{
	if (d->connected) {
		if (dst *cached = inet_sk_route_check(sk)) {
			dst_hold(cached);
			fl->u.ip4.saddr = saddr ? saddr : inet_sk(sk)->source_addr;
			return reinterpret_cast<ipv4_route *>(cached);
		}
	}
	ipv4_route *rt = ip_route_output_flow(udp_sock_net(sk), fl, sk);
	if (IS_ERR(rt)) {
		if (PTR_ERR(rt) == -ENETUNREACH)
			ip_stats_inc(udp_sock_net(sk), IPSTATS_MIB_OUTNOROUTES);
		return rt;
	}
	if ((rt->route_flags & RTCF_BROADCAST) && !sock_flag(sk, SOCK_BROADCAST)) {
		dst_release(&rt->entry);
		return static_cast<ipv4_route *>(ERR_PTR(-EACCES));
	}
	if (d->connected) {
		dst_hold(&rt->entry);
		inet_sk_route_set(sk, &rt->entry);
	}
	return rt;
}

// The datagram of ulen bytes sent by rt at once, or (corking) begun as the pending one:
// 0 or an error. *rt is what the caller still holds.
int
send_or_cork(sock *sk, flow_key *fl, msghdr *msg, int ulen, ipv4_send_params *params,
	     ipv4_route **rt, unsigned flags, bool corking)
{
	if (!corking) {
		sk_buff *skb = ipv4_make_datagram(
			sk, fl, udp_is_lite(sk) ? udplite_copy_fragment : ip_generic_getfrag,
			msg->msg_iov, ulen, sizeof(udphdr), params, rt, flags);
		if (IS_ERR(skb))
			return int(PTR_ERR(skb));
		return skb ? udp_send_datagram(skb, fl) : 0;
	}
	udp_state *up = udp_sk(sk);
	lock_sock(sk);
	if (up->pending) {
		release_sock(sk);
		printk(KERN_DEBUG "UDP: cork app bug 2\n");
		return -EINVAL;
	}
	flow_key *cork_fl = &inet_sk(sk)->cork_state.fl;
	*cork_fl = *fl;
	up->pending = AF_INET;
	const int err = udp_append_locked(sk, cork_fl, msg, ulen, sizeof(udphdr), params, rt,
					  flags, corking);
	release_sock(sk);
	return err;
}

// The send once the destination and parameters are known: 0 or an error.
int
send_to(sock *sk, msghdr *msg, size_t len, udp_destination *d, ipv4_send_params *params,
	unsigned flags, bool corking)
{
	u32 saddr = params->addr;
	params->addr = d->daddr;
	u32 faddr = d->daddr;
	if (params->opt && params->opt->opt.srr) {
		if (!d->daddr)
			return -EINVAL;
		faddr = params->opt->opt.faddr;
		d->connected = false;
	}
	flow_key fl;
	flow_of(sk, params, d, &saddr, faddr, flags, &fl);
	ipv4_route *rt = route_of(sk, &fl, d, saddr);
	if (IS_ERR(rt))
		return int(PTR_ERR(rt));
	if (flags & MSG_CONFIRM)
		rt->entry.confirm_pending = 1;
	int err = 0;
	if (!(flags & MSG_PROBE) || len) {
		if (!d->daddr)
			d->daddr = fl.u.ip4.daddr;
		fl.u.ip4.daddr = d->daddr;
		err = send_or_cork(sk, &fl, msg, int(len + sizeof(udphdr)), params, &rt, flags,
				   corking);
	}
	if (rt)
		dst_release(&rt->entry);
	return err;
}

} // namespace

int
udp_sendmsg(kiocb *, sock *sk, msghdr *msg, size_t len)
{
	const unsigned flags = msg->msg_flags;
	const bool corking = udp_sk(sk)->corkflag || (flags & MSG_MORE);
	if (len > 0xffff)
		return -EMSGSIZE;
	if (flags & MSG_OOB)
		return -EOPNOTSUPP;
	int result;
	if (append_to_pending(sk, msg, len, flags, corking, &result))
		return result;
	udp_destination d;
	if (int err = udp_destination_of(sk, msg, &d))
		return err;
	ipv4_send_params params;
	bool free_opt;
	int err = send_params_of(sk, msg, &params, &d, &free_opt);
	if (err)
		return err;
	err = send_to(sk, msg, len, &d, &params, flags, corking);
	if (free_opt)
		ip_options_free_record(params.opt);
	return udp_send_result(sk, err, len);
}

int
udp_send_page(sock *sk, page *pg, int offset, size_t size, int flags)
{
	udp_state *up = udp_sk(sk);
	if (unsigned(flags) & MSG_SENDPAGE_NOTLAST)
		flags |= int(MSG_MORE);
	if (!up->pending) {
		msghdr msg = {};
		msg.msg_flags = unsigned(flags) | MSG_MORE;
		const int ret = udp_sendmsg(nullptr, sk, &msg, 0);
		if (ret < 0)
			return ret;
	}
	lock_sock(sk);
	if (!up->pending) {
		release_sock(sk);
		printk(KERN_DEBUG "UDP: udp cork app bug 3\n");
		return -EINVAL;
	}
	int ret = ipv4_append_page(sk, &inet_sk(sk)->cork_state.fl, pg, offset, int(size),
				   unsigned(flags));
	if (ret == -EOPNOTSUPP) {
		release_sock(sk);
		return int(sock_no_sendpage(sk->sk_socket, pg, offset, size, flags));
	}
	if (ret < 0) {
		udp_flush_pending_frames(sk);
		release_sock(sk);
		return ret;
	}
	up->pending_len = u16(up->pending_len + size);
	ret = int(size);
	if (!up->corkflag && !(unsigned(flags) & MSG_MORE)) {
		const int err = udp_push_pending_frames(sk);
		if (err)
			ret = err;
	}
	release_sock(sk);
	return ret;
}

int
udp_push_pending_frames(sock *sk)
{
	udp_state *up = udp_sk(sk);
	inet_sock *inet = inet_sk(sk);
	int err = 0;
	sk_buff *skb = ipv4_build_datagram(sk, &inet->cork_state.fl, &sk->write_queue,
					   &inet->cork_state.base);
	if (skb)
		err = udp_send_datagram(skb, &inet->cork_state.fl);
	up->pending_len = 0;
	up->pending = 0;
	return err;
}

void
udp_flush_pending_frames(sock *sk)
{
	udp_state *up = udp_sk(sk);
	if (!up->pending)
		return;
	up->pending_len = 0;
	up->pending = 0;
	ipv4_flush_pending(sk);
}

} // namespace kernel
