// Sending ICMPv6: errors about received packets (the packets never answered, the source
// chosen, the rate limit, a quote that keeps the message within the 1280-byte minimum MTU),
// and the message built on the namespace's control socket's cork, which the answers to Echo
// Requests that cannot take the request's place share.
//
// Softirq context or bottom halves off; the control socket serves one message at a time.
#include <kernel/errno.h>
#include <kernel/irq/bottom_half.h>
#include <kernel/net/ipv6/addrconf.h>
#include <kernel/net/core/dst.h>
#include <kernel/net/core/flow.h>
#include <kernel/net/ipv6/ip6_fib.h>
#include <kernel/net/ipv6/ipv6.h>
#include "../cork/ipv6_cork.h"
#include <kernel/net/ipv6/ipv6_device.h>
#include <kernel/net/ipv6/ipv6_exthdrs.h>
#include <kernel/net/ipv6/ipv6_icmp.h>
#include <kernel/net/ipv6/ipv6_mib.h>
#include "../ipv6_output.h"
#include <kernel/net/ipv6/ipv6_sock.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/core/skbuff.h>
#include <kernel/net/core/sock.h>
#include <kernel/net/xfrm/xfrm6.h>
#include <lib/err.h>
#include <lib/byteorder.h>
#include <lib/string.h>
#include <uapi/net/if_packet.h>
#include <uapi/net/ipv6_route.h>
#include <uapi/net/socket.h>

#include "icmp6_internal.h"

namespace kernel {

namespace {

// The IPv6 minimum MTU less the IPv6 and ICMPv6 headers.
constexpr int max_quote = 1280 - int(sizeof(ipv6hdr)) - int(sizeof(icmp6hdr));
static_assert(max_quote == 1232);

// Moves skb's data to its network header for the time of a send, so that the quote and
// the checks below count from the invoking packet's IPv6 header.
struct network_view {
	sk_buff *skb;
	u8 *data;
	unsigned len;

