// The send call of ping socks: the user's 8-byte Echo header is checked and taken from the
// message, the datagram is built behind it with a running checksum of the data, and the
// kernel writes its own identifier and the checksum into the header at the push.
//
// The build runs under the socket lock.
#include <kernel/checksum.h>
#include <kernel/errno.h>
#include <kernel/locking/rcupdate.h>
#include <kernel/net/core/datagram.h>
#include <kernel/net/core/dst.h>
#include <kernel/net/ipv4/icmp.h>
#include <kernel/net/inet/inet_sock.h>
#include <kernel/net/ipv4/ip.h>
#include <kernel/net/ipv4/ip_cork.h>
#include <kernel/net/ipv4/ip_sockopt.h>
#include <kernel/net/ipv4/ipv4_mib.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/ipv4/ping.h>
#include <kernel/net/ipv4/route.h>
#include <kernel/net/core/skb_hooks.h>
#include <kernel/net/core/skb_queue.h>
#include <kernel/net/core/sock.h>
#include <kernel/net/core/sock_options.h>
#include <kernel/net/core/socket.h>
#include <lib/err.h>
#include <lib/iovec.h>
#include <lib/string.h>
#include <uapi/net/icmp.h>
#include <uapi/net/in.h>
#include <uapi/netlink/rtnetlink.h>
#include <uapi/net/sockaddr.h>
#include <uapi/net/socket.h>

#include "ping_internal.h"

