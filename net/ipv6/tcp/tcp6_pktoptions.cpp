// What TCP over IPv6 keeps of the packets it receives for the receive options: the last
// in-order segment of a connection (IPV6_PKTOPTIONS reads it), what the socket learns of
// its peer from it, and a request's SYN, which its child starts with. Softirq context, or
// the backlog under the socket's owner.
#include <kernel/net/ipv6/ipv6.h>
#include <kernel/net/ipv6/ipv6_sock.h>
#include <kernel/net/tcp/request_sock.h>
#include <kernel/net/core/skbuff.h>
#include <kernel/net/core/sock.h>
#include <kernel/net/core/sock_mem.h>
#include <kernel/net/tcp/tcp.h>
#include <kernel/net/tcp/tcp_states.h>
#include <lib/atomic.h>
#include <lib/string.h>
#include <uapi/net/ipv6.h>

#include "tcp6_internal.h"

namespace kernel {

namespace {

constexpr u16 rx_pktinfo = IPV6_RXOPT_RXINFO | IPV6_RXOPT_RXOINFO;
constexpr u16 rx_hoplimit = IPV6_RXOPT_RXHLIM | IPV6_RXOPT_RXOHLIM;

u32
flow_label_of(const ipv6hdr *h)
{
	return ip6_flowinfo(h) & IPV6_FLOWLABEL_MASK;
}

// The receive-option readers look for the IPv6 record where the network layer left it.
void
restore_ipv6_record(sk_buff *skb)
{
	memmove(IP6CB(skb), &TCP_SKB_CB(skb)->ip6_cb, sizeof(ipv6_packet_state));
}

// skb with its IPv6 record back, charged to sk, as its saved packet; the old one goes.
void
save_packet(sock *sk, sk_buff *skb)
{
	if (skb) {
		restore_ipv6_record(skb);
		skb_set_owner_r(skb, sk);
	}
	if (sk_buff *old = xchg(&inet6_sk(sk)->pktoptions, skb))
		kfree_skb(old);
}

} // namespace

sk_buff *
tcp6_pktoptions_copy(sock *sk, sk_buff *skb)
{
	return inet6_sk(sk)->rxopt ? skb_clone(skb, GFP_ATOMIC) : nullptr;
}

void
tcp6_pktoptions_keep(sock *sk, sk_buff *copy)
{
	if (!copy)
		return;
	const u8 state = sk->common.state;
	if (TCP_SKB_CB(copy)->seq_end != tcp_sk(sk)->rcv_nxt || state == TCP_CLOSE ||
	    state == TCP_LISTEN) {
		kfree_skb(copy);
		return;
	}
	ipv6_sock_state *np = inet6_sk(sk);
	const ipv6hdr *h = ipv6_hdr(copy);
	if (np->rxopt & rx_pktinfo)
		np->mcast_oif = TCP_SKB_CB(copy)->ip6_cb.iif;
	if (np->rxopt & rx_hoplimit)
		np->mcast_hops = h->hop_limit;
	if (np->rxopt & (IPV6_RXOPT_RXFLOW | IPV6_RXOPT_RXTCLASS))
		np->rcv_flowinfo = ip6_flowinfo(h);
	if (np->repflow)
		np->flow_label = flow_label_of(h);
	if (ipv6_opt_accepted(sk, copy, &TCP_SKB_CB(copy)->ip6_cb)) {
		save_packet(sk, copy);
		return;
	}
	save_packet(sk, nullptr);
	kfree_skb(copy);
}

void
tcp6_request_keep_syn(request_sock *req, sock *sk, sk_buff *skb)
{
	tcp6_request_sock *treq = tcp6_rsk(req);
	treq->pktopts = nullptr;
	// A SYN that reopens a TIME-WAIT pair carries the pair's sequence choice: not kept.
	if (TCP_SKB_CB(skb)->tso_segs)
		return;
	const ipv6_sock_state *np = inet6_sk(sk);
	if (ipv6_opt_accepted(sk, skb, &TCP_SKB_CB(skb)->ip6_cb) ||
	    (np->rxopt & (rx_pktinfo | rx_hoplimit)) || np->repflow)
		treq->pktopts = skb_get(skb);
}

void
tcp6_request_drop_syn(request_sock *req)
{
	tcp6_request_sock *treq = tcp6_rsk(req);
	if (sk_buff *skb = xchg(&treq->pktopts, static_cast<sk_buff *>(nullptr)))
		kfree_skb(skb);
}

u32
tcp6_request_flow_label(const sock *listener, const request_sock *req)
{
	const sk_buff *syn = tcp6_rsk(req)->pktopts;
	return syn && inet6_sk(listener)->repflow ? flow_label_of(ipv6_hdr(syn)) : 0;
}

void
tcp6_child_take_syn(sock *child, request_sock *req, const sk_buff *skb)
{
	ipv6_sock_state *np = inet6_sk(child);
	if (np->repflow)
		np->flow_label = flow_label_of(ipv6_hdr(skb));
	tcp6_request_sock *treq = tcp6_rsk(req);
	sk_buff *syn = xchg(&treq->pktopts, static_cast<sk_buff *>(nullptr));
	if (!syn)
		return;
	sk_buff *copy = skb_clone(syn, GFP_ATOMIC);
	kfree_skb(syn);
	if (copy)
		save_packet(child, copy);
}

} // namespace kernel
