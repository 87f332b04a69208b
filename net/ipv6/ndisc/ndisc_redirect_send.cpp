// Sending a Redirect: a router that forwards a packet back out of the link it came from
// tells the packet's source of the better first hop (RFC 4861 section 8.2), from its
// link-local address, quoting as much of the packet as fits in 1280 bytes.
#include <kernel/net/ipv6/addrconf.h>
#include <kernel/net/core/dst.h>
#include <kernel/net/core/flow.h>
#include <kernel/net/ipv6/ip6_route.h>
#include <kernel/net/ipv6/ipv6_device.h>
#include <kernel/net/ipv6/ipv6_icmp.h>
#include <kernel/net/ipv6/ipv6_sock.h>
#include <kernel/net/core/neighbour.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/core/skbuff.h>
#include <lib/err.h>
#include <lib/string.h>

#include "ndisc_internal.h"

namespace kernel {

namespace {

constexpr unsigned REDIRECT_MAX_BYTES = 1280;	// the least MTU, never exceeded
constexpr int REDIRECT_INTERVAL = 100;	// jiffies

// A non-tentative link-local address of dev, in *out: 0, else nothing may be sent.
int
redirect_source(net_device *dev, in6_addr *out)
{
	inet6_device *idev = in6_dev_get(dev);
	if (!idev)
		return -1;
	const int err = inet6_linklocal_pick(idev, out, IFA_F_TENTATIVE);
	in6_dev_put(idev);
	return err;
}

// The target's link-layer address through the packet's route, in ha: whether one is known;
// -1 when the target has no neighbour entry at all.
int
target_lladdr(sk_buff *skb, const in6_addr *target, u8 *ha)
{
	const dst *route = skb_dst(skb);
	neighbour *n = route->ops->neigh_lookup(route, nullptr, target);
	if (IS_ERR_OR_NULL(n))
		return -1;
	const bool valid = n->state & NUD_VALID;
	if (valid)
		memcpy(ha, n->link_addr, route->dev->addr_len);
	neigh_put(n);
	return valid ? 1 : 0;
}

} // namespace

void
ndisc_redirect_send(sk_buff *skb, const in6_addr *target)
{
	net_device *dev = skb->dev;
	net_namespace *net = dev_net(dev);
	const ipv6hdr *h = ipv6_hdr(skb);
	in6_addr saddr;
	if (redirect_source(dev, &saddr))
		return;
	if (!ipv6_addr_equal(target, &h->daddr) &&
	    ipv6_addr_type(target) != (IPV6_ADDR_UNICAST | IPV6_ADDR_LINKLOCAL))
		return;

	sock *sk = ndisc_control_sock(net);
	flow_key fl;
	icmp6_flow_setup(sk, &fl, ICMPV6_REDIRECT, &saddr, &h->saddr, dev->ifindex);
	dst *route = ip6_route_output(net, nullptr, &fl);
	if (route->error || (reinterpret_cast<const ipv6_route *>(route)->flags & RTF_GATEWAY) ||
	    !ipv6_peer_rate_allow(net, &reinterpret_cast<const ipv6_route *>(route)->dst_key.addr,
				  REDIRECT_INTERVAL)) {
		dst_release(route);
		return;
	}

	u8 ha[MAX_LINK_ADDR_LEN];
	bool with_lladdr = false;
	if (dev->addr_len) {
		const int known = target_lladdr(skb, target, ha);
		if (known < 0) {
			dst_release(route);
			return;
		}
		with_lladdr = known > 0;
	}
	const unsigned option = with_lladdr ? ndisc_lladdr_option_space(dev) : 0;
	unsigned rd_len = REDIRECT_MAX_BYTES - sizeof(ipv6hdr) - sizeof(rd_msg) - option;
	const int from = int(skb->l3_off) - int(skb->data - skb->head);
	const unsigned quoted = unsigned(int(skb->len) - from) + ND_OPT_REDIRECT_HDR_LEN;
	rd_len = (rd_len < quoted ? rd_len : quoted) & ~7u;

	sk_buff *msg_skb = ndisc_alloc_skb(dev, sizeof(rd_msg) + option + rd_len);
	if (!msg_skb) {
		dst_release(route);
		return;
	}
	u8 *msg = skb_put(msg_skb, sizeof(rd_msg) + option + rd_len);
	memset(msg, 0, sizeof(rd_msg) + option + rd_len);
	msg[0] = ICMPV6_REDIRECT;
	memcpy(msg + 8, target, 16);
	memcpy(msg + 24, &h->daddr, 16);
	u8 *opt = msg + sizeof(rd_msg);
	if (with_lladdr)
		opt += ndisc_lladdr_fill(opt, ND_OPT_TARGET_LL_ADDR, ha, dev);
	if (rd_len) {
		opt[0] = ND_OPT_REDIRECT_HDR;
		opt[1] = u8(rd_len >> 3);
		if (skb_copy_bits(skb, from, opt + ND_OPT_REDIRECT_HDR_LEN,
				  int(rd_len - ND_OPT_REDIRECT_HDR_LEN))) {
			kfree_skb(msg_skb);
			dst_release(route);
			return;
		}
	}
	msg_skb->dst_ref = reinterpret_cast<uintptr_t>(route);
	const in6_addr daddr = h->saddr;
	ndisc_packet_send(msg_skb, &daddr, &saddr);
}

} // namespace kernel
