// Received neighbour-discovery messages: the checks every message passes (IPv6 state,
// fragments, hop limit 255, code 0) and the handler of each type.
#include <kernel/net/ipv6/ipv6_device.h>
#include <kernel/net/core/neighbour.h>
#include <kernel/net/core/net_utils.h>
#include <kernel/printk/printk.h>
#include <kernel/time/jiffies.h>
#include <lib/err.h>
#include <lib/string.h>

#include "ndisc_internal.h"

namespace kernel {

namespace {

// The neighbour layer's control words (the proxy's due time and flags) at the start of
// the control area; IPv6's packet state is not read past this point.
struct ndisc_cb {
	u32 due;
	u32 flags;
};
static_assert(sizeof(ndisc_cb) <= sizeof(sk_buff::control_block));

} // namespace

u32
ndisc_cb_flags(const sk_buff *skb)
{
	ndisc_cb cb;
	memcpy(&cb, skb->control_block, sizeof(cb));
	return cb.flags;
}

int
ndisc_receive(sk_buff *skb) REQUIRES(bh_off)
{
	const inet6_device *idev = __in6_dev_get(skb->dev);
	if (!idev)
		return 0;
	if ((IP6CB(skb)->flags & IP6SKB_FRAGMENTED) && idev->cnf.suppress_frag_ndisc) {
		if (net_ratelimit())
			printk(KERN_WARNING "ICMPv6: Received fragmented ndisc packet. Carefully "
					    "consider disabling suppress_frag_ndisc.\n");
		return 0;
	}
	if (skb->data_len && !__pskb_pull_tail(skb, int(skb->data_len)))
		return 0;
	if (ndisc_message_len(skb) < int(sizeof(icmp6hdr)))
		return 0;
	const u8 *msg = ndisc_message(skb);
	if (ipv6_hdr(skb)->hop_limit != 255 || msg[1] != 0)
		return 0;
	memset(skb->control_block, 0, sizeof(ndisc_cb));
	switch (msg[0]) {
	case ICMPV6_NEIGH_SOLICIT:
		ndisc_ns_receive(skb);
		break;
	case ICMPV6_NEIGH_ADVERT:
		ndisc_na_receive(skb);
		break;
	case ICMPV6_ROUTER_SOLICIT:
		ndisc_rs_receive(skb);
		break;
	case ICMPV6_ROUTER_ADVERT:
		ndisc_router_discovery(skb);
		break;
	case ICMPV6_REDIRECT:
		ndisc_redirect_receive(skb);
		break;
	default:
		break;
	}
	return 0;
}

neighbour *
ndisc_neighbour_of(const in6_addr *addr, net_device *dev, bool create)
{
	neighbour *n = neigh_lookup(&ndisc_table, addr, dev);
	if (n || !create)
		return n;
	n = neigh_create(&ndisc_table, addr, dev);
	return IS_ERR(n) ? nullptr : n;
}

int
ndisc_ms_to_jiffies(u32 ms)
{
	// 64 bits: ms * HZ overflows 32 above 42 949 672 ms.
	constexpr u64 largest_timer = 0x3ffffffe;	// timer deltas stay below half the range
	u64 t = u64(ms) * HZ / 1000;
	if (t > largest_timer)
		t = largest_timer;
	return t < 10 ? 10 : int(t);
}

} // namespace kernel
