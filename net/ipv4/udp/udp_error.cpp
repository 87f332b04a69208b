// ICMP errors about datagrams a UDP or UDP-Lite sock sent: the sender is found by the
// quoted header, path-MTU and redirect news go to the route layer, and the error reaches
// the sock as its pending error and, with IP_RECVERR, as an error-queue record.
#include <kernel/errno.h>
#include <kernel/net/ipv4/icmp.h>
#include <kernel/net/ipv4/ip.h>
#include <kernel/net/ipv4/ip_sockopt.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/ipv4/route.h>
#include <kernel/net/tcp/tcp_states.h>
#include <kernel/net/udp/udp.h>

#include "../../udp/udp_internal.h"

namespace kernel {

namespace {

struct udp_icmp_verdict {
	int err;	// 0: nothing for the sock
	bool hard;
};

udp_icmp_verdict
udp_icmp_classify(sk_buff *skb, sock *sk, u32 info)
{
	const icmphdr *ih = icmp_hdr(skb);
	switch (ih->type) {
	case ICMP_DEST_UNREACH:
		if (ih->code == ICMP_FRAG_NEEDED) {
			ipv4_sk_update_pmtu(skb, sk, info);
			if (inet_sk(sk)->pmtu_mode != IP_PMTUDISC_DONT)
				return {EMSGSIZE, true};
			return {0, false};
		}
		if (ih->code <= NR_ICMP_UNREACH)
			return {icmp_err_convert[ih->code].error, icmp_err_convert[ih->code].fatal};
		return {EHOSTUNREACH, false};
	case ICMP_SOURCE_QUENCH:
		return {0, false};
	case ICMP_REDIRECT:
		ipv4_sk_redirect(skb, sk);
		return {0, false};
	case ICMP_PARAMETERPROB:
		return {EPROTO, true};
	default:
		return {EHOSTUNREACH, false};
	}
}

void
udp4_error_common(sk_buff *skb, u32 info, udp_hash_table *table)
{
	const auto *iph = reinterpret_cast<const iphdr *>(skb->data);
	auto *uh = reinterpret_cast<udphdr *>(skb->data + iph->ihl * 4u);
	net_namespace *net = dev_net(skb->dev);
	sock *sk = __udp4_lib_lookup(net, iph->daddr, uh->dest, iph->saddr, uh->source,
				     skb->dev->ifindex, table);
	if (!sk) {
		icmp_stats_inc(net, ICMP_MIB_INERRORS);
		return;
	}
	const udp_icmp_verdict verdict = udp_icmp_classify(skb, sk, info);
	if (verdict.err) {
		if (inet_sk(sk)->recv_errors) {
			ip_queue_icmp_error(sk, skb, verdict.err, uh->dest, info,
					    reinterpret_cast<u8 *>(uh + 1));
			sk->err = verdict.err;
			sk->error_report(sk);
		} else if (verdict.hard && sk->common.state == TCP_ESTABLISHED) {
			sk->err = verdict.err;
			sk->error_report(sk);
		}
	}
	sock_put(sk);
}

} // namespace

void
udp4_error(sk_buff *skb, u32 info)
{
	udp4_error_common(skb, info, &udp_table);
}

void
udplite4_error(sk_buff *skb, u32 info)
{
	udp4_error_common(skb, info, &udplite_table);
}

} // namespace kernel
