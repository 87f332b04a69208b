// ICMPv6 errors about TCP segments we sent: the quoted segment finds its sock and must lie
// in the unacknowledged window; then Packet Too Big lowers the path MTU, a redirect goes
// to the cached route, and anything else drops a pending request, aborts a handshake or
// becomes the sock's (soft) error.
//
// Softirq context; a sock owned by its user gets only the soft error, or its MTU work
// deferred to release.
#include <kernel/errno.h>
#include <kernel/net/core/dst.h>
#include <kernel/net/tcp/inet_connection_sock.h>
#include <kernel/net/tcp/inet_hashtables.h>
#include <kernel/net/tcp/inet_timewait_sock.h>
#include <kernel/net/ipv4/ipv4_mib.h>
#include <kernel/net/ipv6/ipv6.h>
#include <kernel/net/ipv6/ipv6_device.h>
#include <kernel/net/ipv6/ipv6_icmp.h>
#include <kernel/net/ipv6/ipv6_mib.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/tcp/request_sock.h>
#include <kernel/net/tcp/tcp.h>
#include <kernel/net/tcp/tcp_ipv4.h>
#include <kernel/printk/printk.h>
#include <asm/bitops.h>
#include <lib/byteorder.h>

#include "../../tcp/family/tcp_error_common.h"
#include "../../tcp/output/tcp_output.h"
#include "../../tcp/recovery/tcp_recovery.h"
#include "tcp6_internal.h"

namespace kernel {

namespace {

void
mtu_needed(sock *sk, u32 info) REQUIRES(bh_off)
{
	const u8 mode = inet6_sk(sk)->pmtudisc;
	if (tcp_state(sk) == TCP_LISTEN || mode == IPV6_PMTUDISC_INTERFACE ||
	    mode == IPV6_PMTUDISC_OMIT)
		return;
	tcp_error_mtu_needed(sk, info, tcp6_path_mtu_reduced);
}

void
listener_error(sock *sk, const ipv6hdr *hdr, const tcphdr *th, u32 seq, int iif) REQUIRES(bh_off)
{
	if (!sock_claim_bh(sk))
		return;
	request_sock **prev = nullptr;
	request_sock *req = inet6_csk_search_req(sk, &prev, th->dest, &hdr->daddr, &hdr->saddr, iif);
	tcp_error_drop_request(sk, req, prev, seq);
	sock_unclaim_bh(sk);
}

} // namespace

void
tcp6_icmp_error(sk_buff *skb, void *, u8 type, u8 code, int offset, u32 info) REQUIRES(bh_off)
{
	net_namespace *net = &init_net;
	const auto *hdr = reinterpret_cast<const ipv6hdr *>(skb->data);
	const auto *th = reinterpret_cast<const tcphdr *>(skb->data + offset);
	const int iif = skb->dev ? skb->dev->ifindex : 0;
	sock *sk = inet6_lookup(net, &tcp_hashinfo, &hdr->daddr, th->dest, &hdr->saddr,
				th->source, iif);
	if (!sk) {
		icmp6_stats_inc(net, skb->dev ? __in6_dev_get(skb->dev) : nullptr,
				ICMP6_MIB_INERRORS);
		return;
	}
	if (tcp_state(sk) == TCP_TIME_WAIT) {
		inet_twsk_put(inet_twsk(sk));
		return;
	}
	const u32 seq = be32_to_cpu(th->seq);
	if (sock_owned_by_user(sk) && type != ICMPV6_PKT_TOOBIG)
		net_ext_stats_inc(net, NET_EXT_TCP_LOCKED_ICMP_DROPS);
	if (tcp_state(sk) == TCP_CLOSE)
		goto out;
	if (hdr->hop_limit < inet6_sk(sk)->min_hopcount) {
		net_ext_stats_inc(net, NET_EXT_TCP_MIN_TTL_DROP);
		goto out;
	}
	if (!tcp_error_in_window(net, sk, seq))
		goto out;
	if (type == ICMPV6_REDIRECT) {
		dst *route = sk->dst_cache;
		if (route && route->ops->check(route, inet6_sk(sk)->dst_cookie) &&
		    route->ops->redirect)
			route->ops->redirect(route, sk, skb);
		goto out;
	}
	if (type == ICMPV6_PKT_TOOBIG) {
		mtu_needed(sk, info);
		goto out;
	}
	{
		int err = 0;
		(void)icmpv6_err_convert(type, code, &err);
		if (tcp_state(sk) == TCP_LISTEN)
			listener_error(sk, hdr, th, seq, iif);
		else if (err)
			tcp_error_report(sk, err, inet6_sk(sk)->recverr);
	}
out:
	sock_put(sk);
}

void
tcp6_path_mtu_reduced(sock *sk) REQUIRES(sk->lock)
{
	if (tcp_state(sk) == TCP_LISTEN || tcp_state(sk) == TCP_CLOSE)
		return;
	dst *route = inet6_csk_update_pmtu(sk, tcp_sk(sk)->pending_mtu);
	if (!route)
		return;
	const u32 route_mtu = route->ops->mtu(route);
	if (inet_csk(sk)->path_mtu_seen > route_mtu) {
		tcp_sync_mss(sk, route_mtu);
		tcp_simple_retransmit(sk);
	}
}

} // namespace kernel