	explicit network_view(sk_buff *s) : skb(s), data(s->data), len(s->len)
	{
		u8 *nh = skb->head + skb->l3_off;
		skb->len = static_cast<unsigned>(static_cast<int>(skb->len) + int(data - nh));
		skb->data = nh;
	}
	~network_view()
	{
		skb->data = data;
		skb->len = len;
	}
	network_view(const network_view &) = delete;
	network_view &operator=(const network_view &) = delete;
};

// The invoking packet's IPv6 header lies whole in the linear area.
bool
header_inside(const sk_buff *skb)
{
	return skb->l3_off + sizeof(ipv6hdr) <= static_cast<unsigned>(skb->tail - skb->head);
}

// A Parameter Problem code 2 points at an option whose type asks for an error even to a
// multicast destination (its high bits 10). An option that cannot be read does too.
bool
option_demands_error(const sk_buff *skb, u32 pointer)
{
	u8 type;
	if (skb_copy_bits(skb, static_cast<int>(pointer), &type, 1))
		return true;
	return (type & 0xc0) == 0x80;
}

// The invoking packet is itself an ICMPv6 error (or its type cannot be read).
bool
quotes_icmp_error(const sk_buff *skb)
{
	u8 nexthdr = ipv6_hdr(skb)->nexthdr;
	u16 frag_off;
	const int offset = ipv6_skip_exthdr(skb, sizeof(ipv6hdr), &nexthdr, &frag_off);
	if (offset < 0 || nexthdr != NEXTHDR_ICMP)
		return false;
	u8 type;
	if (skb_copy_bits(skb, offset, &type, 1))
		return true;
	return !(type & ICMPV6_INFOMSG_MASK);
}

struct error_plan {
	bool send;
	bool has_source;
	in6_addr source;
	int oif;
};

// Which invoking packets get the error, from which source, out of which interface.
error_plan
plan_error(net_namespace *net, const sk_buff *skb, net_device *dev, u8 type, u8 code, u32 info)
{
	const ipv6hdr *hdr = ipv6_hdr(skb);
	error_plan plan = {};
	plan.has_source = ipv6_chk_addr(net, &hdr->daddr, dev, 0);
	if (plan.has_source)
		plan.source = hdr->daddr;
	if (ipv6_addr_is_multicast(&hdr->daddr) || skb->packet_type != PACKET_HOST) {
		const bool answerable =
			type == ICMPV6_PKT_TOOBIG ||
			(type == ICMPV6_PARAMPROB && code == ICMPV6_UNK_OPTION &&
			 option_demands_error(skb, info));
		if (!answerable)
			return plan;
		plan.has_source = false;
	}
	const unsigned src_type = ipv6_addr_type(&hdr->saddr);
	if (src_type == IPV6_ADDR_ANY || (src_type & IPV6_ADDR_MULTICAST)) {
		icmp6_debug("icmp6_send: addr_any/mcast source\n");
		return plan;
	}
	if (src_type & IPV6_ADDR_LINKLOCAL)
		plan.oif = dev->ifindex;
	if (!(type & ICMPV6_INFOMSG_MASK) && quotes_icmp_error(skb)) {
		icmp6_debug("icmp6_send: no reply to icmp error\n");
		return plan;
	}
	plan.send = true;
	return plan;
}

// The route of an error: 0 or a negative error (an anycast route may not be its source).
int
error_route(sock *sk, flow_key *fl, dst **out)
{
	const int err = ip6_dst_lookup(sk, out, fl);
	if (err)
		return err;
	if (reinterpret_cast<const ipv6_route *>(*out)->flags & RTF_ANYCAST) {
		icmp6_debug("icmp6_send: acast source\n");
		dst_release(*out);
		*out = nullptr;
		return -EINVAL;
	}
	return icmp6_through_ipsec(sk, fl, out);
}

void
send_error(net_device *dev, sk_buff *skb, u8 type, u8 code, u32 info)
{
	net_namespace *net = dev_net(dev);
	const error_plan plan = plan_error(net, skb, dev, type, code, info);
	if (!plan.send)
		return;
	const ipv6hdr *hdr = ipv6_hdr(skb);
	flow_key fl;
	icmp6_flow_setup(nullptr, &fl, type, plan.has_source ? &plan.source : nullptr,
			 &hdr->saddr, plan.oif);
	fl.u.ip6.transport.icmp.code = code;
	fl.common.mark = icmp6_reflected_mark(net, skb);

	local_bh_disable();
	sock *sk = icmp6_control_sock(net);
	sk->mark = fl.common.mark;
	if (icmp6_error_allowed(net, sk, type, &fl)) {
		icmp6hdr header = {};
		header.type = type;
		header.code = code;
		header.un.word = cpu_to_be32(info);
		if (!fl.common.oif)
			fl.common.oif = icmp6_default_oif(sk, &hdr->saddr);
		dst *route = nullptr;
		if (!error_route(sk, &fl, &route)) {
			icmp6_quote msg = {skb, 0, type};
			const int len = static_cast<int>(skb->len) < max_quote
						? static_cast<int>(skb->len)
						: max_quote;
			sock_claim_unowned_bh(sk);
			icmp6_append_and_push(sk, &fl, route, &msg, len, &header, inet6_sk(sk)->tclass);
			sock_unclaim_bh(sk);
			dst_release(route);
		}
	}
	local_bh_enable();
}

} // namespace

void
icmp6_error_xmit(sk_buff *skb, u8 type, u8 code, u32 info)
{
	// A packet refused on its way out has no arrival device: its route's stands in.
	const dst *route = skb_dst(skb);
	net_device *dev = skb->dev ? skb->dev : route ? route->dev : nullptr;
	if (!dev || !header_inside(skb))
		return;
	network_view view(skb);
	if (skb->len < sizeof(ipv6hdr))
		return;
	send_error(dev, skb, type, code, info);
}

void
icmp6_append_and_push(sock *sk, flow_key *fl, dst *route, icmp6_quote *msg, int len,
		      const icmp6hdr *header, int tclass)
{
	const in6_addr *daddr = reinterpret_cast<const in6_addr *>(fl->u.ip6.daddr);
	const int hlimit = icmp6_hop_limit(sk, daddr, route);
	const int err = ip6_append_data(sk, icmp6_copy_fragment, msg, len + int(sizeof(icmp6hdr)),
					sizeof(icmp6hdr), hlimit, tclass, nullptr, fl, route,
					MSG_DONTWAIT, inet6_sk(sk)->dontfrag);
	if (err) {
		icmp6_stats_inc(dev_net(route->dev), __in6_dev_get(route->dev), ICMP6_MIB_OUTERRORS);
		ip6_flush_pending_frames(sk);
		return;
	}
	(void)icmp6_push_pending(sk, fl, header, len + int(sizeof(icmp6hdr)));
}

} // namespace kernel
