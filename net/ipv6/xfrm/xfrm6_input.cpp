// The IPv6 receive entry points of transform modules: the framework's input for the header
// the next-header offset names, and the state by addresses for headers that carry no SPI
// (taken into the security path like any other).
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/core/skb_hooks.h>
#include <uapi/net/sockaddr.h>
#include <kernel/net/xfrm/xfrm_input.h>
#include <kernel/net/xfrm/xfrm_lifetime.h>

#include "xfrm6_private.h"

namespace kernel {

namespace {

constexpr u16 ipv6_daddr_offset = 24;
constexpr u32 XFRM_STATE_WILDRECV = 8;

// Whether x, found by the attempt-th lookup, may take the packet.
bool
takes(xfrm_state *x, int attempt, sk_buff *skb)
{
	if (attempt && !(x->flags & XFRM_STATE_WILDRECV))
		return false;
	spin_guard guard(&x->lock);
	return x->km_state == XFRM_STATE_VALID && !xfrm_state_check_expire(x) &&
	       x->type && x->type->input && x->type->input(x, skb) > 0;
}

} // namespace

int
xfrm6_rcv_spi(sk_buff *skb, int nexthdr, u32 spi)
{
	XFRM_CB(skb)->spi.daddroff = ipv6_daddr_offset;
	XFRM_CB(skb)->spi.family = AF_INET6;
	return xfrm_input(xfrm_net_of(dev_net(skb->dev)), skb, nexthdr, spi, 0);
}

int
xfrm6_rcv(sk_buff *skb)
{
	return xfrm6_rcv_spi(skb, (skb->head + skb->l3_off)[IP6CB(skb)->nhoff], 0);
}

int
xfrm6_input_addr(sk_buff *skb, const xfrm_ip_address *daddr, const xfrm_ip_address *saddr,
		 u8 proto)
{
	secpath *sp = skb_secpath_private(skb);
	if (!sp || sp->len >= XFRM_MAX_DEPTH - 1)
		return -1;
	xfrm_net *net = &init_net.xfrm;	// states by address live in the initial namespace
	const xfrm_ip_address any{};
	const xfrm_ip_address *tries[3][2] = {{daddr, saddr}, {daddr, &any}, {&any, &any}};
	for (int i = 0; i < 3; i++) {
		xfrm_state *x = xfrm_state_lookup_byaddr(net, skb->mark, tries[i][0], tries[i][1],
							 proto, AF_INET6);
		if (!x)
			continue;
		if (!takes(x, i, skb)) {
			xfrm_state_put(x);
			continue;
		}
		sp->xvec[sp->len++] = x;
		spin_guard guard(&x->lock);
		x->curlft.bytes += skb->len;
		x->curlft.packets++;
		return 1;
	}
	return -1;
}

} // namespace kernel
