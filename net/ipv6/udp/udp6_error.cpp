// ICMPv6 errors about UDP and UDP-Lite datagrams sent here: the sending sock is found with
// the quoted addresses and ports reversed; Packet Too Big updates its path MTU, a redirect
// its route, and other errors become the sock's error when it is connected or asked for
// errors.
#include <kernel/net/ipv6/ip6_route.h>
#include <kernel/net/ipv6/ipv6.h>
#include <kernel/net/ipv6/ipv6_datagram.h>
#include <kernel/net/ipv6/ipv6_device.h>
#include <kernel/net/ipv6/ipv6_icmp.h>
#include <kernel/net/ipv6/ipv6_mib.h>
#include <kernel/net/ipv6/ipv6_sock.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/core/skbuff.h>
#include <kernel/net/core/sock.h>
#include <kernel/net/tcp/tcp_states.h>
#include <uapi/net/udp.h>

#include "udp6_internal.h"

namespace kernel {

namespace {

bool
pmtu_updates(const sock *sk)
{
	const u8 mode = inet6_sk(sk)->pmtudisc;
	return mode != IPV6_PMTUDISC_INTERFACE && mode != IPV6_PMTUDISC_OMIT;
}

void
udp6_error_to_sock(sk_buff *skb, sock *sk, u8 type, u8 code, int offset, u32 info)
{
	const ipv6_sock_state *np = inet6_sk(sk);
	if (type == ICMPV6_PKT_TOOBIG && pmtu_updates(sk))
		ip6_sk_update_pmtu(skb, sk, info);
	if (type == ICMPV6_REDIRECT) {
		ip6_sk_redirect(skb, sk);
		return;
	}
	int err = 0;
	const bool fatal = icmpv6_err_convert(type, code, &err);
	if (!fatal && !np->recverr)
		return;
	if (sk->common.state != TCP_ESTABLISHED && !np->recverr)
		return;
	if (np->recverr) {
		const auto *uh = reinterpret_cast<const udphdr *>(skb->data + offset);
		ipv6_icmp_error_queue(sk, skb, err, uh->dest, info,
				      const_cast<u8 *>(reinterpret_cast<const u8 *>(uh + 1)));
	}
	sk->err = err;
	sk->error_report(sk);
}

} // namespace

void
udp6_icmp_error_common(sk_buff *skb, u8 type, u8 code, int offset, u32 info,
		       udp_hash_table *table)
{
	const auto *hdr = reinterpret_cast<const ipv6hdr *>(skb->data);
	const auto *uh = reinterpret_cast<const udphdr *>(skb->data + offset);
	net_namespace *net = dev_net(skb->dev);
	sock *sk = __udp6_lib_lookup(net, &hdr->daddr, uh->dest, &hdr->saddr, uh->source,
				     skb->dev->ifindex, table);
	if (!sk) {
		icmp6_stats_inc(net, __in6_dev_get(skb->dev), ICMP6_MIB_INERRORS);
		return;
	}
	udp6_error_to_sock(skb, sk, type, code, offset, info);
	sock_put(sk);
}

} // namespace kernel
