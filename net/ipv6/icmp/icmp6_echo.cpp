// Answering an Echo Request: the reply's flow and route from the request, then the reply
// itself, in the request's own buffer where it can be. When the request is the only user
// of a linear buffer and the reply fits its route whole, the reply is written over the
// request: the echoed data stays where it is and the headers are rewritten in front of it,
// in place of the cork's copy into a new buffer. What leaves is what the cork would have
// built: the same headers and checksum, the same owner, counters and output path. Anything
// else (a clone of the request elsewhere, a reply to fragment, a route with headers of its
// own, a control socket out of send room) goes the cork's way, which keeps its failures.
// The route a memo remembers is borrowed, not referenced: whatever keeps the reply past
// the softirq (a queue, the neighbour, the cork) takes its own reference.
//
// The receive softirq's: bottom halves are off, so the control socket serves one message.
#include <kernel/checksum.h>
#include <kernel/errno.h>
#include <kernel/net/core/dst.h>
#include <kernel/net/core/flow.h>
#include <kernel/net/ipv6/ip6_fib.h>
#include <kernel/net/ipv6/ip6_route.h>
#include <kernel/net/ipv6/ipv6.h>
#include <kernel/net/ipv6/ipv6_device.h>
#include <kernel/net/ipv6/ipv6_icmp.h>
#include <kernel/net/ipv6/ipv6_mib.h>
#include <kernel/net/ipv6/ipv6_sock.h>
#include <kernel/net/udp/ipv6_udp.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/sched/sch_generic.h>
#include <kernel/net/core/skb_hooks.h>
#include <kernel/net/core/skbuff.h>
#include <kernel/net/core/sock.h>
#include <lib/atomic.h>
#include <uapi/net/ipv6_route.h>

#include "../cork/ipv6_cork.h"
#include "../ip6_header.h"
#include "../ipv6_output.h"
#include "icmp6_internal.h"

