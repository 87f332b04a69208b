// What the files of ICMPv6 share: the namespace's control socket, a message's mark, interface
// and IPsec route, the rate check, the copy routine of quoted and echoed bytes, the cork's
// send and the hop limit of a message.
#pragma once

#include <kernel/net/core/flow.h>
#include <kernel/net/ipv6/ipv6.h>
#include <kernel/net/ipv6/ipv6_sock.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/xfrm/xfrm6.h>
#include <kernel/types.h>
#include <lib/err.h>

#include "../ipv6_output.h"

namespace kernel {

struct dst;
struct icmp6hdr;
struct net_namespace;
struct sk_buff;
struct sock;

// The bytes a message carries behind its header: from offset (relative to skb's data).
struct icmp6_quote {
	sk_buff *skb;
	int offset;
	u8 type;
};

// The getfrag of ip6_append_data for an icmp6_quote: copies and sums. 0 or -EFAULT.
int icmp6_copy_fragment(void *from, char *to, int offset, int len, int odd, sk_buff *skb);

// The namespace's control socket.
[[nodiscard]] inline sock *
icmp6_control_sock(const net_namespace *net)
{
	return net->ipv6.icmp_sk;
}

// icmp6_flow_setup's work, in line for the echo answer.
[[gnu::always_inline]] inline void
icmp6_flow_fill(flow_key *fl, u8 type, const in6_addr *saddr, const in6_addr *daddr, int oif)
{
	// Every word of the key set in line: general copies and a clear cost three calls.
	fl->common = {};
	flow_ipv6 &f = fl->u.ip6;
	__builtin_memcpy(f.daddr, daddr, sizeof(*daddr));
	if (saddr)
		__builtin_memcpy(f.saddr, saddr, sizeof(*saddr));
	else
		__builtin_memset(f.saddr, 0, sizeof(f.saddr));
	f.flowlabel = 0;
	f.transport = {};
	fl->common.proto = NEXTHDR_ICMP;
	fl->common.oif = oif;
	fl->u.ip6.transport.icmp.type = type;
	fl->u.ip6.transport.icmp.code = 0;
}

// The mark a message about skb carries: skb's when the namespace reflects marks.
[[nodiscard]] inline u32
icmp6_reflected_mark(const net_namespace *net, const sk_buff *skb)
{
	return net->ipv6.sysctl_fwmark_reflect ? skb->mark : 0;
}

// The interface a message to daddr leaves by when its flow names none: sk's setting.
[[nodiscard]] inline int
icmp6_default_oif(const sock *sk, const in6_addr *daddr)
{
	const ipv6_sock_state *np = inet6_sk(sk);
	return ipv6_addr_is_multicast(daddr) ? np->mcast_oif : np->ucast_oif;
}

// The route *out through the IPsec lookup, when the flow may need one: 0, or its error with
// the route released and *out null.
[[nodiscard]] inline int
icmp6_through_ipsec(sock *sk, flow_key *fl, dst **out)
{
	if (!xfrm6_output_applies(&init_net, sk))
		return 0;
	dst *d = xfrm_lookup(xfrm_net_of(&init_net), *out, fl, sk, 0);
	if (IS_ERR(d)) {
		*out = nullptr;
		return int(PTR_ERR(d));
	}
	*out = d;
	return 0;
}

// Appends len bytes of msg behind header to sk's cork and sends the message on route (the
// caller keeps its reference); a failed append counts OutErrors and drops the cork.
void icmp6_append_and_push(sock *sk, flow_key *fl, dst *route, icmp6_quote *msg, int len,
			   const icmp6hdr *header, int tclass);

// Whether an error of type may go to the flow's destination now (the global limit and the
// per-prefix one; Packet Too Big and informational types always).
[[nodiscard]] bool icmp6_error_allowed(net_namespace *net, sock *sk, u8 type, flow_key *fl);

// The hop limit for daddr from sk's settings, else the route's.
[[nodiscard]] inline int
icmp6_hop_limit(const sock *sk, const in6_addr *daddr, const dst *route)
{
	const ipv6_sock_state *np = inet6_sk(sk);
	const int hops = ipv6_addr_is_multicast(daddr) ? np->mcast_hops : np->hop_limit;
	return hops < 0 ? ip6_dst_hoplimit(route) : hops;
}

// Answers the Echo Request skb (data behind its ICMPv6 header). True when the answer took
// skb itself, which the caller then no longer owns. The receive softirq's, bottom halves
// off.
[[nodiscard]] bool icmp6_echo_reply(sk_buff *skb) REQUIRES(bh_off);

// Debug messages of the packet paths: only with network warnings on and the rate allowing.
void icmp6_debug(const char *text);

} // namespace kernel
