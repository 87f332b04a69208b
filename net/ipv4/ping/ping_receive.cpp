// What ping socks receive: the Echo Replies that carry their identifier, queued from the
// ICMP header on, and the ICMP errors that quote one of their Echo Requests.
//
// ping_rcv and ping_err run in the receive softirq; the receive call sleeps in the
// datagram layer.
#include <kernel/errno.h>
#include <kernel/mm/gfp.h>
#include <kernel/net/core/datagram.h>
#include <kernel/net/ipv4/icmp.h>
#include <kernel/net/inet/inet_sock.h>
#include <kernel/net/ipv4/ip.h>
#include <kernel/net/ipv4/ip_sockopt.h>
#include <kernel/net/ipv6/ipv6.h>
#include <kernel/net/ipv6/ipv6_datagram.h>
#include <kernel/net/ipv6/ipv6_sock.h>
#include <kernel/net/ipv4/ping.h>
#include <kernel/net/ipv4/route.h>
#include <kernel/net/core/sock.h>
#include <kernel/net/core/sock_mem.h>
#include <kernel/net/core/sock_options.h>
#include <kernel/net/core/socket.h>
#include <lib/byteorder.h>
#include <lib/string.h>
#include <uapi/net/icmp.h>
#include <uapi/net/if_ether.h>
#include <uapi/net/in.h>
#include <uapi/net/sockaddr.h>
#include <uapi/net/socket.h>

#include "ping_internal.h"