namespace kernel {

namespace {

// The reply can take the request's place: skb's data is the echoed data, its ICMPv6 header
// just in front of it.
bool
reflectable(const sock *sk, const sk_buff *skb, const dst *route)
{
	if (skb_shared(skb) || skb_cloned(skb) || skb_is_nonlinear(skb) || skb->sock)
		return false;
	if (skb->head + skb->l4_off + sizeof(icmp6hdr) != skb->data)
		return false;
	// A route with headers or a path of its own (a transform's) is the cork's to build for.
	if ((route->path && route->path != route) || route->header_room || route->trailer_room ||
	    ip6_cork_allfrag(route))
		return false;
	const unsigned total = sizeof(ipv6hdr) + sizeof(icmp6hdr) + skb->len;
	if (total > ip6_cork_fragsize(inet6_sk(sk), route))
		return false;
	if (skb_headroom(skb) < sizeof(ipv6hdr) + sizeof(icmp6hdr) + dev_link_reserve(route->dev))
		return false;
	// The cork's first buffer comes from the send room; without it the cork fails alike.
	return !sk->err && !(sk->shutdown & SEND_SHUTDOWN) &&
	       atomic_read(&sk->wmem_alloc) - 1 < sk_sndbuf_unlocked(sk);
}

// The reply's checksum from the request's: when the reply goes back between the request's
// own two addresses (swapped says so, else they are compared), the pseudo-header and the
// data sum alike and only the type differs (RFC 1624); otherwise the sum over the whole
// message.
u16
reply_checksum(const sk_buff *skb, const icmp6hdr *request, const icmp6hdr *reply,
	       const in6_addr *saddr, const in6_addr *daddr, unsigned len, bool swapped)
{
	const ipv6hdr *in = ipv6_hdr(skb);
	if ((swapped ||
	     (ipv6_addr_equal(&in->saddr, daddr) && ipv6_addr_equal(&in->daddr, saddr))) &&
	    be16_to_cpu(in->payload_len) == len && in->nexthdr == NEXTHDR_ICMP) {
		u16 old_word, new_word;
		memcpy(&old_word, request, 2);
		memcpy(&new_word, reply, 2);
		const u32 sum = u32(u16(~request->checksum)) + u16(~old_word) + new_word;
		return csum_fold(sum);
	}
	icmp6hdr header = *reply;
	header.checksum = 0;
	const u32 sum = csum_partial(&header, sizeof(header),
				     csum_partial(skb->data, static_cast<int>(skb->len), 0));
	return csum_ipv6_magic(saddr, daddr, len, NEXTHDR_ICMP, sum);
}

// Sends the Echo Reply over the request skb in place when it can: true when skb went out
// (consumed) with route (the caller's reference, or borrowed), false when both are
// untouched and the cork must build the reply. swapped: fl's addresses are the request's
// own, swapped. In line in its one caller, so that the answer takes one frame.
[[gnu::always_inline]] inline bool
reflect(sock *sk, sk_buff *skb, dst *route, bool borrowed, const flow_key *fl,
	const icmp6hdr *reply, int tclass, bool swapped)
{
	if (!reflectable(sk, skb, route))
		return false;
	const ipv6_sock_state *np = inet6_sk(sk);
	const auto *saddr = reinterpret_cast<const in6_addr *>(fl->u.ip6.saddr);
	const auto *daddr = reinterpret_cast<const in6_addr *>(fl->u.ip6.daddr);
	const int hlimit = icmp6_hop_limit(sk, daddr, route);
	const unsigned len = sizeof(icmp6hdr) + skb->len;
	const auto *request = reinterpret_cast<const icmp6hdr *>(skb->data - sizeof(icmp6hdr));
	const u16 checksum = reply_checksum(skb, request, reply, saddr, daddr, len, swapped);

	skb_renew_for_send(skb);
	skb_set_owner_w(skb, sk);
	skb->ignore_dont_fragment =
		np->pmtudisc < IPV6_PMTUDISC_DO || np->pmtudisc == IPV6_PMTUDISC_OMIT;
	// Both headers in one step, the ICMPv6 one where the request's was.
	u8 *front = skb_push(skb, sizeof(ipv6hdr) + sizeof(icmp6hdr));
	skb_reset_network_header(skb);
	skb->l4_off = static_cast<u16>(skb->l3_off + sizeof(ipv6hdr));
	auto *hdr = reinterpret_cast<icmp6hdr *>(front + sizeof(ipv6hdr));
	*hdr = *reply;
	hdr->checksum = checksum;

	net_namespace *net = dev_net(route->dev);
	inet6_device *idev = __in6_dev_get(route->dev);
	// The packet's protocol too.
	ip6_write_flow_header(skb, static_cast<u8>(tclass), fl, np, net, 0, NEXTHDR_ICMP, hlimit,
			      saddr, daddr);
	skb->priority = sk->priority;
	skb->mark = sk->mark;
	// The lookup's reference, now the packet's, or the borrowed route marked so.
	skb->dst_ref = reinterpret_cast<uintptr_t>(route) | borrowed;
	icmp6_stats_sent_packet(net, idev, skb->len, ICMPV6_ECHO_REPLY);

	// Fitted to the route and the link's room above: the output need not measure it again.
	int err = ip6_local_out_fitted(sk, skb);
	if (err > 0)
		err = err == NET_XMIT_CN ? 0 : -ENOBUFS;
	if (err)
		ip6_stats_inc(net, idev, IPSTATS6_OUTDISCARDS);
	return true;
}

// The reply's route as the memos remember it, borrowed for the softirq, when the reply has
// its source and no IPsec lookup can apply: what ip6_dst_lookup would answer, without the
// reference. Null when the whole lookup must run (it counts an error route's failure).
dst *
borrowed_route(sock *sk, flow_key *fl, bool own)
{
	if (!own || xfrm6_output_applies(&init_net, sk))
		return nullptr;
	dst *route = ip6_route_reply_borrowed(&init_net, sk, fl);
	return route && !route->error ? route : nullptr;
}

} // namespace

bool
icmp6_echo_reply(sk_buff *skb) REQUIRES(bh_off)
{
	net_namespace *net = dev_net(skb->dev);
	const ipv6hdr *hdr = ipv6_hdr(skb);
	const auto *request = reinterpret_cast<const icmp6hdr *>(skb->head + skb->l4_off);
	const auto *in_route = reinterpret_cast<const ipv6_route *>(skb_dst(skb));
	const bool own = in_route && ((in_route->flags & RTF_LOCAL) ||
				      (net->ipv6.sysctl_anycast_src_echo_reply &&
				       (in_route->flags & RTF_ANYCAST)));

	icmp6hdr reply = *request;
	reply.type = ICMPV6_ECHO_REPLY;
	flow_key fl;
	icmp6_flow_fill(&fl, ICMPV6_ECHO_REPLY, own ? &hdr->daddr : nullptr, &hdr->saddr,
			skb->dev->ifindex);
	fl.common.mark = icmp6_reflected_mark(net, skb);

	sock *sk = icmp6_control_sock(net);
	sk->mark = fl.common.mark;
	if (!fl.common.oif)
		fl.common.oif = icmp6_default_oif(sk, &hdr->saddr);
	dst *route = borrowed_route(sk, &fl, own);
	const bool borrowed = route;
	if (!borrowed &&
	    (ip6_dst_lookup(sk, &route, &fl) || icmp6_through_ipsec(sk, &fl, &route)))
		return false;
	const int tclass = ipv6_get_dsfield(hdr);
	if (reflect(sk, skb, route, borrowed, &fl, &reply, tclass, own))
		return true;
	// The cork may keep the route past the softirq.
	if (borrowed)
		dst_hold(route);
	icmp6_quote msg = {skb, 0, ICMPV6_ECHO_REPLY};
	sock_claim_unowned_bh(sk);
	icmp6_append_and_push(sk, &fl, route, &msg, static_cast<int>(skb->len), &reply, tclass);
	sock_unclaim_bh(sk);
	dst_release(route);
	return false;
}

} // namespace kernel