namespace kernel {

namespace {

int
ping_push_pending(sock *sk, ping_fake_header *pfh, flow_key *fl)
{
	sk_buff *skb = skb_peek(&sk->write_queue);
	if (!skb)
		return 0;
	pfh->wcheck = csum_partial(&pfh->icmph, sizeof(icmphdr), pfh->wcheck);
	pfh->icmph.checksum = csum_fold(pfh->wcheck);
	memcpy(icmp_hdr(skb), &pfh->icmph, sizeof(icmphdr));
	skb->ip_summed = CSUM_NONE;
	return ipv4_push_pending(sk, fl);
}

// The destination from the address or the connected peer: 0 or a negative error.
int
ping_destination(sock *sk, const msghdr *msg, u32 *daddr)
{
	if (!msg->msg_namelen) {
		if (sk->common.state != TCP_ESTABLISHED)
			return -EDESTADDRREQ;
		*daddr = sk->common.daddr;
		return 0;
	}
	if (msg->msg_namelen < int(sizeof(sockaddr_in)))
		return -EINVAL;
	const auto *sin = static_cast<const sockaddr_in *>(msg->msg_name);
	if (sin->sin_family != AF_INET)
		return -EAFNOSUPPORT;
	memcpy(daddr, sin->sin_addr, 4);
	return 0;
}

// The send's parameters and options, the private copy of the socket's options in
// private_options when no control message gave any. 0 or a negative error.
struct ping_send_target {
	ipv4_send_params params;
	ip_options_data private_options;
	bool free_options;
};

int
ping_parameters(sock *sk, msghdr *msg, ping_send_target *t)
{
	inet_sock *inet = inet_sk(sk);
	t->params.addr = inet->source_addr;
	t->params.oif = sk->common.bound_dev_if;
	t->params.tos = -1;
	__sock_tx_timestamp(sk, &t->params.tx_flags);
	if (msg->msg_controllen) {
		const int err = ip_cmsg_parse_send(&init_net, msg, &t->params, false);
		if (err)
			return err;
		t->free_options = t->params.opt != nullptr;
	}
	if (t->params.opt)
		return 0;
	rcu_read_lock();
	if (const ip_options_holder *holder = rcu_dereference(inet->options)) {
		memcpy(&t->private_options, &holder->opt,
		       sizeof(ip_option_info) + holder->opt.optlen);
		t->params.opt = reinterpret_cast<ip_options_holder *>(
			reinterpret_cast<u8 *>(&t->private_options) -
			__builtin_offsetof(ip_options_holder, opt));
	}
	rcu_read_unlock();
	return 0;
}

// The route of the send: the route, or an error pointer.
ipv4_route *
ping_route(sock *sk, ping_send_target *t, u32 daddr, unsigned flags, flow_key *fl)
{
	inet_sock *inet = inet_sk(sk);
	const ip_option_info *opt = t->params.opt ? &t->params.opt->opt : nullptr;
	u32 faddr = daddr;
	if (opt && opt->srr) {
		if (!daddr)
			return static_cast<ipv4_route *>(ERR_PTR(-EINVAL));
		faddr = opt->faddr;
	}
	const u8 tos = u8(t->params.tos >= 0 ? t->params.tos : inet->type_of_service);
	t->params.tos = tos;
	const bool onlink = sock_flag(sk, SOCK_LOCALROUTE) || (flags & MSG_DONTROUTE) ||
			    (opt && opt->is_strictroute);
	if (ipv4_is_multicast(daddr)) {
		if (!t->params.oif)
			t->params.oif = inet->multicast_ifindex;
		if (!t->params.addr)
			t->params.addr = inet->multicast_source;
	} else if (!t->params.oif) {
		t->params.oif = inet->unicast_ifindex;
	}
	*fl = {};
	fl->common.oif = t->params.oif;
	fl->common.iif = 1;	// the loopback device
	fl->common.mark = sk->mark;
	fl->common.tos = u8((tos & 0x1e) | (onlink ? RTO_ONLINK : 0));
	fl->common.scope = RT_SCOPE_UNIVERSE;
	fl->common.proto = u8(sk->protocol);
	if (inet->transparent_proxy || inet->header_included)
		fl->common.flags = FLOWI_FLAG_ANYSRC;
	fl->u.ip4.daddr = faddr;
	fl->u.ip4.saddr = t->params.addr;
	ipv4_route *rt = ip_route_output_flow(&init_net, fl, sk);
	if (IS_ERR(rt)) {
		if (PTR_ERR(rt) == -ENETUNREACH)
			ip_stats_inc(&init_net, IPSTATS_MIB_OUTNOROUTES);
		return rt;
	}
	if ((rt->route_flags & RTCF_BROADCAST) && !sock_flag(sk, SOCK_BROADCAST)) {
		dst_release(&rt->entry);
		return static_cast<ipv4_route *>(ERR_PTR(-EACCES));
	}
	return rt;
}

int
ping_build_and_push(sock *sk, flow_key *fl, ping_fake_header *pfh, size_t len,
		    ping_send_target *t, ipv4_route **rtp, unsigned flags)
{
	sock_guard guard(sk);
	int err = ipv4_append_data(sk, fl, ping_getfrag, pfh, int(len), 0, &t->params, rtp,
				   flags);
	if (err)
		ipv4_flush_pending(sk);
	else
		err = ping_push_pending(sk, pfh, fl);
	return err;
}

} // namespace

// The first fragment carries the 8 header bytes, written at the push; the data start
// behind them, so later fragments take theirs at their offset less 8.
int
ping_getfrag(void *from, char *to, int offset, int fraglen, int, sk_buff *)
{
	auto *pfh = static_cast<ping_fake_header *>(from);
	constexpr int header = sizeof(icmphdr);
	if (!offset)
		return csum_partial_copy_fromiovecend(reinterpret_cast<u8 *>(to) + header,
						      pfh->iov, 0, unsigned(fraglen - header),
						      &pfh->wcheck)
			       ? -EFAULT
			       : 0;
	return csum_partial_copy_fromiovecend(reinterpret_cast<u8 *>(to), pfh->iov,
					      offset - header, unsigned(fraglen), &pfh->wcheck)
		       ? -EFAULT
		       : 0;
}

int
ping_common_sendmsg(int family, msghdr *msg, size_t len, void *user_icmph, size_t icmph_len)
{
	if (len > 0xffff)
		return -EMSGSIZE;
	if (msg->msg_flags & MSG_OOB)
		return -EOPNOTSUPP;
	// Shorter than the Echo header there is nothing to check or send.
	if (len < icmph_len)
		return -EINVAL;
	if (memcpy_fromiovec(user_icmph, msg->msg_iov, icmph_len))
		return -EFAULT;
	const auto *icmph = static_cast<const icmphdr *>(user_icmph);
	// Echo Request is type 8 in ICMP and 128 in ICMPv6; both headers begin alike.
	const u8 echo = family == AF_INET6 ? 128 : ICMP_ECHO;
	if ((family != AF_INET && family != AF_INET6) || icmph->type != echo || icmph->code)
		return -EINVAL;
	return 0;
}

int
ping4_send_request(kiocb *, sock *sk, msghdr *msg, size_t len)
{
	ping_fake_header pfh = {};
	int err = ping_common_sendmsg(AF_INET, msg, len, &pfh.icmph, sizeof(pfh.icmph));
	if (err)
		return err;
	u32 daddr;
	err = ping_destination(sk, msg, &daddr);
	if (err)
		return err;
	ping_send_target t = {};
	flow_key fl;
	ipv4_route *rt = nullptr;
	const unsigned flags = msg->msg_flags;
	const u8 type = pfh.icmph.type;
	err = ping_parameters(sk, msg, &t);
	if (err)
		goto out;
	rt = ping_route(sk, &t, daddr, flags, &fl);
	if (IS_ERR(rt)) {
		err = int(PTR_ERR(rt));
		rt = nullptr;
		goto out;
	}
	if (flags & MSG_CONFIRM)
		rt->entry.confirm_pending = 1;
	if ((flags & MSG_PROBE) && !len)
		goto out;
	if (!t.params.addr)
		t.params.addr = fl.u.ip4.daddr;
	pfh.icmph.checksum = 0;
	pfh.icmph.un.echo.id = inet_sk(sk)->source_port;
	pfh.iov = msg->msg_iov;
	err = ping_build_and_push(sk, &fl, &pfh, len, &t, &rt, flags);
out:
	if (rt)
		dst_release(&rt->entry);
	if (t.free_options)
		ip_options_free_record(t.params.opt);
	if (err)
		return err;
	icmp_count_output(&init_net, type);
	return int(len);
}

} // namespace kernel