namespace kernel {

namespace {

// The error an ICMP message means for a ping sock, whether it is hard, and whether the
// sock hears of it at all.
struct ping_error {
	int error;
	bool fatal;
	bool report;
};

ping_error
ping_error_of(sk_buff *skb, sock *sk, int type, int code, u32 info)
{
	switch (type) {
	case ICMP_DEST_UNREACH:
		if (code == ICMP_FRAG_NEEDED) {
			ipv4_sk_update_pmtu(skb, sk, info);
			if (inet_sk(sk)->pmtu_mode == IP_PMTUDISC_DONT)
				return {0, false, false};
			return {EMSGSIZE, true, true};
		}
		if (code > NR_ICMP_UNREACH)
			return {EHOSTUNREACH, false, true};
		return {icmp_err_convert[code].error, icmp_err_convert[code].fatal, true};
	case ICMP_SOURCE_QUENCH:
		return {EREMOTEIO, false, true};
	case ICMP_REDIRECT:
		ipv4_sk_redirect(skb, sk);
		return {EREMOTEIO, false, true};
	case ICMP_PARAMETERPROB:
		return {EPROTO, true, true};
	default:
		return {EHOSTUNREACH, false, true};
	}
}

// The sender of an Echo Reply to an IPv6 sock: its address, scoped to the arrival device
// when it needs one.
void
ping6_source_name(msghdr *msg, sk_buff *skb, int *addr_len)
{
	auto *sin6 = static_cast<sockaddr_in6 *>(msg->msg_name);
	if (!sin6)
		return;
	memset(sin6, 0, sizeof(*sin6));
	sin6->sin6_family = AF_INET6;
	const ipv6hdr *hdr = ipv6_hdr(skb);
	memcpy(sin6->sin6_addr, &hdr->saddr, 16);
	if (ipv6_addr_needs_scope(&hdr->saddr))
		sin6->sin6_scope_id = u32(IP6CB(skb)->iif);
	*addr_len = sizeof(*sin6);
}

} // namespace

int
ping_queue_rcv_skb(sock *sk, sk_buff *skb)
{
	if (sock_queue_rcv_skb(sk, skb) < 0) {
		kfree_skb(skb);
		return -1;
	}
	return 0;
}

void
ping_rcv(sk_buff *skb)
{
	skb_push(skb, sizeof(icmphdr));
	const u16 identifier = be16_to_cpu(icmp_hdr(skb)->un.echo.id);
	if (sock *sk = ping_find_socket(skb, identifier)) {
		if (sk_buff *clone = skb_clone(skb, GFP_ATOMIC))
			(void)ping_queue_rcv_skb(sk, clone);
		sock_put(sk);
	}
	skb_pull(skb, sizeof(icmphdr));
}

namespace {

// An ICMPv6 error quoting one of an IPv6 ping sock's Echo Requests.
void
ping6_err(sk_buff *skb, int offset, u32 info)
{
	const auto *quoted = reinterpret_cast<const icmphdr *>(skb->data + offset);
	if (quoted->type != 128 || quoted->code)
		return;
	sock *sk = ping_find_socket(skb, be16_to_cpu(quoted->un.echo.id));
	if (!sk)
		return;
	const icmphdr *icmph = icmp_hdr(skb);
	int err = 0;
	const bool fatal = pingv6_ops.err_convert(icmph->type, icmph->code, &err) > 0;
	if (inet6_sk(sk)->recverr) {
		pingv6_ops.error_queue(sk, skb, err, 0, info, skb->data + offset);
		sk->err = err;
		sk->error_report(sk);
	} else if (fatal && sk->common.state == TCP_ESTABLISHED) {
		sk->err = err;
		sk->error_report(sk);
	}
	sock_put(sk);
}

} // namespace

void
ping_err(sk_buff *skb, int offset, u32 info)
{
	if (skb->protocol == cpu_to_be16(ETH_P_IPV6)) {
		ping6_err(skb, offset, info);
		return;
	}
	const auto *quoted = reinterpret_cast<const icmphdr *>(skb->data + offset);
	if (quoted->type != ICMP_ECHO || quoted->code)
		return;
	sock *sk = ping_find_socket(skb, be16_to_cpu(quoted->un.echo.id));
	if (!sk)
		return;
	const icmphdr *icmph = icmp_hdr(skb);
	const ping_error err = ping_error_of(skb, sk, icmph->type, icmph->code, info);
	inet_sock *inet = inet_sk(sk);
	if (err.report) {
		if (inet->recv_errors) {
			ip_queue_icmp_error(sk, skb, err.error, 0, info,
					    skb->data + offset);
			sk->err = err.error;
			sk->error_report(sk);
		} else if (err.fatal && sk->common.state == TCP_ESTABLISHED) {
			sk->err = err.error;
			sk->error_report(sk);
		}
	}
	sock_put(sk);
}

int
ping_recvmsg(kiocb *, sock *sk, msghdr *msg, size_t len, int noblock, int flags,
	     int *addr_len)
{
	if (flags & MSG_OOB)
		return -EOPNOTSUPP;
	const bool ipv6 = sk->common.family == AF_INET6;
	if (flags & MSG_ERRQUEUE)
		return ipv6 ? pingv6_ops.recv_error(sk, msg, int(len), addr_len)
			    : ip_read_error_queue(sk, msg, int(len), addr_len);
	int err;
	sk_buff *skb = skb_recv_datagram(sk, unsigned(flags), noblock, &err);
	if (!skb)
		return err;
	size_t copied = skb->len;
	if (copied > len) {
		msg->msg_flags |= MSG_TRUNC;
		copied = len;
	}
	err = skb_copy_datagram_iovec(skb, 0, msg->msg_iov, int(copied));
	if (!err) {
		sock_recv_timestamp(msg, sk, skb);
		if (sock_flag(sk, SOCK_WIFI_STATUS))
			__sock_recv_wifi_status(msg, sk, skb);
		if (ipv6) {
			ping6_source_name(msg, skb, addr_len);
			if (inet6_sk(sk)->rxopt) {
				pingv6_ops.recv_ctl_common(sk, msg, skb);
				pingv6_ops.recv_ctl_specific(sk, msg, skb);
			}
		} else {
			ip_recv_source_name(msg, skb, 0, addr_len);
			if (inet_sk(sk)->control_flags)
				ip_cmsg_recv(msg, skb);
		}
	}
	skb_free_datagram(sk, skb);
	return err ? err : int(copied);
}

} // namespace kernel
