// What the files of ICMPv6 share: the namespace's control socket, the rate check, the
// copy routine of quoted and echoed bytes, and the hop limit of a message.
#pragma once

#include <kernel/net/ipv6.h>
#include <kernel/net/ipv6_sock.h>
#include <kernel/types.h>

#include "../ipv6_output.h"

namespace kernel {

struct dst;
struct icmp6hdr;
struct flow_key;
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
[[nodiscard]] sock *icmp6_control_sock(const net_namespace *net);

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
[[nodiscard]] bool icmp6_echo_reply(sk_buff *skb);

// Sends the Echo Reply over the request skb in place when it can: true when skb went out
// (consumed) with the caller's reference of route, false when both are untouched and the
// cork must build the reply. swapped: fl's addresses are the request's own, swapped.
[[nodiscard]] bool icmp6_echo_reflect(sock *sk, sk_buff *skb, dst *route, const flow_key *fl,
				      const icmp6hdr *reply, int tclass, bool swapped);

// Debug messages of the packet paths: only with network warnings on and the rate allowing.
void icmp6_debug(const char *text);

} // namespace kernel
