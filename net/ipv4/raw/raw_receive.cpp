// What raw IPv4 socks receive: a copy of every locally delivered packet of their protocol
// (ICMP socks filtered by type), queued whole from the IPv4 header on, and the ICMP errors
// about packets of their protocol.
//
// Softirq context, under the table's lock; copies are cloned without sleeping.
#include <kernel/errno.h>
#include <kernel/mm/gfp.h>
#include <kernel/net/ipv4/igmp.h>
#include <kernel/net/ipv4/icmp.h>
#include <kernel/net/inet/inet_sock.h>
#include <kernel/net/ipv4/ip.h>
#include <kernel/net/ipv4/ip_sockopt.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/ipv4/raw.h>
#include <kernel/net/ipv4/route.h>
#include <kernel/net/core/skbuff.h>
#include <kernel/net/core/sock.h>
#include <kernel/net/core/sock_mem.h>
#include <kernel/net/xfrm/xfrm4.h>
#include <uapi/net/in.h>

#include "raw_internal.h"

namespace kernel {

namespace {

sock *
raw_chain_first(unsigned protocol)
{
	hlist_node *first = raw_v4_hashinfo.chains[protocol & (RAW_HTABLE_SIZE - 1)].first;
	return first ? hlist_entry(first, sock, common.node) : nullptr;
}

sock *
raw_chain_next(sock *sk)
{
	hlist_node *next = sk->common.node.next;
	return next ? hlist_entry(next, sock, common.node) : nullptr;
}

// Whether the ICMP type filter of sk keeps the packet away; the ICMP header is at the
// transport offset. A header that cannot be read is blocked.
bool
icmp_filter_blocks(sock *sk, const sk_buff *skb)
{
	icmphdr header;
	const int at = int(skb->l4_off) - int(skb->data - skb->head);
	if (skb_copy_bits(skb, at, &header, sizeof(header)))
		return true;
	const u32 type = header.type;
	return type < 32 && (raw_sk(sk)->icmp_filter_bits & (1u << type));
}

// The error an ICMP message means for a raw sock, and whether it is hard.
icmp_err
raw_error_of(sock *sk, int type, int code)
{
	switch (type) {
	case ICMP_DEST_UNREACH:
		if (code > NR_ICMP_UNREACH)
			return {EHOSTUNREACH, false};
		if (code == ICMP_FRAG_NEEDED)
			return {EMSGSIZE, inet_sk(sk)->pmtu_mode != IP_PMTUDISC_DONT};
		return icmp_err_convert[code];
	case ICMP_SOURCE_QUENCH:
		return {0, false};
	case ICMP_PARAMETERPROB:
		return {EPROTO, true};
	default:
		return {EHOSTUNREACH, false};
	}
}

void
raw_sock_error(sock *sk, sk_buff *skb, u32 info)
{
	inet_sock *inet = inet_sk(sk);
	const icmphdr *icmph = icmp_hdr(skb);
	const int type = icmph->type, code = icmph->code;
	if (type == ICMP_DEST_UNREACH && code == ICMP_FRAG_NEEDED)
		ipv4_sk_update_pmtu(skb, sk, info);
	else if (type == ICMP_REDIRECT) {
		ipv4_sk_redirect(skb, sk);
		return;
	}
	// Without IP_RECVERR only a connected sock hears about errors.
	if (!inet->recv_errors && sk->common.state != TCP_ESTABLISHED)
		return;
	const icmp_err err = raw_error_of(sk, type, code);
	if (!err.error)
		return;
	if (inet->recv_errors) {
		const auto *iph = reinterpret_cast<const iphdr *>(skb->data);
		u8 *payload = inet->header_included ? skb->data : skb->data + iph->ihl * 4u;
		ip_queue_icmp_error(sk, skb, err.error, 0, info, payload);
	}
	if (inet->recv_errors || err.fatal) {
		sk->err = err.error;
		sk->error_report(sk);
	}
}

} // namespace

// The socket's inbound IPsec check first: a refused copy counts as the socket's drop.
int
raw4_receive_one(sock *sk, sk_buff *skb)
{
	if (!xfrm4_policy_check(sk, XFRM_POLICY_IN, skb)) {
		atomic_inc(&sk->drops);
		kfree_skb(skb);
		return 1;
	}
	ipv4_release_netfilter_refs(skb);
	skb_push(skb, unsigned(skb->data - (skb->head + skb->l3_off)));
	return raw_queue_datagram(sk, skb);
}

int
raw_queue_datagram(sock *sk, sk_buff *skb)
{
	ip_rx_pktinfo_save(sk, skb);
	if (sock_queue_rcv_skb(sk, skb) < 0) {
		kfree_skb(skb);
		return 0;
	}
	return 0;
}

bool
raw4_local_deliver(sk_buff *skb, int protocol)
{
	if (!raw_chain_first(unsigned(protocol)))
		return false;
	const iphdr *iph = ip_hdr(skb);
	const int dif = skb->dev ? skb->dev->ifindex : 0;
	bool matched = false;
	spin_bh_guard guard(&raw_v4_hashinfo.lock);
	for (sock *sk = raw4_find_socket(raw_chain_first(unsigned(protocol)), u16(protocol),
					 iph->saddr, iph->daddr, dif);
	     sk; sk = raw4_find_socket(raw_chain_next(sk), u16(protocol), iph->saddr, iph->daddr,
				       dif)) {
		matched = true;
		if (protocol == IPPROTO_ICMP && icmp_filter_blocks(sk, skb))
			continue;
		if (!sock_mc_filter_allows(sk, iph->daddr, iph->saddr, dif))
			continue;
		if (sk_buff *clone = skb_clone(skb, GFP_ATOMIC))
			(void)raw4_receive_one(sk, clone);
	}
	return matched;
}

void
raw4_icmp_error(sk_buff *skb, int protocol, u32 info)
{
	const auto *iph = reinterpret_cast<const iphdr *>(skb->data);
	const int dif = skb->dev ? skb->dev->ifindex : 0;
	spin_bh_guard guard(&raw_v4_hashinfo.lock);
	for (sock *sk = raw4_find_socket(raw_chain_first(unsigned(protocol)), u16(protocol),
					 iph->daddr, iph->saddr, dif);
	     sk; sk = raw4_find_socket(raw_chain_next(sk), u16(protocol), iph->daddr, iph->saddr,
				       dif)) {
		raw_sock_error(sk, skb, info);
		iph = reinterpret_cast<const iphdr *>(skb->data);
	}
}

} // namespace kernel
